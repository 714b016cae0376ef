#include "input/satnogs_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <utility>


#include <nlohmann/json.hpp>

#if defined(__SSE2__) && defined(__x86_64__) && !defined(BT_NO_SIMD)
#include <emmintrin.h>
#endif

#include "core/decoder.h"
#include "core/hex_digits.h"
#include "core/large_block.h"
#include "input/kiss_reader.h"

namespace bt {
namespace {


std::uint8_t HexValue(char c) { return kHexDigitValue[static_cast<unsigned char>(c)]; }

// Eight characters are looked at together as a number, the first in its lowest byte,
// whatever the machine's byte order: a beacon's line then takes a few dozen operations
// where a look-up per character takes over a hundred.
std::uint64_t LoadLittle64(const void* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

void StoreLittle64(void* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHigh = kOnes * 0x80;

// The high bit of each byte that lies in [low, high], for bytes below 0x80 (the result
// for a byte above tells nothing, and only for that byte): with each byte's high bit set
// first, the subtractions never borrow from the next byte.
constexpr std::uint64_t BytesIn(std::uint64_t v, std::uint64_t low, std::uint64_t high) {
  return ((v | kHigh) - kOnes * low) & ~((v | kHigh) - kOnes * (high + 1)) & kHigh;
}

// Hexadecimal digits sixteen at a time. Hex16: the eight bytes of sixteen digits, the
// first in the lowest byte, characters that are no digit setting bits in `bad`; AllHex16:
// whether all sixteen are digits; Upper16: sixteen digits in upper case, in place. With
// SSE2, which every x86-64 processor has, in one register; elsewhere as two words.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(BT_NO_SIMD)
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
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(bytes, bytes)));
}

inline bool AllHex16(const char* hex) { return NotHex16(Load16(hex)) == 0; }

inline void Upper16(char* digits) {
  const __m128i chars = Load16(digits);
  const __m128i caseBits = _mm_and_si128(InRange(chars, 'a', 6), _mm_set1_epi8(0x20));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digits), _mm_sub_epi8(chars, caseBits));
}
#else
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
#endif

// A beacon's 23 bytes as read from its 46 digits: bytes 0-7, 8-15 and 15-22, each as
// LoadLittle64 would load it. False when a character is no digit.
bool DecodeBeaconHex(const char* hex, std::uint64_t (&words)[3]) {
  std::uint64_t bad = 0;
  words[0] = Hex16(hex, bad);
  words[1] = Hex16(hex + 16, bad);
  words[2] = Hex16(hex + 30, bad);
  return bad == 0;
}

bool AllHex(const char* hex, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (!AllHex16(hex + i)) return false;
  }
  std::uint8_t bad = 0;
  for (; i < n; ++i) bad |= HexValue(hex[i]);
  return (bad & 0xF0) == 0;
}

