#include "input/hexdump_reader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

#include "core/decoder.h"

namespace bt {
namespace {

constexpr std::string_view kEndOfFrameRule = "*********************************";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The whole number from 1-based position 14 on: blanks skipped, an optional sign, digits
// up to the first other character. Unchanged when it does not fit 16 bits.
void ApplyLengthLine(SharedState& state, std::string_view line) {
  std::string_view rest = line.size() >= 14 ? line.substr(13) : std::string_view{};
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > 32768) return;  // too large for 16 bits whatever follows
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    return;
  }
  state.FrameLength = static_cast<std::int16_t>(value);
}

void ApplyHexLine(SharedState& state, std::string_view line) {
  std::size_t end = line.find(' ');
  std::string offsetText;
  for (char c : line.substr(0, end)) {
    if (c != ':') offsetText += c;
  }
  const std::int64_t offset = ParseHexText(offsetText);
  for (int j = 0; j < 16 && end != std::string_view::npos; ++j) {
    const std::size_t begin = end + 1;
    end = line.find(' ', begin);
    const std::int32_t value = ParseHexText(line.substr(begin, end == std::string_view::npos ? end : end - begin));
    const std::int64_t position = offset + j;
    if (value >= 0 && value <= 255 && position >= 0 && position < kFrameBufferSize) {
      state.FrameBuffer[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(value);
    }
  }
}

void ApplyLine(SharedState& state, std::string_view line) {
  if (line.find("pdu_length") != std::string_view::npos) ApplyLengthLine(state, line);
  if (line.size() >= 8 && line[0] == '2' && line[1] == '0' && line[4] == '-' && line[7] == '-') {
    state.LastRxTime.assign(line);
  }
  if (line.size() >= 2 && line[0] == '0' && line[1] == '0') ApplyHexLine(state, line);
  if (line.find(kEndOfFrameRule) != std::string_view::npos && state.FrameBuffer[0] == 0) {
    DecodeBeacon(state);
  }
}

}  // namespace

std::int32_t ParseHexText(std::string_view text) {
  if (text.size() >= 2 && ((text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ||
                           (text[0] == '&' && (text[1] == 'h' || text[1] == 'H')))) {
    text.remove_prefix(2);
  }
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = HexValue(c);
    if (digit < 0) break;
    value = value * 16 + digit;
    if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  }
  return static_cast<std::int32_t>(value);
}

void ScanHexDumpText(SharedState& state, std::string_view text, const ReadSink& sink) {
  std::size_t lineFeeds = 0;
  for (char c : text) lineFeeds += c == '\n';
  if (sink.loadInfo) {
    // A text with n line feeds has n + 1 lines, numbered from 0.
    sink.loadInfo(std::to_string(text.size()) + " | " + std::to_string(static_cast<long long>(lineFeeds) - (text.empty() ? 1 : 0)));
  }
  ResetRecords(state);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('\n', begin);
    ApplyLine(state, text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
}

ReadResult ReadHexDumpLog(SharedState& state, const std::string& path, const ReadSink& sink) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {ReadStatus::CannotReadLength, ec.value()};

  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // Length known but the file cannot be opened: no line is recognised, the size still shows.
    if (sink.loadInfo) sink.loadInfo(std::to_string(size) + " | 0");
    ResetRecords(state);
    return {};
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  text.resize(static_cast<std::size_t>(size));
  text.resize(std::fread(text.data(), 1, text.size(), file));
  ScanHexDumpText(state, text, sink);
  return {};
}

}  // namespace bt
