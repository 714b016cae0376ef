#include "input/kiss_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/decoder.h"
#include "input/log_file.h"

namespace bt {
namespace {

// The 19 bytes at text read "YYYY-MM-DD HH:MM:SS".
bool IsDateTimeText(const std::uint8_t* text) {
  if constexpr (std::endian::native == std::endian::little) {
    // Three overlapping eight-byte words: bytes 0..7, 8..15 and 11..18. In each, a digit's
    // byte has 3 as its high nibble and stays below 0x40 plus 6; a separator's is itself.
    struct WordTest {
      std::uint64_t mask = 0, want = 0, add = 0, addMask = 0;
    };
    static constexpr std::array<std::size_t, 3> kAt = {0, 8, 11};
    static constexpr auto kTests = [] {
      constexpr std::string_view kForm = "dddd-dd-dd dd:dd:dd";
      std::array<WordTest, 3> tests{};
      for (std::size_t w = 0; w < 3; ++w) {
        for (std::size_t b = 0; b < 8; ++b) {
          const char c = kForm[kAt[w] + b];
          const auto shift = static_cast<unsigned>(8 * b);
          const bool digit = c == 'd';
          tests[w].mask |= std::uint64_t{digit ? 0xF0u : 0xFFu} << shift;
          tests[w].want |= std::uint64_t{digit ? 0x30u : static_cast<unsigned char>(c)} << shift;
          tests[w].add |= std::uint64_t{digit ? 0x06u : 0u} << shift;
          tests[w].addMask |= std::uint64_t{digit ? 0xF0u : 0u} << shift;
        }
      }
      return tests;
    }();
    bool ok = true;
    for (std::size_t w = 0; w < 3; ++w) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + kAt[w], sizeof word);
      const WordTest& t = kTests[w];
      // Once the high nibbles are right, adding 6 carries out of no byte.
      ok = ok && (word & t.mask) == t.want && ((word + t.add) & t.addMask) == (t.want & t.addMask);
    }
    return ok;
  } else {
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
    static constexpr std::size_t kDigitsAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
    for (std::size_t i : kDigitsAt) {
      if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
  }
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
// written by common ground-station tools before each received frame. False for a count
// past the year 9999: its text would outgrow the 19 characters every KISS time has, and
// the chart reads the time of day at fixed places.
bool TimestampText(const std::uint8_t* ms8, FrameTime& time) {
  std::uint64_t ms = 0;
  for (int i = 0; i < 8; ++i) ms = (ms << 8) | ms8[i];
  const std::uint64_t seconds = ms / 1000;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(static_cast<std::int64_t>(seconds / 86400), year, month, day);
  if (year > 9999) return false;
  const auto sod = static_cast<unsigned>(seconds % 86400);
  char* out = time.text.data();
  const auto put = [&out](unsigned value, int digits, char after) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    out += digits;
    if (after != '\0') *out++ = after;
  };
  put(static_cast<unsigned>(year), 4, '-');
  put(month, 2, '-');
  put(day, 2, ' ');
  put(sod / 3600, 2, ':');
  put(sod / 60 % 60, 2, ':');
  put(sod % 60, 2, '\0');
  time.size = 19;
  return true;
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

// Whether "201" stands in bytes. Most frames hold few '1's, so only those are looked at;
// eight bytes are tested at a time for them in place of a library call per frame.
bool Holds201(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) return false;
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  const auto matchAt = [begin](const std::uint8_t* one) { return one - begin >= 2 && one[-1] == '0' && one[-2] == '2'; };
  const std::uint8_t* p = begin;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    for (; end - p >= 8; p += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t x = word ^ 0x3131313131313131u;  // a '1' becomes a zero byte
      std::uint64_t ones = ~(((x & kLow7) + kLow7) | x | kLow7);  // exactly the zero bytes
      for (; ones != 0; ones &= ones - 1) {
        if (matchAt(p + (std::countr_zero(ones) >> 3))) return true;
      }
    }
  }
  for (; p < end; ++p) {
    if (*p == '1' && matchAt(p)) return true;
  }
  return false;
}

