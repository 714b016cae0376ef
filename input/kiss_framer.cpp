#include "input/kiss_framer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/byte_order.h"
#include "input/kiss_framer_inline.h"

namespace bt {
namespace kiss {

std::size_t Unstuff(std::span<const std::uint8_t> raw, std::uint8_t* out, bool& escape) {
  const std::uint8_t* p = raw.data();
  const std::uint8_t* const end = p + raw.size();
  std::uint8_t* o = out;
  for (;;) {
    if (escape) {  // the byte after a FESC
      if (p == end) break;
      escape = false;
      if (*p == kTfend || *p == kTfesc) {
        *o++ = *p++ == kTfend ? kFend : kFesc;
        continue;
      }
      *o++ = kFesc;  // no pair: the FESC stays, the byte after it is looked at on its own
    }
    // Copies up to the next FESC. Sixteen bytes go at a time: out stays at most one byte
    // ahead of the bytes read, so a store never passes the room out has.
#if defined(__SSE2__) && !defined(BT_NO_SIMD)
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
    escape = true;
    ++p;
  }
  return static_cast<std::size_t>(o - out);
}

// Most frames hold few '1's, so only those are looked at, eight bytes at a time.
bool Holds201(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) return false;
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  const auto matchAt = [begin](const std::uint8_t* one) {
    return one - begin >= 2 && one[-1] == '0' && one[-2] == '2';
  };
  const std::uint8_t* p = begin;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  for (; end - p >= 8; p += 8) {
    const std::uint64_t x = byte_order::LoadLittle64(p) ^ 0x3131313131313131u;  // a '1' becomes a zero byte
    std::uint64_t ones = ~(((x & kLow7) + kLow7) | x | kLow7);  // exactly the zero bytes
    for (; ones != 0; ones &= ones - 1) {
      if (matchAt(p + (std::countr_zero(ones) >> 3))) return true;
    }
  }
  for (; p < end; ++p) {
    if (*p == '1' && matchAt(p)) return true;
  }
  return false;
}

namespace {

// The frame in progress takes n > 0 unstuffed bytes, with its last two bytes before them
// at bytes[-2] and bytes[-1]: what fits goes to the head, the rest is only counted, and a
// "201" is looked for in them together with the two bytes before, where it may begin.
void Take(KissFramer& f, const std::uint8_t* bytes, std::size_t n) {
  if (f.length < kKissHeadBytes) {
    const auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(n, kKissHeadBytes - f.length));
    std::memcpy(f.head.data() + f.length, bytes, fits);
  }
  f.holds201 = f.holds201 || Holds201(std::span(bytes - 2, n + 2));
  f.length += n;
  const std::uint8_t* const end = bytes + n;
  f.last = {end[-2], end[-1]};
}

}  // namespace

void AddRaw(KissFramer& f, std::span<const std::uint8_t> raw) {
  // Unstuffed a piece at a time into a buffer behind the frame's last two bytes.
  constexpr std::size_t kPiece = 4096;
  std::array<std::uint8_t, 2 + kPiece + 1> buffer;
  std::uint8_t* const out = buffer.data() + 2;
  while (!raw.empty()) {
    const std::span<const std::uint8_t> piece = raw.first(std::min(raw.size(), kPiece));
    raw = raw.subspan(piece.size());
    buffer[0] = f.last[0];
    buffer[1] = f.last[1];
    if (const std::size_t n = Unstuff(piece, out, f.escapePending); n != 0) Take(f, out, n);
  }
}

void CloseRaw(KissFramer& f) {
  std::array<std::uint8_t, 3> buffer{f.last[0], f.last[1], 0};
  if (const std::size_t n = UnstuffEnd(f.escapePending, buffer.data() + 2); n != 0) Take(f, buffer.data() + 2, n);
}

}  // namespace kiss

void FeedKissFrames(KissFramer& framer, std::span<const std::uint8_t> bytes, const KissFrameHandler& onFrame) {
  kiss::FeedFrames(framer, bytes, onFrame);
}

void FinishKissFrames(KissFramer& framer, const KissFrameHandler& onFrame) { kiss::FinishFrames(framer, onFrame); }

void ReferenceKissFramer::Feed(std::span<const std::uint8_t> bytes, const KissFrameHandler& onFrame) {
  for (const std::uint8_t b : bytes) {
    if (b == kFend) {  // ends the frame in progress and begins the next
      EndFrame(onFrame);
      started = true;
    } else if (started) {  // bytes before the first FEND are ignored
      raw.push_back(b);
    }
  }
}

void ReferenceKissFramer::Finish(const KissFrameHandler& onFrame) {
  EndFrame(onFrame);  // the bytes after the last FEND
  started = false;
}

void ReferenceKissFramer::EndFrame(const KissFrameHandler& onFrame) {
  frame_.resize(raw.size());
  frame_.resize(kiss::UnstuffFrame(raw, frame_.data()));
  raw.clear();
  kiss::HandOn(onFrame, frame_.size(), frame_.data(), kiss::Holds201(frame_));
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