// Appends n hexadecimal digits in upper case.
void AppendUpperHex(std::string& out, const char* hex, std::size_t n) {
  const std::size_t at = out.size();
  out.append(hex, n);
  char* const digits = out.data() + at;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) Upper16(digits + i);
  for (; i < n; ++i) {
    if (digits[i] >= 'a') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Counted(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Zeroed memory for the index, the entries and the pieces of a file, in large pages
// where the system gives them (see core/large_block.h): tens of megabytes are touched
// for the first time on every reading. Small files and tests keep to the heap.
class PageMemory {
 public:
  PageMemory() = default;
  explicit PageMemory(std::size_t bytes, bool largePages = true) : bytes_(bytes), large_(largePages) {
    data_ = large_ ? AllocateLargeBlock(bytes) : std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~PageMemory() { Release(); }
  PageMemory(PageMemory&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(other.bytes_), large_(other.large_) {}
  PageMemory& operator=(PageMemory&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = other.bytes_;
      large_ = other.large_;
    }
    return *this;
  }

  void* data() const { return data_; }

 private:
  void Release() {
    if (data_ == nullptr) return;
    if (large_) {
      FreeLargeBlock(data_, bytes_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
  }

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool large_ = false;
};

// The source's bytes in a buffer of at most one piece at a time, with the position of
// its first byte in the whole input.
struct Buffered {
  const SatnogsSource& source;
  std::size_t chunk;
  std::size_t room;
  PageMemory memory;
  char* buffer;  // memory's bytes, room of them
  std::size_t begin = 0, end = 0;
  std::uint64_t offset = 0;  // of buffer[0]
  bool atEnd = false;

  Buffered(const SatnogsSource& from, std::size_t chunkBytes)
      : source(from),
        chunk(std::max<std::size_t>(chunkBytes, 1)),
        room(std::max<std::size_t>(chunk, 4)),
        memory(room),
        buffer(static_cast<char*>(memory.data())) {}

  // Makes at least one unread byte available; false at the end of the input.
  bool Fill() {
    if (begin < end) return true;
    while (!atEnd) {
      offset += end;
      begin = end = 0;
      const std::size_t n = source(buffer, chunk);
      if (n == 0) atEnd = true;
      end = n;
      if (n > 0) return true;
    }
    return false;
  }

  std::uint64_t Position() const { return offset + begin; }
};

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

bool Matches(std::uint64_t chars, const TimePattern& pattern) {
  return (BytesIn(chars, '0', '9') & ~chars & pattern.digits) == pattern.digits &&
         (chars & pattern.fixedBytes) == pattern.fixedValues;
}

// Each byte holds the number of two digits that start there (where both are digits).
std::uint64_t DigitPairs(std::uint64_t chars) {
  const std::uint64_t values = chars & kOnes * 0x0F;
  return values * 10 + (values >> 8);  // at most 99 a byte: no carry
}

unsigned ByteAt(std::uint64_t v, unsigned i) { return static_cast<unsigned>(v >> (8 * i) & 0xFF); }

constexpr TimePattern kDate = MakeTimePattern("dddd-dd-");
constexpr TimePattern kMiddle = MakeTimePattern("dd?dd:dd");
constexpr TimePattern kClock = MakeTimePattern("dd:dd:dd");

}  // namespace

// The minute and second of a packed time, in its lowest bits.
constexpr SatnogsTime kMinuteAndSecondBits = 0xFFF;

std::size_t ParseSatnogsTime(std::string_view text, SatnogsTime& time) {
  if (text.size() < 19) return 0;
  const char* t = text.data();
  // "YYYY-MM-", "DD HH:MM" and "HH:MM:SS", eight characters at a time: every line has a
  // time to read.
  const std::uint64_t date = LoadLittle64(t), middle = LoadLittle64(t + 8), clock = LoadLittle64(t + 11);
  if (!Matches(date, kDate) || !Matches(middle, kMiddle) || !Matches(clock, kClock) || (t[10] != ' ' && t[10] != 'T')) {
    return 0;
  }
  const std::uint64_t datePairs = DigitPairs(date), middlePairs = DigitPairs(middle);
  const int year = static_cast<int>(ByteAt(datePairs, 0) * 100 + ByteAt(datePairs, 2));
  const int month = static_cast<int>(ByteAt(datePairs, 5)), day = static_cast<int>(ByteAt(middlePairs, 0));
  const int hour = static_cast<int>(ByteAt(middlePairs, 3)), minute = static_cast<int>(ByteAt(middlePairs, 6));
  const int second = static_cast<int>(ByteAt(DigitPairs(clock), 6));
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return 0;
  }
  std::size_t n = 19;
  if (n < text.size() && text[n] == '.') {  // a fraction needs a digit
    if (n + 1 >= text.size() || !IsDigit(text[n + 1])) return 0;
    for (++n; n < text.size() && IsDigit(text[n]); ++n) {
    }
  }
  if (n < text.size() && text[n] == 'Z') {
    ++n;
  } else if (n < text.size() && (text[n] == '+' || text[n] == '-')) {
    // Only UTC: the network gives every time in UTC, and another offset would need the
    // date moved.
    if (text.substr(n + 1, 5) != "00:00") return 0;
    n += 6;
  }
  time = static_cast<SatnogsTime>(year) << 26 | static_cast<SatnogsTime>(month) << 22 |
         static_cast<SatnogsTime>(day) << 17 | static_cast<SatnogsTime>(hour) << 12 |
         static_cast<SatnogsTime>(minute) << 6 | static_cast<SatnogsTime>(second);
  return n;
}

std::string SatnogsTimeText(SatnogsTime time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(time >> 26 & 0x3FFF),
                static_cast<unsigned>(time >> 22 & 0x0F), static_cast<unsigned>(time >> 17 & 0x1F),
                static_cast<unsigned>(time >> 12 & 0x1F), static_cast<unsigned>(time >> 6 & 0x3F),
                static_cast<unsigned>(time & 0x3F));
  return text;
}

// The distinct beacons: their payloads and earliest times in blocks that never move, and
// an open-addressing index over them. An entry's number is the order in which its beacon
// first turned up.
struct SatnogsCollection::Store {
  // Half a cache line each: in a block that starts on a large page, a look-up that
  // reaches an entry reads one line.
  struct Entry {
    std::uint8_t payload[kBeaconPayloadSize];
    SatnogsTime time;
  };
  static_assert(sizeof(Entry) == 32);
  static constexpr unsigned kBlockBits = 16;  // a block is one large page
  static constexpr std::uint32_t kBlockSize = 1u << kBlockBits;
  // A slot holds the entry number + 1 in its low bits (0: free) and hash bits above it,
  // so that a probe seldom has to look at an entry that is not the one, and reads one
  // word for it. Past the entries it can name, a beacon not seen before is dropped.
  static constexpr unsigned kIndexBits = 26;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kMaxEntries = kIndexMask - 1;

  std::vector<PageMemory> blocks;
  std::vector<Entry*> blockEntries;
  std::uint32_t count = 0;
  PageMemory slotMemory;
  std::uint32_t* slots = nullptr;
  std::size_t slotCount = 0;  // a power of two, or 0 before the first Reserve

  Entry& At(std::uint32_t i) { return blockEntries[i >> kBlockBits][i & (kBlockSize - 1)]; }

  // Of a payload as its bytes 0-7, 8-15 and 15-22, each loaded with LoadLittle64: the
  // reader has them so before they are stored.
  static std::uint64_t Hash(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t h = a * 0x9E3779B97F4A7C15u ^ std::rotl(b * 0xC2B2AE3D27D4EB4Fu, 31) ^
                      std::rotl(c * 0x165667B19E3779F9u, 17);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93u;
    return h ^ h >> 29;
  }
  static std::uint64_t Hash(const std::uint8_t* p) { return Hash(LoadLittle64(p), LoadLittle64(p + 8), LoadLittle64(p + 15)); }
  static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 58) << kIndexBits; }

  void Place(std::uint32_t entry, std::uint64_t hash) {
    const std::size_t mask = slotCount - 1;
    std::size_t i = hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = Tag(hash) | (entry + 1);
  }

  // An index for at least `entries` entries within the load limit of 3/4.
  void Reserve(std::size_t entries) {
    std::size_t size = slotCount == 0 ? 1024 : slotCount;
    while (entries * 4 > size * 3) size *= 2;
    if (size == slotCount) return;
    slotMemory = PageMemory();  // the old index goes first; the entries hold the hashes' source
    slotMemory = PageMemory(size * sizeof(std::uint32_t));
    slots = static_cast<std::uint32_t*>(slotMemory.data());
    slotCount = size;
    for (std::uint32_t i = 0; i < count; ++i) Place(i, Hash(At(i).payload));
  }

  // The slot a look-up for hash reads first; nullptr before there is an index. Beacons
  // are looked up several at a time, the caller asking for this memory as each comes, so
  // that the misses overlap instead of following one another. (The caller prefetches:
  // GCC 12 drops calls of a function that does nothing but prefetch.)
  const void* FirstRead(std::uint64_t hash) const {
    return slotCount != 0 ? &slots[hash & (slotCount - 1)] : nullptr;
  }

  enum class Outcome { New, Known, Full };
  // A known beacon keeps the earlier of the two times.
  Outcome Add(const std::uint8_t* payload, SatnogsTime time, std::uint64_t hash) {
    Reserve(static_cast<std::size_t>(count) + 1);
    const std::uint32_t tag = Tag(hash);
    const std::size_t mask = slotCount - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots[i];
      if (slot == 0) break;
      if ((slot & ~kIndexMask) != tag) continue;
      Entry& e = At((slot & kIndexMask) - 1);
      if (std::memcmp(e.payload, payload, kBeaconPayloadSize) == 0) {
        e.time = std::min(e.time, time);
        return Outcome::Known;
      }
    }
    if (count == kMaxEntries) return Outcome::Full;
    if ((count >> kBlockBits) == blocks.size()) {
      // A few beacons, as most small files and tests hold, take a page or two of the
      // first block, not a whole large page.
      blocks.emplace_back(kBlockSize * sizeof(Entry), !blocks.empty() || slotCount * 3 / 4 >= kBlockSize);
      blockEntries.push_back(static_cast<Entry*>(blocks.back().data()));
    }
    Entry& e = At(count);
    std::memcpy(e.payload, payload, kBeaconPayloadSize);
    e.time = time;
    Place(count, hash);
    ++count;
    return Outcome::New;
  }
};