// Bytes past the head are only looked at for "201", with the two bytes before them.
void PastHead(KissFramer& f, const std::uint8_t* bytes, std::size_t n) {
  if (f.length <= kKissHeadBytes) {  // the first bytes past the head
    f.prev2 = f.head[kKissHeadBytes - 2];
    f.prev1 = f.head[kKissHeadBytes - 1];
  }
  if (!f.holds201BeyondHead) {
    f.holds201BeyondHead = (f.prev2 == '2' && f.prev1 == '0' && bytes[0] == '1') ||
                           (n >= 2 && f.prev1 == '2' && bytes[0] == '0' && bytes[1] == '1') ||
                           std::string_view(reinterpret_cast<const char*>(bytes), n).find("201") !=
                               std::string_view::npos;
  }
  f.prev2 = n >= 2 ? bytes[n - 2] : f.prev1;
  f.prev1 = bytes[n - 1];
}

// Adds n unstuffed bytes to the frame in progress: what fits goes to the head.
void EmitBytes(KissFramer& f, const std::uint8_t* bytes, std::size_t n) {
  const std::uint64_t index = f.length;
  std::size_t taken = 0;
  if (index < kKissHeadBytes) {
    taken = static_cast<std::size_t>(std::min<std::uint64_t>(n, kKissHeadBytes - index));
    CopyShort(f.head.data() + index, bytes, taken);
    f.length = index + taken;
  }
  if (taken < n) {
    PastHead(f, bytes + taken, n - taken);
    f.length += n - taken;
  }
}

void EmitByte(KissFramer& f, std::uint8_t b) { EmitBytes(f, &b, 1); }

// The first FEND or FESC in [p, end), or end. Frames are short, so eight bytes are tested
// at a time in place of library calls per frame.
const std::uint8_t* FindFendOrFesc(const std::uint8_t* p, const std::uint8_t* const end) {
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
      if (stops != 0) return p + (std::countr_zero(stops) >> 3);
      p += 8;
    }
  }
  while (p < end && *p != kFend && *p != kFesc) ++p;
  return p;
}

template <class Handler>
void EndFrame(KissFramer& f, Handler& onFrame) {
  if (f.escapePending) {  // a FESC standing last in its frame is taken over as it is
    f.escapePending = false;
    EmitByte(f, kFesc);
  }
  if (f.length == 0) return;  // between two FENDs: no frame
  const std::span<const std::uint8_t> head(f.head.data(),
                                           static_cast<std::size_t>(std::min<std::uint64_t>(f.length, kKissHeadBytes)));
  onFrame(KissFrame{f.length, head, f.holds201BeyondHead || Holds201(head)});
  f.length = 0;
  f.holds201BeyondHead = false;
  f.prev1 = f.prev2 = 0;
}

// Bits of the 64 bytes at a block's start, bit i for byte i: the FENDs, the FESCs, and
// the ends of "201" (the '1's after "20").
struct ByteBlock {
  std::uint64_t fends = 0;
  std::uint64_t fescs = 0;
  std::uint64_t ends201 = 0;
};

// The block at p, whose two bytes before are read too (for a "201" that ends at p or p + 1).
inline ByteBlock ScanBlock(const std::uint8_t* p) {
  ByteBlock block;
#if defined(__SSE2__)
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const auto is = [](__m128i v, std::uint8_t c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c))); };
  const auto bits = [](__m128i marks) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(marks))};
  };
  for (int k = 0; k < 4; ++k) {
    const std::uint8_t* const at = p + 16 * k;
    const __m128i v = load(at);
    const __m128i ends201 = _mm_and_si128(_mm_and_si128(is(v, '1'), is(load(at - 1), '0')), is(load(at - 2), '2'));
    block.fends |= bits(is(v, kFend)) << (16 * k);
    block.fescs |= bits(is(v, kFesc)) << (16 * k);
    block.ends201 |= bits(ends201) << (16 * k);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == kFend) block.fends |= bit;
    if (p[i] == kFesc) block.fescs |= bit;
    if (p[i] == '1' && p[i - 1] == '0' && p[i - 2] == '2') block.ends201 |= bit;
  }
