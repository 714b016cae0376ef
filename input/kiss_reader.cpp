#include "input/kiss_reader.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/decoder.h"

namespace bt {
namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The 19 bytes after the type byte read "YYYY-MM-DD HH:MM:SS": recordings made from 2020
// on hold no "201", yet their time frames carry this form.
bool HasDateTimeForm(const KissFramer& f) {
  if (f.length < 20) return false;
  static constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    std::uint8_t c = f.head[i + 1];
    if (kForm[i] == 'd' ? !IsDigit(c) : c != static_cast<std::uint8_t>(kForm[i])) return false;
  }
  return true;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// A 9-byte frame of type 0x09 holds a big-endian count of milliseconds since 1970 UTC,
// written by common ground-station tools before each received frame.
std::string TimestampText(const std::uint8_t* ms8) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 8; ++i) ms = (ms << 8) | ms8[i];
  const std::uint64_t seconds = ms / 1000;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(static_cast<std::int64_t>(seconds / 86400), year, month, day);
  const std::uint64_t sod = seconds % 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(year), month,
                day, static_cast<unsigned>(sod / 3600), static_cast<unsigned>(sod / 60 % 60),
                static_cast<unsigned>(sod % 60));
  return text;
}

inline void EmitByte(KissFramer& f, std::uint8_t b, SharedState& state) {
  const std::uint64_t index = f.length;
  if (index == 0) state.FrameHexText.clear();
  if (index < sizeof f.head) f.head[index] = b;
  if (index >= 1) {
    const std::uint64_t k = index - 1;
    if (k < kFrameBufferSize) state.FrameBuffer[k] = b;
    if (k < kMaxHexBytes) AppendHexByte(state.FrameHexText, b);
  }
  if (!f.has201 && index >= 2 && f.prev2 == '2' && f.prev1 == '0' && b == '1') f.has201 = true;
  f.prev2 = f.prev1;
  f.prev1 = b;
  f.length = index + 1;
}

void EndFrame(KissFramer& f, SharedState& state, const ReadSink& sink) {
  if (f.escapePending) {  // a FESC standing last in its frame is taken over as it is
    f.escapePending = false;
    EmitByte(f, kFesc, state);
  }
  if (f.length > 0) {
    state.FrameLength = static_cast<std::int16_t>(f.length > 32767 ? 32767 : f.length);
    if (f.length - 1 > kMaxHexBytes) state.FrameHexText += "...";
    // A count past the year 9999 is no reception time: its text would outgrow the 19
    // characters every KISS time has, and the chart reads the time of day at fixed places.
    std::string stamp = f.length == 9 && f.head[0] == 0x09 ? TimestampText(f.head + 1) : std::string();
    if (stamp.size() == 19) {
      state.LastRxTime = std::move(stamp);
    } else if (f.has201 || HasDateTimeForm(f)) {
      const std::size_t n = f.length >= 20 ? 19 : static_cast<std::size_t>(f.length - 1);
      state.LastRxTime.assign(reinterpret_cast<const char*>(f.head + 1), n);
    }
    if (sink.frameLog) {
      std::string line = std::to_string(f.length);
      line.reserve(line.size() + 5 + state.FrameHexText.size());
      line += " | ";
      line += state.FrameHexText;
      line += "\r\n";
      sink.frameLog(line);
    }
    if (f.length == 24) DecodeBeacon(state);
  }
  f.length = 0;
  f.has201 = false;
  f.prev1 = f.prev2 = 0;
}

}  // namespace

void FeedKissBytes(KissFramer& f, std::span<const std::uint8_t> bytes, SharedState& state,
                   const ReadSink& sink) {
  for (std::uint8_t b : bytes) {
    if (b == kFend) {
      if (f.started) {
        EndFrame(f, state, sink);
      } else {
        f.started = true;
      }
      continue;
    }
    if (!f.started) continue;
    if (f.escapePending) {
      f.escapePending = false;
      if (b == kTfend) {
        EmitByte(f, kFend, state);
        continue;
      }
      if (b == kTfesc) {
        EmitByte(f, kFesc, state);
        continue;
      }
      EmitByte(f, kFesc, state);  // not a pair: the FESC stays, b is looked at on its own
    }
    if (b == kFesc) {
      f.escapePending = true;
    } else {
      EmitByte(f, b, state);
    }
  }
}

void FinishKissBytes(KissFramer& f, SharedState& state, const ReadSink& sink) {
  if (f.started) EndFrame(f, state, sink);
  f = KissFramer{};
}

ReadResult ReadKissLog(SharedState& state, const std::string& path, const ReadSink& sink) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {ReadStatus::CannotOpen, EISDIR};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {ReadStatus::CannotOpen, errno};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);

  KissFramer framer;
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
    if (n == 0) break;  // end of file, or a read error, which ends the read the same way
    FeedKissBytes(framer, std::span(chunk.data(), n), state, sink);
  }
  FinishKissBytes(framer, state, sink);
  return {};
}

std::string StuffKissFrame(std::span<const std::uint8_t> frame) {
  std::string out;
  out.reserve(frame.size() + 2);
  out += static_cast<char>(kFend);
  for (std::uint8_t b : frame) {
    if (b == kFend) {
      out += static_cast<char>(kFesc);
      out += static_cast<char>(kTfend);
    } else if (b == kFesc) {
      out += static_cast<char>(kFesc);
      out += static_cast<char>(kTfesc);
    } else {
      out += static_cast<char>(b);
    }
  }
  out += static_cast<char>(kFend);
  return out;
}

}  // namespace bt