// The frames of one CSV download, line by line.
class SatnogsCollection::CsvReader {
 public:
  CsvReader(SatnogsCollection& owner, const ReadSink& sink) : owner_(owner), sink_(sink) {}

  void Read(Buffered& in) {
    std::string carry;  // a line cut off by the end of a piece
    bool overlong = false;
    while (in.Fill()) {
      const char* p = in.buffer + in.begin;
      const char* const end = in.buffer + in.end;
      while (p < end) {
        if (carry.empty() && !overlong) {
          if (const std::size_t n = BeaconLine(p, end); n != 0) {
            p += n;
            continue;
          }
        }
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (newline == nullptr) {
          if (!overlong && carry.size() + static_cast<std::size_t>(end - p) > kMaxLineBytes) {
            overlong = true;
            carry = std::string();
          }
          if (!overlong) carry.append(p, end);
          break;
        }
        if (overlong) {
          Skip();
          overlong = false;
        } else if (!carry.empty()) {
          if (carry.size() + static_cast<std::size_t>(newline - p) > kMaxLineBytes) {
            Skip();
          } else {
            carry.append(p, newline);
            Line(carry.data(), carry.data() + carry.size());
          }
          carry.clear();
        } else if (static_cast<std::size_t>(newline - p) > kMaxLineBytes) {
          Skip();
        } else {
          Line(p, newline);
        }
        p = newline + 1;
      }
      in.begin = in.end;
    }
    if (overlong) {
      Skip();
    } else if (!carry.empty()) {
      Line(carry.data(), carry.data() + carry.size());
    }
  }

