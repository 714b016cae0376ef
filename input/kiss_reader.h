// KISS log reader: cuts a byte stream into FEND-delimited frames, undoes the byte
// stuffing, logs every frame and decodes every 24-byte frame as a beacon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// Byte-fed framing state for one file; the caller owns it. Memory is bounded whatever
// the stream holds: a frame is processed as it arrives, never kept whole.
struct KissFramer {
  bool started = false;       // a FEND has been seen
  bool escapePending = false; // the last byte was a FESC not yet resolved
  std::uint64_t length = 0;   // unstuffed bytes of the frame so far, type byte included
  std::uint8_t head[20] = {}; // first 20 unstuffed bytes (type byte and a time text)
  std::uint8_t prev1 = 0, prev2 = 0;  // last two unstuffed bytes, for the "201" search
  bool has201 = false;
};

// Feeds bytes through the framer; every completed frame is processed against state.
void FeedKissBytes(KissFramer& framer, std::span<const std::uint8_t> bytes, SharedState& state,
                   const ReadSink& sink);
// Ends the stream: the bytes after the last FEND form the last frame.
void FinishKissBytes(KissFramer& framer, SharedState& state, const ReadSink& sink);

// Reads one KISS log file. The only failure passed back is a file that cannot be opened.
ReadResult ReadKissLog(SharedState& state, const std::string& path, const ReadSink& sink);

// Stuffs a frame for a KISS stream: FEND, the escaped bytes, FEND.
std::string StuffKissFrame(std::span<const std::uint8_t> frame);

}  // namespace bt
