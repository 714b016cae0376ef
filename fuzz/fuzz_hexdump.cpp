// Fuzzes the hex-dump scanner with arbitrary text and replays the text through a plain
// line-by-line model of the four kinds of line.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/telemetry.h"
#include "input/hexdump_reader.h"
#include "reference.h"

namespace {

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

bt::SharedState& FreshState(const Buffer& start) {
  static bt::SharedState state;  // one 10000-entry store, reset for each input
  state.RecordCount = 1234;
  state.DroppedBeacons = 0;
  state.FrameBuffer = start;
  state.LastRxTime = "before";
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Model model;
  for (std::size_t i = 0; i < model.buffer.size(); ++i) model.buffer[i] = static_cast<std::uint8_t>(i * 7);
  bt::SharedState& state = FreshState(model.buffer);

  std::vector<std::string> infos;
  bt::ReadSink sink;
  sink.loadInfo = [&infos](std::string_view info) { infos.emplace_back(info); };
  sink.frameLog = [](std::string_view) { Require(false, "a text log writes no frame log"); };
  bt::ScanHexDumpText(state, text, sink);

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
  Require(state.RecordCount >= 0 && state.RecordCount <= bt::kRecordCapacity, "RecordCount within the store");
  const auto decoded = static_cast<std::int64_t>(model.callsigns.size());
  Require(state.RecordCount == (decoded > bt::kRecordCapacity ? bt::kRecordCapacity : decoded),
          "one record per end-of-frame line with FrameBuffer(0) = 0, counted from 0");
  Require(state.DroppedBeacons == decoded - state.RecordCount, "beacons past the store are counted");
  for (std::int32_t r = 1; r <= state.RecordCount; ++r) {
    Require(state.Records[r].Callsign == model.callsigns[static_cast<std::size_t>(r - 1)], "record of its frame");
  }
  Require(state.FrameBuffer == model.buffer, "FrameBuffer as the hex lines wrote it");
  Require(state.LastRxTime == model.lastRxTime, "LastRxTime is the last time line, whole");
  return 0;
}