  std::int64_t frames = 0;
  std::int64_t skipped = 0;

 private:
  void Skip() {
    ++skipped;
    ++owner_.skippedLines_;
  }

  // Nearly every line is a beacon in the usual form, "TIME|HEX" with nothing around the
  // fields and a time without fraction or zone; read at once, its end needs no search.
  // Returns the length of such a line with its line end, or 0 (nothing done) for any other
  // line, which Line then reads.
  std::size_t BeaconLine(const char* p, const char* end) {
    constexpr std::size_t kTime = 19;
    constexpr std::size_t kLength = kTime + 1 + 2 * kBeaconPayloadSize;
    const auto available = static_cast<std::size_t>(end - p);
    if (available <= kLength) return 0;
    std::size_t length = kLength + 1;
    if (p[kLength] == '\r') {
      if (available <= kLength + 1 || p[kLength + 1] != '\n') return 0;
      ++length;
    } else if (p[kLength] != '\n') {
      return 0;
    }
    SatnogsTime time = 0;
    std::uint64_t words[3];
    if ((p[kTime] != '|' && p[kTime] != ',') || !LineTime(p, time) || !DecodeBeaconHex(p + kTime + 1, words)) {
      return 0;
    }
    owner_.AddBeacon(time, words);
    ++frames;
    return length;
  }

