// What the parts of the frame-download reader share, and nothing outside them uses: the
// text of a line looked at eight or sixteen characters at a time (hex digits, times), the
// input read in pieces, and the place the CSV and JSON readers hand their frames to.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__) && !defined(BT_NO_SIMD)
#include <emmintrin.h>
#endif

#include "core/byte_order.h"
#include "core/hex_digits.h"
#include "core/large_block.h"
#include "input/read_sink.h"
#include "input/satnogs_reader.h"

namespace bt {

class BeaconIndex;

namespace satnogs {

// ---- Characters as words -----------------------------------------------------------------

// Eight characters are looked at together as a number, the first in its lowest byte,
// whatever the machine's byte order: a beacon's line then takes a few dozen operations
// where a look-up per character takes over a hundred.
using byte_order::LoadLittle64;
using byte_order::StoreLittle64;

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHigh = kOnes * 0x80;

// The high bit of each byte that lies in [low, high], for bytes below 0x80 (the result
// for a byte above tells nothing, and only for that byte): with each byte's high bit set
// first, the subtractions never borrow from the next byte.
constexpr std::uint64_t BytesIn(std::uint64_t v, std::uint64_t low, std::uint64_t high) {
  return ((v | kHigh) - kOnes * low) & ~((v | kHigh) - kOnes * (high + 1)) & kHigh;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---- Hexadecimal digits ------------------------------------------------------------------
//
// Sixteen digits at a time. Hex16: the eight bytes of sixteen digits, the first in the
// lowest byte, characters that are no digit setting bits in `bad`; AllHex16: whether all
// sixteen are digits; Upper16: sixteen digits in upper case, in place. The word forms
// work everywhere; with SSE2 the sixteen go in one register.

namespace words {

constexpr std::uint64_t HexLetters(std::uint64_t chars) { return BytesIn(chars | kOnes * 0x20, 'a', 'f'); }

// The high bit of each of eight characters that is no hexadecimal digit.
constexpr std::uint64_t NotHex(std::uint64_t chars) {
  return (chars & kHigh) | ((BytesIn(chars, '0', '9') | HexLetters(chars)) ^ kHigh);
}

// The four bytes of eight hexadecimal digits, the first in the lowest byte.
constexpr std::uint32_t HexWord(std::uint64_t digits) {
  // '0'-'9' end in their value, 'A'-'F' and 'a'-'f' in their value - 9.
  const std::uint64_t values = (digits & kOnes * 0x0F) + (HexLetters(digits) >> 7) * 9;
  // Each even byte takes its digit as the high half and the next one as the low half;
  // then the even bytes close up.
  std::uint64_t bytes = (values << 4 | values >> 8) & 0x00FF00FF00FF00FFu;
  bytes = (bytes | bytes >> 8) & 0x0000FFFF0000FFFFu;
  return static_cast<std::uint32_t>(bytes | bytes >> 16);
}

inline std::uint64_t Hex16(const char* hex, std::uint64_t& bad) {
  const std::uint64_t low = LoadLittle64(hex), high = LoadLittle64(hex + 8);
  bad |= NotHex(low) | NotHex(high);
  return HexWord(low) | std::uint64_t{HexWord(high)} << 32;
}

inline bool AllHex16(const char* hex) { return (NotHex(LoadLittle64(hex)) | NotHex(LoadLittle64(hex + 8))) == 0; }

inline void Upper16(char* digits) {
  for (int half = 0; half < 2; ++half, digits += 8) {
    const std::uint64_t chars = LoadLittle64(digits);
    StoreLittle64(digits, chars & ~(BytesIn(chars, 'a', 'f') >> 2));  // 0x80 >> 2 is the case bit
  }
}

}  // namespace words

#if defined(__SSE2__) && !defined(BT_NO_SIMD)
namespace sse2 {

// A range check as one signed comparison: the range's first value moved to -128.
inline __m128i InRange(__m128i chars, char low, char count) {
  return _mm_cmplt_epi8(_mm_add_epi8(chars, _mm_set1_epi8(static_cast<char>(0x80 - low))),
                        _mm_set1_epi8(static_cast<char>(-128 + count)));
}

inline __m128i HexLetters16(__m128i chars) { return InRange(_mm_or_si128(chars, _mm_set1_epi8(0x20)), 'a', 6); }

// A bit for each of sixteen characters that is no digit.
inline unsigned NotHex16(__m128i chars) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(InRange(chars, '0', 10), HexLetters16(chars))) ^ 0xFFFF);
}

inline __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline std::uint64_t Hex16(const char* hex, std::uint64_t& bad) {
  const __m128i chars = Load16(hex);
  bad |= NotHex16(chars);
  // '0'-'9' end in their value, 'A'-'F' and 'a'-'f' in their value - 9.
  const __m128i values =
      _mm_add_epi8(_mm_and_si128(chars, _mm_set1_epi8(0x0F)), _mm_and_si128(HexLetters16(chars), _mm_set1_epi8(9)));
  // In each 16-bit lane the first digit is the low byte: it becomes the high half.
  const __m128i bytes =
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(values, 8));
  // Stored rather than moved to a 64-bit register, which 32-bit x86 has not.
  std::uint8_t out[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(bytes, bytes));
  return LoadLittle64(out);
}

