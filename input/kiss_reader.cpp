#include "input/kiss_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/decoder.h"
#include "input/log_file.h"

namespace bt {
namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The 19 bytes at text read "YYYY-MM-DD HH:MM:SS".
bool IsDateTimeText(const std::uint8_t* text) {
  // The separators first: they turn the other frames away at once.
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  static constexpr std::size_t kDigitsAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (std::size_t i : kDigitsAt) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

// The 19 bytes after the type byte read "YYYY-MM-DD HH:MM:SS": recordings made from 2020
// on hold no "201", yet their time frames carry this form.
bool HasDateTimeForm(const KissFramer& f) { return f.length >= 20 && IsDateTimeText(f.head + 1); }

// Whether "201" stands in the bytes of the frame that head holds.
bool HeadHolds201(const KissFramer& f) {
  const std::size_t n = f.length < sizeof f.head ? static_cast<std::size_t>(f.length) : sizeof f.head;
  for (std::size_t i = 2; i < n; ++i) {
    if (f.head[i] == '1' && f.head[i - 1] == '0' && f.head[i - 2] == '2') return true;
  }
  return false;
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

// Two uppercase hexadecimal digits of every byte value.
constexpr auto kHexPairs = [] {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 0x0F]};
  return pairs;
}();

// The same pairs as 16-bit numbers that hold the two characters in memory order.
const auto kHexPairCodes = [] {
  std::array<std::uint16_t, 256> codes{};
  for (std::size_t b = 0; b < codes.size(); ++b) std::memcpy(&codes[b], kHexPairs[b].data(), 2);
  return codes;
}();

// Hex digits of the frame in progress that FrameHexText does not hold yet. They are
// written where the frame log line is built around them, with room for the length and
// " | " before them and for "..." and CR LF after, so a frame that arrives within one
// feed needs no copy of its digits but the one into FrameHexText.
struct PendingHex {
  static constexpr std::size_t kPrefix = 24;  // at most 20 digits of the length, and " | "
  std::size_t size = 0;
  std::array<char, kPrefix + 2 * kMaxHexBytes + 8> buffer;  // left uninitialised
  char* digits() { return buffer.data() + kPrefix; }
};

// Brings FrameHexText up to date, as it must be whenever a caller can look at it.
void FlushHex(PendingHex& pending, SharedState& state) {
  if (pending.size == 0) return;
  state.FrameHexText.append(pending.digits(), pending.size);
  pending.size = 0;
}

// Writes the hex digits of n bytes to out.
void WriteHex(const std::uint8_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Four bytes become one eight-character store.
    const auto fourBytes = [](const std::uint8_t* from) {
      return std::uint64_t{kHexPairCodes[from[0]]} | std::uint64_t{kHexPairCodes[from[1]]} << 16 |
             std::uint64_t{kHexPairCodes[from[2]]} << 32 | std::uint64_t{kHexPairCodes[from[3]]} << 48;
    };
    for (; i + 8 <= n; i += 8, out += 16) {
      const std::uint64_t digits[2] = {fourBytes(in + i), fourBytes(in + i + 4)};
      std::memcpy(out, digits, sizeof digits);
    }
    for (; i + 4 <= n; i += 4, out += 8) {
      const std::uint64_t digits = fourBytes(in + i);
      std::memcpy(out, &digits, sizeof digits);
    }
  }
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

// Adds n unstuffed bytes to the frame in progress. Frames are mostly runs of ordinary
// bytes, so a run is taken over at once: copied into the head and FrameBuffer, turned into
// hex digits through a table, and searched for "201".
// firstOne is the position of the first '1' in the run, n when there is none.
void EmitBytes(KissFramer& f, const std::uint8_t* bytes, std::size_t n, std::size_t firstOne, SharedState& state,
               PendingHex& pending) {
  if (n == 0) return;
  const std::uint64_t index = f.length;  // of bytes[0] in the frame; 0 is the type byte
  if (index == 0) {
    state.FrameHexText.clear();
    pending.size = 0;
  }
  if (index == 0 && n >= sizeof f.head) {
    std::memcpy(f.head, bytes, sizeof f.head);
  } else if (index < sizeof f.head) {
    std::memcpy(f.head + index, bytes, std::min<std::uint64_t>(n, sizeof f.head - index));
  }
  const std::size_t skip = index == 0 ? 1 : 0;  // the type byte goes to neither buffer
  const std::uint64_t k = index + skip - 1;     // FrameBuffer position of bytes[skip]
  if (n > skip && k < kFrameBufferSize) {
    CopyShort(state.FrameBuffer.data() + k, bytes + skip,
              static_cast<std::size_t>(std::min<std::uint64_t>(n - skip, kFrameBufferSize - k)));
  }
  if (n > skip && k < kMaxHexBytes) {
    const auto hexCount = static_cast<std::size_t>(std::min<std::uint64_t>(n - skip, kMaxHexBytes - k));
    WriteHex(bytes + skip, hexCount, pending.digits() + pending.size);
    pending.size += 2 * hexCount;
  }
  // A match ends in a '1', which most runs lack. prev1 and prev2 are 0 at the start of a
  // frame, so no match reaches before it. A time frame sets LastRxTime whether or not its
  // text holds "201", so matches that end within its head are not looked for here;
  // FeedKissBytes completes the search before it returns.
  if (!f.has201 && firstOne < n) {
    constexpr std::uint64_t kHead = sizeof f.head;
    const std::uint64_t firstEnd = index < kHead && index + n >= kHead && IsDateTimeText(f.head + 1) ? kHead : 0;
    bool found = (firstOne == 0 && index >= firstEnd && f.prev2 == '2' && f.prev1 == '0') ||
                 (firstOne <= 1 && n >= 2 && index + 1 >= firstEnd && f.prev1 == '2' && bytes[0] == '0' &&
                  bytes[1] == '1');
    const auto firstEndHere = static_cast<std::size_t>(firstEnd > index ? firstEnd - index : 0);
    std::size_t i = std::max<std::size_t>({firstOne, 2, firstEndHere});
    if constexpr (std::endian::native == std::endian::little) {
      // Three bytes at a time, without a branch per byte: "201" read as a little-endian
      // number is 0x313032.
      for (; i + 1 < n; ++i) {
        std::uint32_t window = 0;
        std::memcpy(&window, bytes + i - 2, sizeof window);
        found |= (window & 0xFFFFFF) == 0x313032;
      }
    }
    for (; !found && i < n; ++i) found = bytes[i] == '1' && bytes[i - 1] == '0' && bytes[i - 2] == '2';
    f.has201 = found;
  }
  f.prev2 = n >= 2 ? bytes[n - 2] : f.prev1;
  f.prev1 = bytes[n - 1];
  f.length = index + n;
}

void EmitByte(KissFramer& f, std::uint8_t b, SharedState& state, PendingHex& pending) {
  EmitBytes(f, &b, 1, b == '1' ? 0 : 1, state, pending);
}

// The first FEND or FESC in [p, end), or end; firstOne becomes the first '1' before it, or
// the returned position when there is none. Frames are short, so eight bytes are tested
// at a time in place of library calls per frame.
const std::uint8_t* FindFendOrFesc(const std::uint8_t* p, const std::uint8_t* const end,
                                   const std::uint8_t*& firstOne) {
  firstOne = nullptr;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    // Marks the bytes of word equal to c. A false mark can only stand above a true one,
    // so the lowest mark is always a true one.
    const auto marks = [](std::uint64_t word, std::uint8_t c) {
      const std::uint64_t x = word ^ (kOnes * c);
      return (x - kOnes) & ~x & kHighBits;
    };
    while (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t stops = marks(word, kFend) | marks(word, kFesc);
      const std::uint64_t ones = firstOne == nullptr ? marks(word, '1') : 0;
      if (ones != 0) firstOne = p + (std::countr_zero(ones) >> 3);
      if (stops != 0) {
        const std::uint8_t* const stop = p + (std::countr_zero(stops) >> 3);
        if (firstOne == nullptr || firstOne > stop) firstOne = stop;
        return stop;
      }
      p += 8;
    }
  }
  for (; p < end && *p != kFend && *p != kFesc; ++p) {
    if (firstOne == nullptr && *p == '1') firstOne = p;
  }
  if (firstOne == nullptr) firstOne = p;
  return p;
}