  // The time of 19 characters at p. Neighbouring lines mostly share their date and hour,
  // which are then not read again.
  bool LineTime(const char* p, SatnogsTime& time) {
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

  void Line(const char* begin, const char* end) {
    while (end > begin && (IsBlank(end[-1]) || end[-1] == '\r')) --end;
    while (begin < end && IsBlank(*begin)) ++begin;
    if (begin == end) return;  // a blank line is no entry
    SatnogsTime time = 0;
    // A time of the usual form, the separator right after it, shares the lines' date and
    // hour; any other form is read whole.
    const bool usual = end - begin > 19 && (begin[19] == '|' || begin[19] == ',') && LineTime(begin, time);
    const std::size_t timeLength =
        usual ? 19 : ParseSatnogsTime(std::string_view(begin, static_cast<std::size_t>(end - begin)), time);
    const char* p = begin + timeLength;
    if (timeLength != 0) {
      while (p < end && IsBlank(*p)) ++p;
    }
    if (timeLength == 0 || p == end || (*p != '|' && *p != ',')) return Skip();
    ++p;
    while (p < end && IsBlank(*p)) ++p;
    if (!owner_.AddFrame(time, p, static_cast<std::size_t>(end - p), sink_)) return Skip();
    ++frames;
  }

  SatnogsCollection& owner_;
  const ReadSink& sink_;
  std::uint64_t hourText_[2] = {};  // "YYYY-MM-" and "DD HH" as loaded, of hourTime_
  SatnogsTime hourTime_ = 0;
  bool hourKnown_ = false;
};

// The frames of one JSON answer, through the library's event interface, so that no more
// than one value is held at a time.
class SatnogsCollection::JsonReader {
 public:
  JsonReader(SatnogsCollection& owner, const ReadSink& sink) : owner_(owner), sink_(sink) {}

  // Characters of the input as the parser asks for them. It stops (the parser sees the
  // end, and reports an error) when one value runs past kMaxLineBytes, since the
  // library keeps a whole string in memory.
  class Input {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Input() = default;
    Input(Buffered* in, JsonReader* reader) : in_(in), reader_(reader) {}
    reference operator*() const { return in_->buffer[in_->begin]; }
    Input& operator++() {
      ++in_->begin;
      ++reader_->run_;
      return *this;
    }
    Input operator++(int) {
      Input before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Input& other) const { return AtEnd() == other.AtEnd(); }

   private:
    bool AtEnd() const {
      if (in_ == nullptr) return true;
      if (reader_->run_ > kMaxLineBytes) {
        reader_->tooLong_ = true;
        return true;
      }
      return !in_->Fill();
    }
    Buffered* in_ = nullptr;
    JsonReader* reader_ = nullptr;
  };

  void Read(Buffered& in) {
    start_ = in.Position();
    nlohmann::json::sax_parse(Input(&in, this), Input(), this);
  }

  std::int64_t frames = 0;
  std::int64_t skipped = 0;
  bool sawList = false;
  std::string error;  // why the rest of the file could not be read

  // ---- Events ----
  using json = nlohmann::json;
  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(json::number_integer_t) { return Scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return Scalar(); }
  bool number_float(json::number_float_t, const std::string&) { return Scalar(); }
  bool binary(json::binary_t&) { return Scalar(); }
  bool string(std::string& value) {
    if (InEntry() && depth_ == entryDepth_ && member_ != Member::Other) {
      (member_ == Member::Timestamp ? timestamp_ : frame_).swap(value);
      (member_ == Member::Timestamp ? hasTimestamp_ : hasFrame_) = true;
      member_ = Member::Other;
      run_ = 0;
      return true;
    }
    return Scalar();
  }

