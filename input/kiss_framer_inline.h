// The KISS framer's parts: the framing rules as functions that ReferenceKissFramer and the
// fast framer share, and the fast framer itself as templates, so that the file reader's
// frame handler is inlined into its loops. For kiss_framer.cpp and kiss_reader.cpp only;
// everyone else uses input/kiss_framer.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__) && !defined(BT_NO_SIMD)
#include <emmintrin.h>
#endif

#include "input/kiss_framer.h"

namespace bt::kiss {

// ---- The rules -------------------------------------------------------------------------

// Undoes the byte stuffing of raw into out, left to right: FESC TFEND is a FEND, FESC
// TFESC a FESC, and the pass goes on after the pair; any other byte, a FESC without such a
// partner included, is taken over as it is. The pass can go on over several calls: a FESC
// standing last is held in escape, to be resolved by the first byte of the next call or
// taken over by UnstuffEnd. out has room for raw.size() bytes, one more when escape is set
// on entry. Returns the bytes written.
std::size_t Unstuff(std::span<const std::uint8_t> raw, std::uint8_t* out, bool& escape);

// Ends an unstuffing pass: a FESC held in escape stood last and is taken over as it is.
inline std::size_t UnstuffEnd(bool& escape, std::uint8_t* out) {
  if (!escape) return 0;
  escape = false;
  *out = kFesc;
  return 1;
}

// Unstuffs one whole frame's raw bytes (no FEND among them) into out, with room for as
// many. Returns the frame's length.
inline std::size_t UnstuffFrame(std::span<const std::uint8_t> raw, std::uint8_t* out) {
  bool escape = false;
  const std::size_t n = Unstuff(raw, out, escape);
  return n + UnstuffEnd(escape, out + n);
}

// Whether "201" stands in bytes: the mark of a frame that carries a reception time.
// ScanBlock's ends201 is the same test as bit masks over 64 bytes, for the block path.
// Unstuffing neither makes nor breaks a "201" (the only bytes it makes or drops are C0,
// DB, DC and DD), so stuffed and unstuffed bytes give the same answer.
bool Holds201(std::span<const std::uint8_t> bytes);

// Hands on a frame that a FEND or the end of the stream closed: length unstuffed bytes,
// the first at head. Nothing between two FENDs makes no frame. Inlined, as the handler is,
// into the loops that find the frames.
template <class Handler>
[[gnu::always_inline]] inline void HandOn(Handler& onFrame, std::uint64_t length, const std::uint8_t* head,
                                          bool holds201) {
  if (length == 0) return;
  onFrame(KissFrame{length, std::span(head, static_cast<std::size_t>(std::min<std::uint64_t>(length, kKissHeadBytes))),
                    holds201});
}

// ---- The byte path: any frame, in any pieces, within the framer's bounded memory -------

// Adds raw bytes (no FEND among them) to the frame in progress.
void AddRaw(KissFramer& f, std::span<const std::uint8_t> raw);
// Takes over a FESC that stood last in the frame in progress.
void CloseRaw(KissFramer& f);

inline const std::uint8_t* FindFend(const std::uint8_t* p, const std::uint8_t* end) {
  const void* fend = std::memchr(p, kFend, static_cast<std::size_t>(end - p));
  return fend != nullptr ? static_cast<const std::uint8_t*>(fend) : end;
}

template <class Handler>
void EndFrame(KissFramer& f, Handler& onFrame) {
  CloseRaw(f);
  HandOn(onFrame, f.length, f.head.data(), f.holds201);
  f.length = 0;
  f.holds201 = false;
  f.last = {};
}

// ---- The block path: whole frames of a feed, 64 bytes looked at a time -----------------

// Bits of the 64 bytes at a block's start, bit i for byte i: the FENDs, the FESCs, and
// the ends of "201" (the '1's after "20"; Holds201 over bytes is the same test).
struct ByteBlock {
  std::uint64_t fends = 0;
  std::uint64_t fescs = 0;
  std::uint64_t ends201 = 0;
};

// The block at p, whose two bytes before are read too (for a "201" that ends at p or p + 1).
inline ByteBlock ScanBlock(const std::uint8_t* p) {
  ByteBlock block;
#if defined(__SSE2__) && !defined(BT_NO_SIMD)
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

// Hands on every whole frame that starts at p (right after a FEND) and ends in the feed.
// A frame with escapes is unstuffed into the framer's head, which no frame in progress
// holds here; the raw bytes tell whether it holds "201" (see Holds201). Returns where the
// byte path takes over: the start of a frame that the block scan cannot end (it runs into
// the feed's last bytes), or of a long one with escapes, or p itself when it stands at the
// feed's first two bytes (the scan reads two bytes before p, which is right after a FEND
// otherwise).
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
    const auto n = static_cast<std::size_t>(stop - start);
    if (!escaped) {
      HandOn(onFrame, n, start, holds201);
    } else {
      if (n > kKissHeadBytes) return start;
      HandOn(onFrame, UnstuffFrame(std::span(start, n), f.head.data()), f.head.data(), holds201);
    }
    holds201 = false;
    escaped = false;
    start = stop + 1;
  }
}

// ---- The framer: the block path at each frame's start, the byte path for the rest ------

template <class Handler>
void FeedFrames(KissFramer& f, std::span<const std::uint8_t> bytes, Handler& onFrame) {
  if (bytes.empty()) return;
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  if (!f.started) {  // bytes before the first FEND are ignored
    p = FindFend(p, end);
    if (p == end) return;
    f.started = true;
    ++p;
  }
  while (p < end) {
    if (f.length == 0 && !f.escapePending) p = WholeFrames(f, bytes.data(), p, end, onFrame);
    const std::uint8_t* const fend = FindFend(p, end);
    AddRaw(f, std::span(p, fend));
    if (fend == end) break;
    EndFrame(f, onFrame);
    p = fend + 1;
  }
}

template <class Handler>
void FinishFrames(KissFramer& f, Handler& onFrame) {
  if (f.started) EndFrame(f, onFrame);  // the bytes after the last FEND
  f.started = false;
}

}  // namespace bt::kiss