#endif
  return block;
}

// Undoes the byte stuffing of a whole frame's n bytes into out (room for n): FESC TFEND is
// a FEND, FESC TFESC a FESC, and any other FESC stays as it is. Returns the frame's length.
std::size_t Unstuff(const std::uint8_t* raw, std::size_t n, std::uint8_t* out) {
  const std::uint8_t* p = raw;
  const std::uint8_t* const end = raw + n;
  std::uint8_t* o = out;
  while (p < end) {
    // Copies up to the next FESC. Sixteen bytes go at a time: out stays behind the bytes
    // read, so a store never passes out + n.
#if defined(__SSE2__)
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(kFesc));
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      const auto escapes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, fesc)));
      if (escapes != 0) {
        const int k = std::countr_zero(escapes);
        p += k;
        o += k;
        break;
      }
      p += 16;
      o += 16;
    }
#endif
    while (p < end && *p != kFesc) *o++ = *p++;
    if (p == end) break;
    if (end - p >= 2 && (p[1] == kTfend || p[1] == kTfesc)) {
      *o++ = p[1] == kTfend ? kFend : kFesc;
      p += 2;
    } else {
      *o++ = kFesc;
      ++p;
    }
  }
  return static_cast<std::size_t>(o - out);
}

// The fast path of a stream of short frames: hands on every whole frame that starts at p
// (right after a FEND) and ends in the feed, 64 bytes looked at a time. A frame with
// escapes is unstuffed into the framer's head, which no frame in progress holds here.
// Unstuffing leaves a "201" as it was (the bytes it makes are none of '2', '0', '1'), so
// the raw bytes tell. Returns where the byte path takes over: the start of a frame that
// the block scan cannot end (it runs into the feed's last bytes), or of a long one with
// escapes, or p itself when it stands at the feed's first two bytes (the scan reads two
// bytes before p, which is right after a FEND otherwise).
template <class Handler>
const std::uint8_t* WholeFrames(KissFramer& f, const std::uint8_t* const feed, const std::uint8_t* p,
                                const std::uint8_t* const end, Handler& onFrame) {
  if (end - p < 64 || p - feed < 2) return p;
  const std::uint8_t* base = p;
  // Bits are cleared as their frames are handed on, so the lowest FEND bit always ends
  // the frame being looked for.
  ByteBlock block = ScanBlock(base);
  const std::uint8_t* start = p;  // of the frame being looked for
  bool holds201 = false;          // in the frame's bytes of earlier blocks
  bool escaped = false;           // a FESC stands there
  for (;;) {
    if (block.fends == 0) {  // the frame goes on into the next block, or the block is used up
      holds201 = holds201 || block.ends201 != 0;
      escaped = escaped || block.fescs != 0;
      base += 64;
      if (end - base < 64) return start;
      block = ScanBlock(base);
      continue;
    }
    const int at = std::countr_zero(block.fends);
    const std::uint64_t beforeStop = (std::uint64_t{1} << at) - 1;
    // The three bytes of a "201" are no FEND, so one that ends in the frame is all in it:
    // the bytes before the frame end with a FEND.
    holds201 = holds201 || (block.ends201 & beforeStop) != 0;
    escaped = escaped || (block.fescs & beforeStop) != 0;
    const std::uint64_t after = ~(beforeStop << 1 | 1);
    block.fends &= after;
    block.fescs &= after;
    block.ends201 &= after;
    const std::uint8_t* const stop = base + at;
    if (stop != start) {  // more FENDs right after, as between two frames, make no frame
      const auto n = static_cast<std::size_t>(stop - start);
      if (!escaped) {
        onFrame(KissFrame{n, std::span(start, std::min(n, kKissHeadBytes)), holds201});
      } else {
        if (n > kKissHeadBytes) return start;
        const std::size_t length = Unstuff(start, n, f.head.data());
        onFrame(KissFrame{length, std::span(f.head.data(), length), holds201});
      }
    }
    holds201 = false;
    escaped = false;
    start = stop + 1;
  }
}