void EndFrame(KissFramer& f, SharedState& state, const ReadSink& sink, PendingHex& pending) {
  if (f.escapePending) {  // a FESC standing last in its frame is taken over as it is
    f.escapePending = false;
    EmitByte(f, kFesc, state, pending);
  }
  if (f.length == 0) return;  // between two FENDs: no frame, nothing to reset
  state.FrameLength = static_cast<std::int16_t>(f.length > 32767 ? 32767 : f.length);
  if (f.length - 1 > kMaxHexBytes) {
    std::memcpy(pending.digits() + pending.size, "...", 3);
    pending.size += 3;
  }
  // When no digits went to FrameHexText in an earlier feed, the pending ones are all of
  // them, and the frame log line is built around them where they are.
  const bool wholeLine = state.FrameHexText.empty();
  const std::string_view digits(pending.digits(), pending.size);
  if (wholeLine) {
    state.FrameHexText.assign(digits);
  } else {
    state.FrameHexText.append(digits);
  }
  // A count past the year 9999 is no reception time: its text would outgrow the 19
  // characters every KISS time has, and the chart reads the time of day at fixed places.
  std::string stamp = f.length == 9 && f.head[0] == 0x09 ? TimestampText(f.head + 1) : std::string();
  if (stamp.size() == 19) {
    state.LastRxTime = std::move(stamp);
  } else if (f.has201 || HasDateTimeForm(f)) {
    const std::size_t n = f.length >= 20 ? 19 : static_cast<std::size_t>(f.length - 1);
    state.LastRxTime = SharedText(std::string_view(reinterpret_cast<const char*>(f.head + 1), n));
  }
  if (sink.frameLog) {
    // The length, " | ", the hex text (at most kMaxHexBytes bytes and "..."), CR LF.
    std::size_t lengthDigits = 1;
    for (std::uint64_t rest = f.length; rest >= 10; rest /= 10) ++lengthDigits;
    if (wholeLine) {
      char* const begin = pending.digits() - 3 - lengthDigits;
      std::to_chars(begin, begin + lengthDigits, f.length);
      std::memcpy(pending.digits() - 3, " | ", 3);
      std::memcpy(pending.digits() + pending.size, "\r\n", 2);
      sink.frameLog(std::string_view(begin, lengthDigits + 3 + pending.size + 2));
    } else {
      std::string line(lengthDigits, '0');
      std::to_chars(line.data(), line.data() + lengthDigits, f.length);
      line += " | ";
      line += state.FrameHexText;
      line += "\r\n";
      sink.frameLog(line);
    }
  }
  pending.size = 0;
  if (f.length == 24) DecodeBeacon(state);
  f.length = 0;
  f.has201 = false;
  f.prev1 = f.prev2 = 0;
}

}  // namespace

