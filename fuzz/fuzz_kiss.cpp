// Fuzzes the KISS framer and file reader with arbitrary byte streams: the framer must
// hand on the frames of the plain reference framer, and the reader must log, keep and
// decode exactly those frames.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/kiss_reader.h"
#include "reference.h"

namespace {

// What a load reads into: the records and the state its files carry.
struct Reading {
  bt::RecordStore store;
  bt::ReadCarry carry;
};

using Bytes = std::vector<std::uint8_t>;

using ref::Require;

// A frame as the framers hand it on, its head copied out.
struct Frame {
  std::uint64_t length = 0;
  Bytes head;  // the first min(length, kKissHeadBytes) bytes
  bool holds201 = false;
  bool operator==(const Frame&) const = default;
};

// The frames of a stream fed in two pieces cut at split, by the plain reference or by the
// framer the readers use.
std::vector<Frame> Frames(const Bytes& stream, std::size_t split, bool reference) {
  std::vector<Frame> frames;
  const bt::KissFrameHandler onFrame = [&frames](const bt::KissFrame& f) {
    frames.push_back({f.length, Bytes(f.head.begin(), f.head.end()), f.holds201});
  };
  const std::span<const std::uint8_t> pieces[] = {std::span(stream).first(split), std::span(stream).subspan(split)};
  bt::ReferenceKissFramer plain;
  bt::KissFramer fast;
  for (const auto piece : pieces) {
    if (reference) {
      plain.Feed(piece, onFrame);
    } else {
      bt::FeedKissFrames(fast, piece, onFrame);
    }
  }
  if (reference) {
    plain.Finish(onFrame);
  } else {
    bt::FinishKissFrames(fast, onFrame);
  }
  return frames;
}

// The text a frame gives as its reception time, written from the rules: a frame holding
// "201" anywhere, or whose bytes after the type byte read "YYYY-MM-DD HH:MM:SS", gives its
// first 19 bytes after the type byte. A 9-byte frame of type 0x09 may give a time from its
// milliseconds (the unit tests check those texts): unknown here.
enum class TimeKind { None, Text, Unknown };
TimeKind FrameTime(const Frame& frame, std::string& text) {
  const Bytes& f = frame.head;
  if (frame.length == 9 && f[0] == 0x09) return TimeKind::Unknown;
  bool dateForm = f.size() >= 20;
  static constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; dateForm && i < kForm.size(); ++i) {
    const std::uint8_t c = f[i + 1];
    dateForm = kForm[i] == 'd' ? (c >= '0' && c <= '9') : c == static_cast<std::uint8_t>(kForm[i]);
  }
  if (!frame.holds201 && !dateForm) return TimeKind::None;
  text.assign(f.begin() + 1, f.begin() + 1 + static_cast<std::ptrdiff_t>(std::min<std::size_t>(19, f.size() - 1)));
  return TimeKind::Text;
}

std::string ExpectedLogLine(const Frame& frame) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = std::to_string(frame.length) + " | ";
  for (std::size_t i = 1; i < frame.head.size() && i <= bt::kMaxHexBytes; ++i) {
    line += kDigits[frame.head[i] >> 4];
    line += kDigits[frame.head[i] & 15];
  }
  if (frame.length - 1 > bt::kMaxHexBytes) line += "...";
  line += "\r\n";
  return line;
}

Bytes ParseHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(ref::HexDigit(hex[i]) * 16 + ref::HexDigit(hex[i + 1])));
  }
  return out;
}

// One Reading holds a 10000-entry store; make them once and reset what a read touches.
Reading& StateFor(int slot, std::int32_t recordCount) {
  static Reading states[3];
  Reading& s = states[slot];
  s.store.Clear();
  for (std::int32_t i = 0; i < recordCount; ++i) s.store.Append(bt::TelemetryRecord{});
  s.carry.FrameBuffer.fill(0xA5);
  s.carry.LastRxTime = "before";
  s.carry.FrameLength = -7;
  s.carry.FrameHexText = "before";
  return s;
}

struct Run {
  Reading* state;
  std::vector<std::string> lines;
};