template <class Handler>
void FeedFrames(KissFramer& f, std::span<const std::uint8_t> bytes, Handler& onFrame) {
  if (bytes.empty()) return;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  if (!f.started) {  // bytes before the first FEND are no frame
    const void* fend = std::memchr(p, kFend, static_cast<std::size_t>(end - p));
    if (fend == nullptr) return;
    f.started = true;
    p = static_cast<const std::uint8_t*>(fend) + 1;
  }
  while (p < end) {
    if (f.escapePending) {
      const std::uint8_t b = *p;
      if (b == kFend) {  // EndFrame takes the FESC over as it is
        EndFrame(f, onFrame);
        ++p;
        continue;
      }
      f.escapePending = false;
      if (b == kTfend || b == kTfesc) {
        EmitByte(f, b == kTfend ? kFend : kFesc);
        ++p;
        continue;
      }
      EmitByte(f, kFesc);  // not a pair: the FESC stays, b is looked at on its own
      if (b == kFesc) {
        f.escapePending = true;
        ++p;
        continue;
      }
    }
    if (f.length == 0) {
      p = WholeFrames(f, bytes.data(), p, end, onFrame);
      if (p == end) break;
    }
    const std::uint8_t* const stop = FindFendOrFesc(p, end);
    if (f.length == 0 && stop != end && *stop == kFend) {
      // A whole frame without escapes near the feed's end, handed on where it is.
      if (stop != p) {
        const auto n = static_cast<std::size_t>(stop - p);
        const std::span<const std::uint8_t> frame(p, n);
        onFrame(KissFrame{n, frame.first(std::min(n, kKissHeadBytes)), Holds201(frame)});
      }
      p = stop + 1;
      continue;
    }
    if (stop != p) EmitBytes(f, p, static_cast<std::size_t>(stop - p));
    if (stop == end) break;
    p = stop + 1;
    if (*stop == kFesc) {
      f.escapePending = true;
      continue;
    }
    if (f.length != 0) EndFrame(f, onFrame);
  }
}

template <class Handler>
void FinishFrames(KissFramer& f, Handler& onFrame) {
  if (f.started) EndFrame(f, onFrame);
  f.started = false;
  f.escapePending = false;
  f.length = 0;
  f.holds201BeyondHead = false;
  f.prev1 = f.prev2 = 0;
}

inline bool CarriedTime(const KissFrame& frame, FrameTime& time) {
  const std::uint8_t* const head = frame.head.data();
  if (frame.length == 9 && head[0] == 0x09 && TimestampText(head + 1, time)) return true;
  if (!frame.holds201 && !(frame.length >= 20 && IsDateTimeText(head + 1))) return false;
  if (frame.length >= 20) {  // the usual case, copied by fixed-size moves
    std::memcpy(time.text.data(), head + 1, 19);
    time.size = 19;
  } else {
    time.size = static_cast<std::uint8_t>(frame.length - 1);
    std::memcpy(time.text.data(), head + 1, time.size);
  }
  return true;
}

// What a file does with each frame: the frame state it carries, the frame log and the
// beacons.
class FileFrames {
 public:
  FileFrames(RecordStore& store, ReadCarry& carry, const ReadSink& sink) : store_(store), carry_(carry), sink_(sink) {}
  ~FileFrames() {
    TakePendingTime();
    // FrameHexText is the last frame's: taken from its log line once, at the end.
    if (!line_.empty()) carry_.FrameHexText.assign(line_, hexStart_, line_.size() - hexStart_ - 2);
  }
  FileFrames(const FileFrames&) = delete;
  FileFrames& operator=(const FileFrames&) = delete;