void FeedKissBytes(KissFramer& f, std::span<const std::uint8_t> bytes, SharedState& state,
                   const ReadSink& sink) {
  if (bytes.empty()) return;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  if (!f.started) {  // bytes before the first FEND are no frame
    const void* fend = std::memchr(p, kFend, static_cast<std::size_t>(end - p));
    if (fend == nullptr) return;
    f.started = true;
    p = static_cast<const std::uint8_t*>(fend) + 1;
  }
  PendingHex pending;
  while (p < end) {
    if (f.escapePending) {
      const std::uint8_t b = *p;
      if (b == kFend) {  // EndFrame takes the FESC over as it is
        EndFrame(f, state, sink, pending);
        ++p;
        continue;
      }
      f.escapePending = false;
      if (b == kTfend || b == kTfesc) {
        EmitByte(f, b == kTfend ? kFend : kFesc, state, pending);
        ++p;
        continue;
      }
      EmitByte(f, kFesc, state, pending);  // not a pair: the FESC stays, b is looked at on its own
      if (b == kFesc) {
        f.escapePending = true;
        ++p;
        continue;
      }
    }
    const std::uint8_t* firstOne = nullptr;
    const std::uint8_t* const stop = FindFendOrFesc(p, end, firstOne);
    if (stop != p) {
      EmitBytes(f, p, static_cast<std::size_t>(stop - p), static_cast<std::size_t>(firstOne - p), state, pending);
    }
    if (stop == end) break;
    p = stop + 1;
    if (*stop == kFesc) {
      f.escapePending = true;
      continue;
    }
    if (f.length != 0) EndFrame(f, state, sink, pending);
    // More FENDs right after, as between two frames, make no frame.
    while (p < end && *p == kFend) ++p;
  }
  FlushHex(pending, state);
  if (f.length > 0 && !f.has201) f.has201 = HeadHolds201(f);  // what EmitBytes left out
}

void FinishKissBytes(KissFramer& f, SharedState& state, const ReadSink& sink) {
  if (f.started) {
    PendingHex pending;
    EndFrame(f, state, sink, pending);
  }
  f = KissFramer{};
}

ReadResult ReadKissLog(SharedState& state, const std::string& path, const ReadSink& sink) {
  LogFile file;
  if (const ReadResult opened = file.Open(path); !opened) return opened;

  KissFramer framer;
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    std::size_t n = 0;
    const ReadResult piece = file.Read(std::span(reinterpret_cast<char*>(chunk.data()), chunk.size()), n, sink);
    // A failed or stopped read ends the file there: the frames before it stay, the frame
    // it cut off is not made up.
    if (!piece) return piece;
    if (n == 0) break;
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