inline bool AllHex16(const char* hex) { return NotHex16(Load16(hex)) == 0; }

inline void Upper16(char* digits) {
  const __m128i chars = Load16(digits);
  const __m128i caseBits = _mm_and_si128(InRange(chars, 'a', 6), _mm_set1_epi8(0x20));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), _mm_sub_epi8(chars, caseBits));
}

}  // namespace sse2
using sse2::AllHex16;
using sse2::Hex16;
using sse2::Upper16;
#else
using words::AllHex16;
using words::Hex16;
using words::Upper16;
#endif

// A beacon's 23 bytes as read from its 46 digits: bytes 0-7, 8-15 and 15-22, each as
// LoadLittle64 would load it. False when a character is no digit.
inline bool DecodeBeaconHex(const char* hex, std::uint64_t (&words)[3]) {
  std::uint64_t bad = 0;
  words[0] = Hex16(hex, bad);
  words[1] = Hex16(hex + 16, bad);
  words[2] = Hex16(hex + 30, bad);
  return bad == 0;
}

inline bool AllHex(const char* hex, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (!AllHex16(hex + i)) return false;
  }
  std::uint8_t bad = 0;
  for (; i < n; ++i) bad |= kHexDigitValue[static_cast<unsigned char>(hex[i])];
  return (bad & 0xF0) == 0;
}

// Copies n hex digits to out, raised to upper case.
inline void CopyUpperHex(char* digits, const char* hex, std::size_t n) {
  std::memcpy(digits, hex, n);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) Upper16(digits + i);
  for (; i < n; ++i) {
    if (digits[i] >= 'a') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  }
}

// ---- Times -------------------------------------------------------------------------------
//
// ParseSatnogsTime (satnogs_time.cpp) reads any time; LineTimes reads the usual form of a
// line faster by keeping its date and hour. Both use the word patterns below.

// Eight characters of a time: where a digit must be (the high bit of its byte), and the
// bytes and values of the characters it must hold elsewhere ('?' for any character).
struct TimePattern {
  std::uint64_t digits = 0, fixedBytes = 0, fixedValues = 0;
};

constexpr TimePattern MakeTimePattern(std::string_view text) {
  TimePattern pattern;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned shift = static_cast<unsigned>(8 * i);
    if (text[i] == 'd') {
      pattern.digits |= std::uint64_t{0x80} << shift;
    } else if (text[i] != '?') {
      pattern.fixedBytes |= std::uint64_t{0xFF} << shift;
      pattern.fixedValues |= std::uint64_t{static_cast<unsigned char>(text[i])} << shift;
    }
  }
  return pattern;
}

constexpr bool Matches(std::uint64_t chars, const TimePattern& pattern) {
  return (BytesIn(chars, '0', '9') & ~chars & pattern.digits) == pattern.digits &&
         (chars & pattern.fixedBytes) == pattern.fixedValues;
}

// Each byte holds the number of two digits that start there (where both are digits).
constexpr std::uint64_t DigitPairs(std::uint64_t chars) {
  const std::uint64_t values = chars & kOnes * 0x0F;
  return values * 10 + (values >> 8);  // at most 99 a byte: no carry
}

constexpr unsigned ByteAt(std::uint64_t v, unsigned i) { return static_cast<unsigned>(v >> (8 * i) & 0xFF); }

inline constexpr TimePattern kDate = MakeTimePattern("dddd-dd-");
inline constexpr TimePattern kMiddle = MakeTimePattern("dd?dd:dd");
inline constexpr TimePattern kClock = MakeTimePattern("dd:dd:dd");

// The minute and second of a packed time, in its lowest bits.
inline constexpr SatnogsTime kMinuteAndSecondBits = 0xFFF;