  [[gnu::always_inline]] void operator()(const KissFrame& frame) {
    carry_.FrameLength = static_cast<std::int16_t>(frame.length > 32767 ? 32767 : frame.length);
    // Bytes past this frame's end keep what earlier frames and files put there.
    const std::size_t data = std::min<std::size_t>(frame.head.size() - 1, kFrameBufferSize);
    CopyShort(carry_.FrameBuffer.data(), frame.head.data() + 1, data);
    timePending_ |= CarriedTime(frame, pendingTime_);
    if (sink_.frameLog) {
      hexStart_ = FrameLogLine(line_, frame);
      sink_.frameLog(line_);
    }
    if (frame.length == 24) {
      // A beacon that finds the store full is only counted: its time need not be stored.
      if (!store_.Full()) TakePendingTime();
      store_.Append(BeaconPayload(frame.head.data() + 1, kBeaconPayloadSize), carry_.LastRxTime);
    }
  }

 private:
  // LastRxTime becomes a stored text only when a record takes it or the feed ends: in a
  // log of time frames and beacons most times are replaced before any record takes them.
  void TakePendingTime() {
    if (!timePending_) return;
    carry_.LastRxTime = times_.Make(pendingTime_.view());
    timePending_ = false;
  }

  RecordStore& store_;
  ReadCarry& carry_;
  const ReadSink& sink_;
  SharedTextPool times_;
  FrameTime pendingTime_;
  bool timePending_ = false;
  std::string line_;  // the last frame's log line, kept so that a line costs no allocation
  std::size_t hexStart_ = 0;  // where the hex text starts in line_
};

}  // namespace

void FeedKissFrames(KissFramer& framer, std::span<const std::uint8_t> bytes, const KissFrameHandler& onFrame) {
  FeedFrames(framer, bytes, onFrame);
}

void FinishKissFrames(KissFramer& framer, const KissFrameHandler& onFrame) { FinishFrames(framer, onFrame); }

bool FrameReceptionTime(const KissFrame& frame, FrameTime& time) { return CarriedTime(frame, time); }

std::size_t FrameLogLine(std::string& line, const KissFrame& frame, std::string_view note) {
  // One resize for the length, " | " and the hex digits, written in place.
  const std::size_t n = std::min(frame.head.size() - 1, kMaxHexBytes);
  line.resize(24 + 3 + 2 * n);
  char* const lengthEnd = std::to_chars(line.data(), line.data() + 24, frame.length).ptr;
  std::memcpy(lengthEnd, " | ", 3);
  char* const hex = lengthEnd + 3;
  WriteHex(frame.head.data() + 1, n, hex);
  const auto hexStart = static_cast<std::size_t>(hex - line.data());
  line.resize(hexStart + 2 * n);
  if (frame.length - 1 > kMaxHexBytes) line += "...";
  if (!note.empty()) line += note;
  line += "\r\n";
  return hexStart;
}

void FeedKissBytes(KissFramer& framer, std::span<const std::uint8_t> bytes, RecordStore& store, ReadCarry& carry,
                   const ReadSink& sink) {
  FileFrames frames(store, carry, sink);
  FeedFrames(framer, bytes, frames);
}

void FinishKissBytes(KissFramer& framer, RecordStore& store, ReadCarry& carry, const ReadSink& sink) {
  FileFrames frames(store, carry, sink);
  FinishFrames(framer, frames);
}

ReadResult ReadKissLog(RecordStore& store, ReadCarry& carry, const std::string& path, const ReadSink& sink) {
  LogFile file;
  if (const ReadResult opened = file.Open(path); !opened) return opened;

  KissFramer framer;
  FileFrames frames(store, carry, sink);  // one for the file: its reception times share blocks
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    std::size_t n = 0;
    const ReadResult piece = file.Read(std::span(reinterpret_cast<char*>(chunk.data()), chunk.size()), n, sink);
    // A failed or stopped read ends the file there: the frames before it stay, the frame
    // it cut off is not made up.
    if (!piece) return piece;
    if (n == 0) break;
    FeedFrames(framer, std::span(chunk.data(), n), frames);
  }
  FinishFrames(framer, frames);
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