bt::ReadSink Capture(std::vector<std::string>& lines) {
  bt::ReadSink sink;
  sink.frameLog = [&lines](std::string_view line) { lines.emplace_back(line); };
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::int32_t startCount =
      fdp.ConsumeBool() ? 0 : bt::kRecordCapacity - fdp.ConsumeIntegralInRange<std::int32_t>(0, 8);
  const Bytes stream = fdp.ConsumeRemainingBytes<std::uint8_t>();
  const std::size_t split = stream.empty() ? 0 : (stream.size() * 7919u + size) % (stream.size() + 1);

  // Whole stream in one feed.
  Run whole{&StateFor(0, startCount), {}};
  {
    const bt::ReadSink sink = Capture(whole.lines);
    bt::KissFramer framer;
    bt::FeedKissBytes(framer, stream, whole.state->store, whole.state->carry, sink);
    bt::FinishKissBytes(framer, whole.state->store, whole.state->carry, sink);
  }
  // The same stream cut in two feeds must give the same result.
  Run parts{&StateFor(1, startCount), {}};
  {
    const bt::ReadSink sink = Capture(parts.lines);
    bt::KissFramer framer;
    bt::FeedKissBytes(framer, std::span(stream).first(split), parts.state->store, parts.state->carry, sink);
    bt::FeedKissBytes(framer, std::span(stream).subspan(split), parts.state->store, parts.state->carry, sink);
    bt::FinishKissBytes(framer, parts.state->store, parts.state->carry, sink);
  }
  const Reading& s = *whole.state;
  const Reading& p = *parts.state;
  Require(whole.lines == parts.lines, "split feed logs the same lines");
  Require(s.store.Count() == p.store.Count() && s.store.Dropped() == p.store.Dropped() &&
              s.carry.FrameBuffer == p.carry.FrameBuffer && s.carry.LastRxTime == p.carry.LastRxTime &&
              s.carry.FrameLength == p.carry.FrameLength && s.carry.FrameHexText == p.carry.FrameHexText,
          "split feed leaves the same state");

  // The framer against the plain reference, in one feed and in two.
  const std::vector<Frame> frames = Frames(stream, stream.size(), true);
  Require(Frames(stream, split, true) == frames, "the reference gives the same frames in two feeds");
  Require(Frames(stream, stream.size(), false) == frames, "the framer gives the reference's frames");
  Require(Frames(stream, split, false) == frames, "the framer gives the reference's frames in two feeds");
  for (const Frame& f : frames) {
    Require(f.length != 0 && f.head.size() == std::min<std::uint64_t>(f.length, bt::kKissHeadBytes),
            "a frame is never empty and keeps its first bytes");
    bool seen201 = false;  // in the head, looked for plainly
    for (std::size_t i = 0; i + 2 < f.head.size(); ++i) {
      seen201 = seen201 || (f.head[i] == '2' && f.head[i + 1] == '0' && f.head[i + 2] == '1');
    }
    Require(f.holds201 == seen201 || (f.holds201 && f.length > f.head.size()), "holds201 tells a \"201\" in the frame");
  }
  Require(whole.lines.size() == frames.size(), "one log line per frame");
  std::array<std::uint8_t, bt::kFrameBufferSize> buffer;
  buffer.fill(0xA5);
  std::int64_t beacons = 0;
  std::vector<std::size_t> beaconFrames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    Require(whole.lines[i] == ExpectedLogLine(f), "log line is length, \" | \" and capped hex");
    for (std::size_t k = 0; k + 1 < f.head.size() && k < buffer.size(); ++k) buffer[k] = f.head[k + 1];
    if (f.length == 24) {
      ++beacons;
      beaconFrames.push_back(i);
    }
  }
  Require(s.carry.FrameBuffer == buffer, "FrameBuffer holds the payload bytes, the rest untouched");
  Require(s.store.Count() >= 0 && s.store.Count() <= bt::kRecordCapacity, "RecordCount within the store");
  const std::int64_t wanted = startCount + beacons;
  Require(s.store.Count() == (wanted > bt::kRecordCapacity ? bt::kRecordCapacity : wanted),
          "every 24-byte frame is decoded while there is room");
  Require(s.store.Dropped() == wanted - s.store.Count(), "beacons past the store are counted");
  for (std::int32_t r = startCount + 1; r <= s.store.Count(); ++r) {
    const Bytes& f = frames[beaconFrames[static_cast<std::size_t>(r - startCount - 1)]].head;
    Require(s.store[r].Callsign == std::string(f.begin() + 9, f.begin() + 15), "callsign of its beacon");
  }
  if (frames.empty()) {
    Require(s.carry.FrameLength == -7 && s.carry.FrameHexText == "before" && s.carry.LastRxTime == "before",
            "no frame changes nothing");
  } else {
    const std::uint64_t last = frames.back().length;
    Require(s.carry.FrameLength == static_cast<std::int16_t>(last > 32767 ? 32767 : last), "FrameLength saturates");
    Require(s.carry.FrameHexText.size() <= 2 * bt::kMaxHexBytes + 3, "FrameHexText stays capped");
    Require(s.carry.LastRxTime == "before" || s.carry.LastRxTime.size() <= 19, "a KISS time text is at most 19 bytes");
    // The feed ends with the time of the last frame that carries one.
    std::string lastTime = "before";
    bool known = true;
    for (const Frame& f : frames) {
      std::string text;
      const TimeKind kind = FrameTime(f, text);
      if (kind == TimeKind::Unknown) known = false;
      if (kind == TimeKind::Text) {
        lastTime = text;
        known = true;
      }
    }
    Require(!known || s.carry.LastRxTime == lastTime, "LastRxTime is the time of the last frame carrying one");
  }

  // Every frame whose hex text is complete, stuffed again and re-read, logs the same line.
  std::string restuffed;
  std::vector<std::string> expected;
  for (const std::string& line : whole.lines) {
    const std::size_t bar = line.find(" | ");
    const std::string_view hex = std::string_view(line).substr(bar + 3, line.size() - bar - 5);
    if (hex.ends_with("...")) continue;
    Bytes frame{0x00};
    const Bytes payload = ParseHex(hex);
    frame.insert(frame.end(), payload.begin(), payload.end());
    restuffed += bt::StuffKissFrame(frame);
    expected.push_back(line);
  }
  std::vector<std::string> reread;
  {
    const bt::ReadSink sink = Capture(reread);
    Reading& again = StateFor(2, 0);
    bt::KissFramer framer;
    bt::FeedKissBytes(framer, std::span(reinterpret_cast<const std::uint8_t*>(restuffed.data()), restuffed.size()),
                      again.store, again.carry, sink);
    bt::FinishKissBytes(framer, again.store, again.carry, sink);
  }
  Require(reread == expected, "stuffed frames read back as themselves");

  // Memory in proportion to the input: the records the stream added hold no more than
  // twice its bytes (a reception time shared by several records counts once).
  std::set<const char*> texts;
  std::size_t held = 0;
  for (std::int32_t r = startCount + 1; r <= s.store.Count(); ++r) {
    const bt::TelemetryRecord& record = s.store[r];
    if (texts.insert(record.RxTime.data()).second) held += record.RxTime.size();
    held += record.Callsign.size() + record.ObcTime.size();
  }
  Require(held <= 2 * stream.size(), "records hold at most twice the stream's bytes");
  return 0;
}
