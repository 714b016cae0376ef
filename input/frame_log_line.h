// The frame log's line, however the frame came (a KISS stream or file, a download): its
// length with the type byte counted, " | ", the upper-case hex digits of its bytes after
// the type byte, a note, CR LF. A frame longer than kMaxHexBytes shows only its first
// bytes, followed by "...".
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/telemetry.h"
#include "input/kiss_framer.h"

namespace bt {

// Replaces what line held with the line of a frame of `length` bytes (never 0).
// writeHex(out, n) writes the 2 n hex digits of the frame's first n bytes after the type
// byte at out. Returns where the hex digits start. Written in place with one resize: a
// log line is made for every frame read.
template <class WriteHex>
std::size_t WriteFrameLogLine(std::string& line, std::uint64_t length, WriteHex&& writeHex, std::string_view note = {}) {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - 1, kMaxHexBytes));
  line.resize(24 + 3 + 2 * n);
  char* const lengthEnd = std::to_chars(line.data(), line.data() + 24, length).ptr;
  std::memcpy(lengthEnd, " | ", 3);
  char* const hex = lengthEnd + 3;
  writeHex(hex, n);
  const auto hexStart = static_cast<std::size_t>(hex - line.data());
  line.resize(hexStart + 2 * n);
  if (length - 1 > kMaxHexBytes) line += "...";
  if (!note.empty()) line += note;
  line += "\r\n";
  return hexStart;
}

// The 23 bytes of a beacon's line, read back ("24 | " and 46 hex digits); none for any
// other line.
inline std::optional<std::array<std::uint8_t, kBeaconPayloadSize>> BeaconOfLogLine(std::string_view line) {
  constexpr std::string_view kBeaconLine = "24 | ";
  if (!line.starts_with(kBeaconLine) || line.size() < kBeaconLine.size() + 2 * kBeaconPayloadSize) return std::nullopt;
  std::array<std::uint8_t, kBeaconPayloadSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char* hex = line.data() + kBeaconLine.size() + 2 * i;
    if (std::from_chars(hex, hex + 2, bytes[i], 16).ptr != hex + 2) return std::nullopt;
  }
  return bytes;
}

}  // namespace bt