  bool start_object(std::size_t) {
    Value();
    if (depth_ == 0) {
      topObject_ = true;
    } else if (depth_ == listDepth_) {
      entryDepth_ = depth_ + 1;
      hasTimestamp_ = hasFrame_ = badMember_ = false;
      member_ = Member::Other;
    }
    ++depth_;
    return true;
  }
  bool end_object() {
    run_ = 0;
    if (InEntry() && depth_ == entryDepth_) Entry();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    const bool list = (depth_ == 0) || (topObject_ && depth_ == 1 && resultsNext_);
    Value();
    if (depth_ == listDepth_) ++skipped;  // an item that is no object
    ++depth_;
    if (list) {
      listDepth_ = depth_;
      sawList = true;
    }
    return true;
  }
  bool end_array() {
    run_ = 0;
    if (depth_ == listDepth_) listDepth_ = -1;
    --depth_;
    return true;
  }
  bool key(std::string& name) {
    run_ = 0;
    if (depth_ == 1 && topObject_) resultsNext_ = name == "results";
    if (InEntry() && depth_ == entryDepth_) {
      member_ = name == "timestamp" ? Member::Timestamp : name == "frame" ? Member::Frame : Member::Other;
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    const std::uint64_t at = start_ + position;
    error = tooLong_ ? "a value longer than " + std::to_string(kMaxLineBytes) + " bytes near byte " + std::to_string(at)
                     : "not valid JSON at byte " + std::to_string(at);
    if (InEntry() || depth_ == listDepth_) ++skipped;  // the object in hand, and whatever followed
    return false;
  }

 private:
  enum class Member { Other, Timestamp, Frame };

  bool InEntry() const { return entryDepth_ > 0; }

  // Any value: the member it belongs to has it now.
  void Value() {
    run_ = 0;
    resultsNext_ = false;
    if (InEntry() && depth_ == entryDepth_ && member_ != Member::Other) badMember_ = true;  // not a string
    if (InEntry() && depth_ == entryDepth_) member_ = Member::Other;
  }
  bool Scalar() {
    Value();
    if (depth_ == listDepth_) ++skipped;  // an item that is no object
    return true;
  }

  void Entry() {
    entryDepth_ = -1;
    SatnogsTime time = 0;
    const bool ok = hasTimestamp_ && hasFrame_ && !badMember_ &&
                    ParseSatnogsTime(timestamp_, time) == timestamp_.size() &&
                    owner_.AddFrame(time, frame_.data(), frame_.size(), sink_);
    if (ok) {
      ++frames;
    } else {
      ++skipped;
    }
  }

  SatnogsCollection& owner_;
  const ReadSink& sink_;
  std::uint64_t start_ = 0;
  std::size_t run_ = 0;  // characters since the parser's last event
  bool tooLong_ = false;
  int depth_ = 0;
  bool topObject_ = false;
  bool resultsNext_ = false;  // the next value is the top object's "results"
  int listDepth_ = -1;        // depth inside the list of entries
  int entryDepth_ = -1;       // depth inside the entry being read
  Member member_ = Member::Other;
  bool hasTimestamp_ = false, hasFrame_ = false, badMember_ = false;
  std::string timestamp_, frame_;
};

SatnogsCollection::SatnogsCollection() : store_(std::make_unique<Store>()) {}
SatnogsCollection::~SatnogsCollection() = default;

bool SatnogsCollection::AddFrame(SatnogsTime time, const char* hex, std::size_t hexDigits, const ReadSink& sink) {
  if (hexDigits == 0 || hexDigits % 2 != 0) return false;
  const std::size_t bytes = hexDigits / 2;
  if (bytes == kBeaconPayloadSize) {
    std::uint64_t words[3];
    if (!DecodeBeaconHex(hex, words)) return false;
    AddBeacon(time, words);
    return true;
  }
  if (!AllHex(hex, hexDigits)) return false;
  if (sink.frameLog) {
    // As the frame would stand received over KISS, its type byte counted in the length:
    // the same frame reads the same in the log whichever way it came.
    char length[24];
    char* const lengthEnd = std::to_chars(length, length + sizeof length, bytes + 1).ptr;
    logLine_.assign(length, static_cast<std::size_t>(lengthEnd - length));
    logLine_ += " | ";
    AppendUpperHex(logLine_, hex, std::min(bytes, kMaxHexBytes) * 2);
    if (bytes > kMaxHexBytes) logLine_ += "...";
    logLine_ += "\r\n";
    sink.frameLog(logLine_);
  }
  return true;
}

void SatnogsCollection::AddBeacon(SatnogsTime time, const std::uint64_t (&words)[3]) {
  PendingBeacon& beacon = pending_[pendingCount_];
  StoreLittle64(beacon.payload, words[0]);
  StoreLittle64(beacon.payload + 8, words[1]);
  StoreLittle64(beacon.payload + 15, words[2]);
  beacon.time = time;
  beacon.hash = Store::Hash(words[0], words[1], words[2]);
  if (const void* next = store_->FirstRead(beacon.hash)) __builtin_prefetch(next);
  if (++pendingCount_ == pending_.size()) AddPending();
}

void SatnogsCollection::AddPending() {
  Store& store = *store_;
  for (std::size_t i = 0; i < pendingCount_; ++i) {
    const PendingBeacon& beacon = pending_[i];
    switch (store.Add(beacon.payload, beacon.time, beacon.hash)) {
      case Store::Outcome::New:
        ++distinct_;
        break;
      case Store::Outcome::Known:
        ++duplicates_;
        break;
      case Store::Outcome::Full:
        ++distinct_;
        ++uncounted_;
        break;
    }
  }
  pendingCount_ = 0;
}

void SatnogsCollection::ReadSatnogsSource(const SatnogsSource& source, std::string_view name, const ReadSink& sink,
                                          std::size_t chunkBytes) {
  Buffered in(source, chunkBytes);
  // A byte-order mark may come in pieces; at most its three bytes are gathered.
  std::string head;
  while (head.size() < 3 && in.Fill()) {
    head += in.buffer[in.begin++];
  }
  if (head == "\xEF\xBB\xBF") head.clear();
  // White space before the first character matters to neither format.
  std::size_t first = 0;
  while (first < head.size() && IsWhiteSpace(head[first])) ++first;
  head.erase(0, first);
  if (head.empty()) {
    while (in.Fill() && IsWhiteSpace(in.buffer[in.begin])) ++in.begin;
  }
  // The gathered bytes go back in front of the rest: by a step back when they are the
  // last ones taken from the piece in hand, as they are unless the pieces are tiny.
  if (!head.empty() && in.begin >= head.size()) {
    in.begin -= head.size();
  } else if (!head.empty()) {
    const std::size_t rest = in.end - in.begin;
    const std::size_t room = std::max(in.room, head.size() + rest);
    PageMemory joined(room);
    char* const bytes = static_cast<char*>(joined.data());
    std::memcpy(bytes, head.data(), head.size());
    if (rest > 0) std::memcpy(bytes + head.size(), in.buffer + in.begin, rest);
    in.offset += in.begin - head.size();
    in.memory = std::move(joined);
    in.buffer = bytes;
    in.room = room;
    in.begin = 0;
    in.end = head.size() + rest;
  }
  const bool json = in.Fill() && (in.buffer[in.begin] == '[' || in.buffer[in.begin] == '{');

  AddPending();  // the counts are whole at the end of each file
  const std::string label(name);
  std::string note;  // at most one a file
  if (json) {
    JsonReader reader(*this, sink);
    reader.Read(in);
    skippedObjects_ += reader.skipped;
    if (reader.frames == 0 && (reader.skipped > 0 || !reader.error.empty() || !reader.sawList)) {
      note = "nothing readable";
      if (!reader.error.empty()) {
        note += ": " + reader.error;
      } else if (!reader.sawList) {
        note += ": no list of frames";
      }
    } else if (!reader.error.empty()) {
      note = reader.error + "; what came before it was read";
    }
  } else {
    CsvReader reader(*this, sink);
    reader.Read(in);
    if (reader.frames == 0 && reader.skipped > 0) note = "nothing readable";
  }
  if (note.starts_with("nothing readable")) nothingReadable_.push_back(label);
  if (!note.empty()) notes_.push_back(label + ": " + note);
}

ReadResult SatnogsCollection::ReadSatnogsFile(const std::string& path, const ReadSink& sink) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {ReadStatus::CannotOpen, EISDIR};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {ReadStatus::CannotOpen, errno};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  // Room in the index for as many beacons as the file can hold lines of a beacon's length
  // (within reason), so that it is not built again and again as the file is read.
  const auto fileSize = std::filesystem::file_size(path, ec);
  if (!ec) store_->Reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(fileSize / 64, 4u << 20)) + store_->count);
  // A large file in pieces of one large page, whose memory faults in once. A read error
  // ends the file as its end would.
  const std::size_t piece = !ec && fileSize >= kLargePageBytes ? kLargePageBytes : std::size_t{1} << 18;
  ReadSatnogsSource([file](char* buffer, std::size_t size) { return std::fread(buffer, 1, size, file); }, path,
                    sink, piece);
  return {};
}

