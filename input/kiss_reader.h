// KISS log reader. A byte-fed framer cuts a stream into FEND-delimited frames and undoes
// the byte stuffing; it hands each completed frame, as a value, to a handler. The file
// handler logs every frame, keeps the reader's frame state and decodes every 24-byte
// frame as a beacon; a live connection has a handler of its own (input/live_session.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/read_sink.h"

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
static_assert(kMaxHexBytes >= static_cast<std::size_t>(kFrameBufferSize));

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
  bool escapePending = false;  // the last byte was a FESC not yet resolved
  std::uint64_t length = 0;    // unstuffed bytes of the frame so far, type byte included
  bool holds201BeyondHead = false;
  std::uint8_t prev1 = 0, prev2 = 0;  // the last two bytes past the head, for "201"
  std::array<std::uint8_t, kKissHeadBytes> head{};
};

using KissFrameHandler = std::function<void(const KissFrame& frame)>;

// Feeds bytes through the framer; every frame they complete goes to onFrame.
void FeedKissFrames(KissFramer& framer, std::span<const std::uint8_t> bytes, const KissFrameHandler& onFrame);
// Ends a file: the bytes after the last FEND form the last frame. The framer starts anew.
void FinishKissFrames(KissFramer& framer, const KissFrameHandler& onFrame);

// A reception time as a KISS frame carries it: at most 19 characters, kept without an
// allocation, since most frames of a log are time frames.
struct FrameTime {
  std::array<char, 19> text{};
  std::uint8_t size = 0;
  std::string_view view() const { return {text.data(), size}; }
};

// Whether a frame carries a reception time, which is then written to time (left alone
// otherwise): a 9-byte frame of type 0x09 its
// big-endian milliseconds since 1970 as "YYYY-MM-DD HH:MM:SS" (UTC); a frame holding
// "201" anywhere, or whose bytes after the type byte read "YYYY-MM-DD HH:MM:SS", its
// first 19 bytes after the type byte (fewer when shorter).
bool FrameReceptionTime(const KissFrame& frame, FrameTime& time);

// The frame's line of the frame log, replacing what line held: its length, " | ", its hex
// text (its bytes after the type byte in uppercase hex, at most kMaxHexBytes of them and
// then "..." when there are more), note, CR LF. Returns where the hex text starts.
std::size_t FrameLogLine(std::string& line, const KissFrame& frame, std::string_view note = {});

// The file handler: the carried FrameLength, FrameBuffer (bytes of earlier frames beyond
// this one kept) and LastRxTime, the frame log, and 24-byte frames decoded into the store. The hex text
// (FrameHexText and the log line) is built only for a sink that takes the frame log:
// nothing else shows it.
void FeedKissBytes(KissFramer& framer, std::span<const std::uint8_t> bytes, RecordStore& store, ReadCarry& carry,
                   const ReadSink& sink);
// Ends the stream: the bytes after the last FEND form the last frame.
void FinishKissBytes(KissFramer& framer, RecordStore& store, ReadCarry& carry, const ReadSink& sink);

// Reads one KISS log file. The only failure passed back is a file that cannot be opened.
ReadResult ReadKissLog(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink);

// Stuffs a frame for a KISS stream: FEND, the escaped bytes, FEND.
std::string StuffKissFrame(std::span<const std::uint8_t> frame);

}  // namespace bt
