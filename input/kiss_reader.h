// KISS log reader. The framer (input/kiss_framer.h) cuts a stream into frames and hands
// each completed frame, as a value, to a handler. The file handler logs every frame, keeps
// the reader's frame state and decodes every 24-byte frame as a beacon; a live connection
// has a handler of its own (input/live_session.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/kiss_framer.h"
#include "input/read_sink.h"

namespace bt {

// FrameBuffer and the hex text are filled from a frame's head.
static_assert(kMaxHexBytes >= static_cast<std::size_t>(kFrameBufferSize));

// A reception time as a KISS frame carries it: at most 19 characters, kept without an
// allocation, since most frames of a log are time frames.
struct FrameTime {
  std::array<char, 19> text{};
  std::uint8_t size = 0;
  // A 0x09 stamp's milliseconds, which its text rounds down to the second; none for a
  // time the frame carries as text.
  std::optional<std::int64_t> ms;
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
// this one kept) and LastRxTime, the frame log, and 24-byte frames decoded into the store
// and handed to sink.beacons as values. The hex text
// (FrameHexText and the log line) is built only for a sink that takes the frame log:
// nothing else shows it.
void FeedKissBytes(KissFramer& framer, std::span<const std::uint8_t> bytes, RecordStore& store, ReadCarry& carry,
                   const ReadSink& sink);
// Ends the stream: the bytes after the last FEND form the last frame.
void FinishKissBytes(KissFramer& framer, RecordStore& store, ReadCarry& carry, const ReadSink& sink);

// Reads one KISS log file. The only failure passed back is a file that cannot be opened.
ReadResult ReadKissLog(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink);

}  // namespace bt
