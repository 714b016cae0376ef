// Helpers shared by the tests: scratch folders, byte literals, text dumps.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/read_sink.h"

namespace bt::testutil {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(std::string_view name) const { return (path_ / name).string(); }

  // Writes bytes exactly as given and returns the file's path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::string file = File(name);
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Raw bytes from text such as "C0 00 A1": pairs of hex digits, blanks ignored.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    unsigned value = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

inline std::vector<std::uint8_t> ByteVector(std::string_view bytes) {
  return {bytes.begin(), bytes.end()};
}

// Uppercase hex of raw bytes, no separators (the frame log's form).
inline std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) AppendHexByte(out, static_cast<std::uint8_t>(c));
  return out;
}

// Control and non-ASCII bytes as \xHH, so texts with CR or NUL read plainly in a failure.
inline std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      AppendHexByte(out, u);
    }
  }
  return out;
}

inline std::string DumpRecord(const TelemetryRecord& r) {
  std::string out = "rx=" + Printable(r.RxTime) + " call=" + Printable(r.Callsign) + " obc=" + r.ObcTime + " v=";
  for (std::size_t i = 0; i < r.Values.size(); ++i) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, r.Values[i]).ptr;
    if (i) out += ' ';
    out.append(buffer, end);
  }
  return out;
}

// What a loading command reads into: a record store and the reading state its files
// carry from one to the next, both fresh as at program start.
struct Reading {
  RecordStore store;
  ReadCarry carry;
};

// The current records, one numbered line each.
inline std::string DumpRecords(const Reading& state) {
  std::string out;
  for (int i = 1; i <= state.store.Count(); ++i) out += std::to_string(i) + ": " + DumpRecord(state.store[i]) + "\n";
  return out;
}

// FrameBuffer[first, first + count) as spaced hex, e.g. "00 11 EE".
inline std::string BufferHex(const Reading& state, std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i != first) out += ' ';
    AppendHexByte(out, state.carry.FrameBuffer[i]);
  }
  return out;
}

// Collects what a reader reports to the window.
struct Capture {
  std::string frameLog;
  std::vector<std::string> loadInfo;
  ReadSink sink() {
    return {[this](std::string_view line) { frameLog += line; },
            [this](std::string_view text) { loadInfo.emplace_back(text); }};
  }
};

// Each beacon a reader hands on as a value, a line each: "TIME|MS|STATION|SOURCE|HEX" (MS
// "-" when the beacon has no time as a number), so a test compares them as text.
struct BeaconLines final : BeaconSink {
  std::string lines;
  std::int64_t count = 0;
  bool keepLines = true;  // false: only count them (a flood)
  void OnBeacon(const Beacon& beacon) override {
    ++count;
    if (!keepLines) return;
    static constexpr const char* kSources[] = {"kiss", "text", "download", "live", "archive"};
    const Reception& r = beacon.reception;
    lines += std::string(r.text.view()) + "|" + (r.utcMillis ? std::to_string(*r.utcMillis) : "-") + "|" +
             std::string(r.station.view()) + "|" + kSources[static_cast<int>(r.source)] + "|";
    for (const std::uint8_t b : beacon.payload) AppendHexByte(lines, b);
    lines += "\n";
  }
};

inline std::unique_ptr<Reading> FreshReading() { return std::make_unique<Reading>(); }

// Appends count empty records, as earlier files of a load leave them.
inline void AppendBlankRecords(RecordStore& store, int count) {
  for (int i = 0; i < count; ++i) store.Append(TelemetryRecord{});
}

// A file whose reading fails part-way: /proc/self/mem gives EIO where nothing is mapped,
// as at offset 0. Whether it does here (a sandbox may refuse it otherwise).
inline bool EioFileFails() {
  const int fd = ::open("/proc/self/mem", O_RDONLY);
  char byte = 0;
  const bool eio = fd >= 0 && ::pread(fd, &byte, 1, 0) < 0 && errno == EIO;
  if (fd >= 0) ::close(fd);
  return eio;
}

}  // namespace bt::testutil
