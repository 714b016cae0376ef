#include "input/kiss_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/date_time.h"
#include "core/decoder.h"
#include "input/frame_log_line.h"
#include "core/byte_order.h"
#include "input/kiss_framer_inline.h"
#include "input/log_file.h"

namespace bt {
namespace {

// A 9-byte frame of type 0x09 holds a big-endian count of milliseconds since 1970 UTC,
// written by common ground-station tools before each received frame. False for a count
// past the year 9999: its text would outgrow the 19 characters every KISS time has, and
// the chart reads the time of day at fixed places.
bool TimestampText(const std::uint8_t* ms8, FrameTime& time) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 8; ++i) ms = (ms << 8) | ms8[i];
  const auto seconds = static_cast<std::int64_t>(ms / 1000);
  if (!WriteDateTime(seconds, time.text.data())) return false;
  time.size = static_cast<std::uint8_t>(kDateTimeChars);
  time.ms = static_cast<std::int64_t>(ms);
  return true;
}

// Two uppercase hexadecimal digits of every byte value.
constexpr auto kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 0x0F]};
  return pairs;
}();

// The same pairs as 16-bit numbers, the first character in the low byte.
constexpr auto kHexPairCodes = [] {
  std::array<std::uint16_t, 256> codes{};
  for (std::size_t b = 0; b < codes.size(); ++b) {
    codes[b] = static_cast<std::uint16_t>(static_cast<unsigned char>(kHexPairs[b][0]) |
                                          static_cast<unsigned char>(kHexPairs[b][1]) << 8);
  }
  return codes;
}();

// Writes the hex digits of n bytes to out.
void WriteHex(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  // Four bytes become one eight-character store.
  const auto fourBytes = [](const std::uint8_t* from) {
    return std::uint64_t{kHexPairCodes[from[0]]} | std::uint64_t{kHexPairCodes[from[1]]} << 16 |
           std::uint64_t{kHexPairCodes[from[2]]} << 32 | std::uint64_t{kHexPairCodes[from[3]]} << 48;
  };
  for (; i + 8 <= n; i += 8, out += 16) {
    // Both words in one store, which the compiler makes of one 16-byte move.
    const std::uint64_t digits[2] = {byte_order::Little64(fourBytes(in + i)),
                                     byte_order::Little64(fourBytes(in + i + 4))};
    std::memcpy(out, digits, sizeof digits);
  }
  for (; i + 4 <= n; i += 4, out += 8) byte_order::StoreLittle64(out, fourBytes(in + i));
  for (; i < n; ++i, out += 2) std::memcpy(out, kHexPairs[in[i]].data(), 2);
}

// memcpy for the short copies of a frame: sizes up to 32 are done by fixed-size moves,
// which the compiler inlines, in place of a library call per frame.
void CopyShort(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 16 && n <= 32) {  // two moves of 16 that may overlap
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else {
    std::memcpy(to, from, n);
  }
}

inline bool CarriedTime(const KissFrame& frame, FrameTime& time) {
  const std::uint8_t* const head = frame.head.data();
  if (frame.length == 9 && head[0] == 0x09 && TimestampText(head + 1, time)) return true;
  if (!frame.holds201 && !(frame.length >= 20 && IsDateTimeText(reinterpret_cast<const char*>(head + 1)))) return false;
  time.ms.reset();
  if (frame.length >= 20) {  // the usual case, copied by fixed-size moves
    std::memcpy(time.text.data(), head + 1, 19);
    time.size = 19;
  } else {
    time.size = static_cast<std::uint8_t>(frame.length - 1);
    std::memcpy(time.text.data(), head + 1, time.size);
  }
  return true;
}

// What a file does with each frame: the frame state it carries, the frame log and the
// beacons.
class FileFrames {
 public:
  FileFrames(RecordStore& store, ReadCarry& carry, const ReadSink& sink)
      : store_(store), carry_(carry), sink_(sink), beacons_(sink.beacons) {}
  ~FileFrames() {
    TakePendingTime();
    // FrameHexText is the last frame's: taken from its log line once, at the end.
    if (!line_.empty()) carry_.FrameHexText.assign(line_, hexStart_, line_.size() - hexStart_ - 2);
  }
  FileFrames(const FileFrames&) = delete;
  FileFrames& operator=(const FileFrames&) = delete;