// Times of 19 characters ("YYYY-MM-DD HH:MM:SS") of the lines of one file. Neighbouring
// lines mostly share their date and hour, which are then not read again.
class LineTimes {
 public:
  bool Read(const char* p, SatnogsTime& time) {
    constexpr std::uint64_t kDayAndHour = 0xFF'FFFF'FFFF;  // "DD HH" of "DD HH:MM"
    const std::uint64_t date = LoadLittle64(p), dayAndHour = LoadLittle64(p + 8) & kDayAndHour;
    if (hourKnown_ && date == hourText_[0] && dayAndHour == hourText_[1]) {
      const std::uint64_t clock = LoadLittle64(p + 11);  // "HH:MM:SS"
      if (!Matches(clock, kClock)) return false;
      const std::uint64_t pairs = DigitPairs(clock);
      const unsigned minute = ByteAt(pairs, 3), second = ByteAt(pairs, 6);
      time = hourTime_ | static_cast<SatnogsTime>(minute) << 6 | static_cast<SatnogsTime>(second);
      return minute <= 59 && second <= 59;
    }
    if (ParseSatnogsTime(std::string_view(p, 19), time) != 19) return false;
    hourText_[0] = date;
    hourText_[1] = dayAndHour;
    hourTime_ = time & ~kMinuteAndSecondBits;
    hourKnown_ = true;
    return true;
  }

 private:
  std::uint64_t hourText_[2] = {};  // "YYYY-MM-" and "DD HH" as loaded, of hourTime_
  SatnogsTime hourTime_ = 0;
  bool hourKnown_ = false;
};

// ---- Input -------------------------------------------------------------------------------

// Fills buffer with the next bytes and sets got (0 at the end); fails as LogFile::Read.
using Pull = std::function<ReadResult(std::span<char> buffer, std::size_t& got)>;

// A download's bytes in a buffer of one piece at a time, with the position of its first
// byte in the whole input. A failed read ends the input as its end would, and is kept.
struct Input {
  // Room in front of every piece for the bytes that format recognition puts back.
  static constexpr std::size_t kPutBackBytes = 4;

  Input(Pull from, std::size_t pieceBytes);

  // Makes at least one unread byte available; false at the end of the input or after a
  // failed read.
  bool Fill() { return begin < end || Refill(); }
  std::uint64_t Position() const { return pieceStart_ + begin - kPutBackBytes; }
  bool Failed() const { return !failure; }
  // Puts the last bytes taken, at most kPutBackBytes of them, back in front of the rest.
  void PutBack(std::string_view bytes);

  char* buffer = nullptr;  // room for kPutBackBytes + one piece
  std::size_t begin = kPutBackBytes, end = kPutBackBytes;
  ReadResult failure;  // Ok unless a read failed or was cancelled

 private:
  bool Refill();

  Pull pull_;
  std::size_t piece_;
  LargeBlock memory_;
  std::uint64_t pieceStart_ = 0;  // the position of buffer[kPutBackBytes]
  bool atEnd_ = false;
};

// ---- Frames ------------------------------------------------------------------------------

// Where the CSV and JSON readers hand their frames: beacons to the index, other frames to
// the frame log.
class Frames {
 public:
  Frames(BeaconIndex& beacons, const ReadSink& sink) : index(beacons), sink_(sink) {}

  // A frame of `hexDigits` hexadecimal digits received at `time`; false when the digits
  // are not a whole number of bytes or hold another character.
  bool Add(SatnogsTime time, const char* hex, std::size_t hexDigits);
  // Whether the sink wants each beacon as read, and hands one to it (DecodeBeaconHex's words).
  bool Observed() const { return sink_.beacons != nullptr; }
  void Observe(SatnogsTime time, const std::uint64_t (&words)[3]);

  BeaconIndex& index;
  // The station of the frame being added, where its download names one.
  std::string_view station;

 private:
  const ReadSink& sink_;
  std::string logLine_;  // reused for every frame log line
  SharedText stationText_;  // the last station handed on, made once for its beacons
};

struct CsvCounts {
  std::int64_t frames = 0;
  std::int64_t skipped = 0;  // unreadable lines
};
// The frames of one CSV download, line by line.
CsvCounts ReadCsv(Input& in, Frames& frames);

struct JsonCounts {
  std::int64_t frames = 0;
  std::int64_t skipped = 0;  // unreadable objects
  bool sawList = false;
  std::string error;  // why the rest of the file could not be read
};
// The frames of one JSON answer.
JsonCounts ReadJson(Input& in, Frames& frames);

}  // namespace satnogs
}  // namespace bt
