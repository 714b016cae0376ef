// KISS framing: a byte stream cut into FEND-delimited frames, the byte stuffing undone.
//
// The rules:
// - Bytes before the first FEND are ignored. Each FEND ends the frame in progress and
//   begins a new one; nothing between two FENDs makes no frame. At the end of the stream
//   the bytes after the last FEND form the last frame.
// - Unstuffing, left to right: FESC TFEND is a FEND, FESC TFESC a FESC, and the pass goes
//   on after the pair; any other byte, a FESC without such a partner included (one that
//   stands last too), is taken over as it is.
// - A frame is handed on with its unstuffed length, its first bytes and whether "201"
//   stands anywhere in it (the mark of a frame that carries a reception time).
//
// ReferenceKissFramer states these rules plainly, a byte at a time. FeedKissFrames is what
// the readers use: it hands on the same frames, most of them found 64 bytes at a time,
// with a memory bound whatever the stream holds. Both take their unstuffing and their
// "201" test from the same functions, and the tests hold them equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace bt {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// A frame longer than this shows only its first bytes in FrameHexText and the frame log,
// followed by "...": a hostile file without FEND is one frame, and its hex text would
// otherwise grow with the file.
inline constexpr std::size_t kMaxHexBytes = 4096;

// The bytes of a frame that are kept while it arrives: the type byte and every byte that
// the hex text or FrameBuffer can show. The rest only counts.
inline constexpr std::size_t kKissHeadBytes = 1 + kMaxHexBytes;

// One completed (or cut-off) frame as the framer hands it on. head points into the
// framer or into the bytes fed, and is valid only during the handler's call.
struct KissFrame {
  std::uint64_t length = 0;            // unstuffed bytes, type byte included; never 0
  std::span<const std::uint8_t> head;  // the first min(length, kKissHeadBytes) bytes
  bool holds201 = false;               // "201" stands anywhere in the frame
};

// Byte-fed framing state for one file or connection; the caller owns it. Memory is
// bounded whatever the stream holds: past its head, a frame is only counted.
struct KissFramer {
  bool started = false;        // a FEND has been seen
  bool escapePending = false;  // the frame's last byte fed was a FESC not yet resolved
  std::uint64_t length = 0;    // unstuffed bytes of the frame so far, type byte included
  bool holds201 = false;       // "201" stands in the frame so far
  std::array<std::uint8_t, 2> last{};  // its last two bytes, for a "201" that goes on
  std::array<std::uint8_t, kKissHeadBytes> head{};
};

using KissFrameHandler = std::function<void(const KissFrame& frame)>;

// Feeds bytes through the framer; every frame they complete goes to onFrame.
void FeedKissFrames(KissFramer& framer, std::span<const std::uint8_t> bytes, const KissFrameHandler& onFrame);
// Ends a file: the bytes after the last FEND form the last frame. The framer starts anew.
void FinishKissFrames(KissFramer& framer, const KissFrameHandler& onFrame);

// The framing rules written out plainly, a byte at a time, to hold FeedKissFrames to in
// tests and fuzzing. It keeps the stuffed bytes of the frame in progress whole, so its
// memory grows with the longest frame: no reader uses it.
struct ReferenceKissFramer {
  void Feed(std::span<const std::uint8_t> bytes, const KissFrameHandler& onFrame);
  void Finish(const KissFrameHandler& onFrame);

  bool started = false;           // a FEND has been seen
  std::vector<std::uint8_t> raw;  // the stuffed bytes since the last FEND

 private:
  void EndFrame(const KissFrameHandler& onFrame);
  std::vector<std::uint8_t> frame_;  // the unstuffed frame being handed on
};

// Stuffs a frame for a KISS stream: FEND, the escaped bytes, FEND.
std::string StuffKissFrame(std::span<const std::uint8_t> frame);

}  // namespace bt