  [[gnu::always_inline]] void operator()(const KissFrame& frame) {
    carry_.FrameLength = static_cast<std::int16_t>(frame.length > 32767 ? 32767 : frame.length);
    // Bytes past this frame's end keep what earlier frames and files put there.
    const std::size_t data = std::min<std::size_t>(frame.head.size() - 1, kFrameBufferSize);
    CopyShort(carry_.FrameBuffer.data(), frame.head.data() + 1, data);
    timePending_ |= CarriedTime(frame, pendingTime_);
    if (sink_.frameLog) {
      hexStart_ = FrameLogLine(line_, frame);
      sink_.frameLog(line_);
    }
    if (frame.length == 24) {
      // A beacon that finds the store full is only counted: its time need not be stored,
      // unless the beacon goes on as a value.
      if (!store_.Full() || beacons_ != nullptr) TakePendingTime();
      store_.Append(BeaconPayload(frame.head.data() + 1, kBeaconPayloadSize), carry_.LastRxTime);
      if (beacons_ != nullptr) HandOn(frame);
    }
  }

 private:
  // LastRxTime becomes a stored text only when a record takes it or the feed ends: in a
  // log of time frames and beacons most times are replaced before any record takes them.
  void TakePendingTime() {
    if (!timePending_) return;
    carry_.LastRxTime = times_.Make(pendingTime_.view());
    carry_.LastRxMillis = pendingTime_.ms;
    carry_.LastRxMillisKnown = pendingTime_.ms.has_value();
    timePending_ = false;
  }

  // Out of the frame loop: a read for the store alone never comes here.
  [[gnu::noinline]] void HandOn(const KissFrame& frame) {
    Beacon beacon;
    std::memcpy(beacon.payload.data(), frame.head.data() + 1, kBeaconPayloadSize);
    beacon.reception.utcMillis = carry_.RxMillis();
    beacon.reception.text = carry_.LastRxTime;
    beacon.reception.source = BeaconSource::KissLog;
    beacons_->OnBeacon(beacon);
  }

  RecordStore& store_;
  ReadCarry& carry_;
  const ReadSink& sink_;
  BeaconSink* const beacons_;  // where each beacon goes on as a value, if anywhere
  SharedTextPool times_;
  FrameTime pendingTime_;
  bool timePending_ = false;
  std::string line_;  // the last frame's log line, kept so that a line costs no allocation
  std::size_t hexStart_ = 0;  // where the hex text starts in line_
};

}  // namespace

bool FrameReceptionTime(const KissFrame& frame, FrameTime& time) { return CarriedTime(frame, time); }

std::size_t FrameLogLine(std::string& line, const KissFrame& frame, std::string_view note) {
  return WriteFrameLogLine(
      line, frame.length, [&frame](char* out, std::size_t n) { WriteHex(frame.head.data() + 1, n, out); }, note);
}

void FeedKissBytes(KissFramer& framer, std::span<const std::uint8_t> bytes, RecordStore& store, ReadCarry& carry,
                   const ReadSink& sink) {
  FileFrames frames(store, carry, sink);
  kiss::FeedFrames(framer, bytes, frames);
}

void FinishKissBytes(KissFramer& framer, RecordStore& store, ReadCarry& carry, const ReadSink& sink) {
  FileFrames frames(store, carry, sink);
  kiss::FinishFrames(framer, frames);
}

ReadResult ReadKissLog(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink) {
  LogFile file;
  if (const ReadResult opened = file.Open(path); !opened) return opened;

  KissFramer framer;
  FileFrames frames(store, carry, sink);  // one for the file: its reception times share blocks
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    std::size_t n = 0;
    const ReadResult piece = file.Read(std::span(reinterpret_cast<char*>(chunk.data()), chunk.size()), n, sink);
    // A failed or stopped read ends the file there: the frames before it stay, the frame
    // it cut off is not made up.
    if (!piece) return piece;
    if (n == 0) break;
    kiss::FeedFrames(framer, std::span(chunk.data(), n), frames);
  }
  kiss::FinishFrames(framer, frames);
  return {};
}

}  // namespace bt
