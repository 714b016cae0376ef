// Fuzzes the hex-dump scanner with arbitrary text and replays the text through a plain
// line-by-line model of the four kinds of line; the same text streamed in small pieces
// must give the same state, and the records may hold no more than a small multiple of
// the text's size.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/hexdump_reader.h"
#include "reference.h"

namespace {

// What a load reads into: the records and the state its files carry.
struct Reading {
  bt::RecordStore store;
  bt::ReadCarry carry;
};

using ref::Require;
using Buffer = std::array<std::uint8_t, bt::kFrameBufferSize>;

struct Model {
  Buffer buffer{};
  std::string lastRxTime = "before";
  std::vector<std::string> callsigns;  // one per decoded frame
};

// Tokens cut at every single blank, so two blanks give an empty token.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', begin);
    tokens.push_back(line.substr(begin, blank == std::string_view::npos ? std::string_view::npos : blank - begin));
    if (blank == std::string_view::npos) return tokens;
    begin = blank + 1;
  }
}

void ApplyLine(Model& m, std::string_view line) {
  if (line.size() >= 8 && line.substr(0, 2) == "20" && line[4] == '-' && line[7] == '-') {
    m.lastRxTime = std::string(line);
  }
  if (line.substr(0, 2) == "00") {
    const std::vector<std::string_view> tokens = Tokens(line);
    std::string offsetText;
    for (char c : tokens[0]) {
      if (c != ':') offsetText += c;
    }
    const std::int64_t offset = ref::ParseHex(offsetText);
    for (std::size_t j = 0; j < 16 && j + 1 < tokens.size(); ++j) {
      const std::int32_t v = ref::ParseHex(tokens[j + 1]);
      const std::int64_t at = offset + static_cast<std::int64_t>(j);
      if (v >= 0 && v <= 255 && at >= 0 && at <= 512) m.buffer[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v);
    }
  }
  if (line.find(std::string(33, '*')) != std::string_view::npos && m.buffer[0] == 0) {
    m.callsigns.emplace_back(reinterpret_cast<const char*>(m.buffer.data() + 8), 6);
  }
}

// Bytes the records hold: a reception time shared by several records counts once.
std::size_t HeldBytes(const Reading& state) {
  std::set<const char*> texts;
  std::size_t held = 0;
  for (std::int32_t r = 1; r <= state.store.Count(); ++r) {
    const bt::TelemetryRecord& record = state.store[r];
    if (texts.insert(record.RxTime.data()).second) held += record.RxTime.size();
    held += record.Callsign.size() + record.ObcTime.size();
  }
  return held;
}

bool SameOutcome(const Reading& a, const Reading& b) {
  if (a.store.Count() != b.store.Count() || a.store.Dropped() != b.store.Dropped() || a.carry.FrameBuffer != b.carry.FrameBuffer ||
      a.carry.FrameLength != b.carry.FrameLength || !(a.carry.LastRxTime == b.carry.LastRxTime)) {
    return false;
  }
  for (std::int32_t r = 1; r <= a.store.Count(); ++r) {
    const bt::TelemetryRecord& x = a.store[r];
    const bt::TelemetryRecord& y = b.store[r];
    if (!(x.RxTime == y.RxTime) || x.Callsign != y.Callsign || x.ObcTime != y.ObcTime || x.Values != y.Values) return false;
  }
  return true;
}

Reading& FreshReading(const Buffer& start, int which = 0) {
  static Reading states[2];  // 10000-entry stores, reset for each input
  Reading& state = states[which];
  state.store.Clear();
  for (std::int32_t i = 0; i < 1234; ++i) state.store.Append(bt::TelemetryRecord{});
  state.carry.FrameBuffer = start;
  state.carry.LastRxTime = "before";
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Model model;
  for (std::size_t i = 0; i < model.buffer.size(); ++i) model.buffer[i] = static_cast<std::uint8_t>(i * 7);
  const Buffer start = model.buffer;  // the model changes its own as it goes
  Reading& state = FreshReading(start);

  std::vector<std::string> infos;
  bt::ReadSink sink;
  sink.loadInfo = [&infos](std::string_view info) { infos.emplace_back(info); };
  sink.frameLog = [](std::string_view) { Require(false, "a text log writes no frame log"); };
  bt::ScanHexDumpText(state.store, state.carry, text, sink);

  std::size_t lineFeeds = 0;
  for (char c : text) lineFeeds += c == '\n';
  const std::string wantedInfo =
      std::to_string(size) + " | " + (size == 0 ? std::string("-1") : std::to_string(lineFeeds));
  Require(infos.size() == 1 && infos[0] == wantedInfo, "load info is \"<size> | <last line number>\"");

  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('\n', begin);
    ApplyLine(model, text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  Require(state.store.Count() >= 0 && state.store.Count() <= bt::kRecordCapacity, "RecordCount within the store");
  const auto decoded = static_cast<std::int64_t>(model.callsigns.size());
  Require(state.store.Count() == (decoded > bt::kRecordCapacity ? bt::kRecordCapacity : decoded),
          "one record per end-of-frame line with FrameBuffer(0) = 0, counted from 0");
  Require(state.store.Dropped() == decoded - state.store.Count(), "beacons past the store are counted");
  for (std::int32_t r = 1; r <= state.store.Count(); ++r) {
    Require(state.store[r].Callsign == model.callsigns[static_cast<std::size_t>(r - 1)], "record of its frame");
  }
  Require(state.carry.FrameBuffer == model.buffer, "FrameBuffer as the hex lines wrote it");
  Require(state.carry.LastRxTime == model.lastRxTime, "LastRxTime is the last time line, whole");
  Require(HeldBytes(state) <= 2 * size + 64, "the records hold no more than twice the text");

  // The same text in pieces of 1 to 16 bytes, with lines over 0 to 63 bytes worked out as
  // they arrive, as a file is read.
  const std::size_t piece = size > 0 ? 1 + data[0] % 16 : 1;
  const std::size_t lineCap = size > 1 ? data[1] % 64 : 0;
  Reading& streamed = FreshReading(start, 1);
  std::string streamedInfo;
  bt::ReadSink streamedSink;
  streamedSink.loadInfo = [&streamedInfo](std::string_view info) { streamedInfo = info; };
  {
    bt::HexDumpScanner scanner(streamed.store, streamed.carry, lineCap);
    for (std::size_t at = 0; at < size; at += piece) scanner.Feed(text.substr(at, piece));
    Require(scanner.HeldBytes() <= 2 * size + 4096, "the scanner holds no more than its open line");
    scanner.Finish(streamedSink);
  }
  Require(streamedInfo == infos[0], "streamed load info as the whole text's");
  Require(SameOutcome(state, streamed), "streamed in pieces as scanned whole");
  return 0;
}