void SatnogsCollection::Finish(SharedState& state) {
  AddPending();
  Store& store = *store_;
  const std::size_t room = state.RecordCount < kRecordCapacity ? static_cast<std::size_t>(kRecordCapacity - state.RecordCount) : 0;
  const std::size_t keep = std::min<std::size_t>(room, store.count);
  // The `keep` earliest, by time and then by first appearance, in a heap whose top is
  // the latest of them.
  struct Key {
    SatnogsTime time;
    std::uint32_t entry;
    bool operator<(const Key& other) const { return time != other.time ? time < other.time : entry < other.entry; }
  };
  std::vector<Key> heap;
  heap.reserve(keep);
  for (std::uint32_t i = 0; i < store.count && keep > 0; ++i) {
    const Key key{store.At(i).time, i};
    if (heap.size() < keep) {
      heap.push_back(key);
      std::push_heap(heap.begin(), heap.end());
    } else if (key < heap.front()) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = key;
      std::push_heap(heap.begin(), heap.end());
    }
  }
  std::sort_heap(heap.begin(), heap.end());
  SharedText rxTime;
  SatnogsTime lastTime = std::numeric_limits<SatnogsTime>::max();
  for (const Key& key : heap) {
    if (key.time != lastTime) {  // records of one second share its text
      rxTime = SharedText(SatnogsTimeText(key.time));
      lastTime = key.time;
    }
    AppendBeacon(state, BeaconPayload(store.At(key.entry).payload, kBeaconPayloadSize), rxTime);
  }
  state.DroppedBeacons += static_cast<std::int64_t>(store.count - keep) + uncounted_;
  uncounted_ = 0;
  store_ = std::make_unique<Store>();
}

std::string SatnogsSummary(const SatnogsCollection& collection, bool nameUnreadableFiles) {
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (collection.DuplicatesMerged() > 0) {
    add(Counted(collection.DuplicatesMerged(), "duplicate frame merged", "duplicate frames merged"));
  }
  if (collection.SkippedLines() > 0) {
    add(Counted(collection.SkippedLines(), "unreadable line skipped", "unreadable lines skipped"));
  }
  if (collection.SkippedObjects() > 0) {
    add(Counted(collection.SkippedObjects(), "unreadable object skipped", "unreadable objects skipped"));
  }
  const std::vector<std::string>& nothing = collection.NothingReadable();
  if (nameUnreadableFiles && !nothing.empty()) {
    std::string part = "nothing readable in " + FileName(nothing.front());
    if (nothing.size() > 1) part += " and " + Counted(static_cast<std::int64_t>(nothing.size() - 1), "more file", "more files");
    add(part);
  }
  return text;
}

}  // namespace bt
