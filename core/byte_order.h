// Eight bytes looked at together as one number, the first byte in the lowest bits, on a
// machine of either byte order: the word-at-a-time scans of the readers then take one
// path everywhere, and every build compiles and tests it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace bt::byte_order {

constexpr std::uint64_t Swap64(std::uint64_t v) {
#if defined(__cpp_lib_byteswap)
  return std::byteswap(v);
#else
  return __builtin_bswap64(v);
#endif
}

// The number whose memory holds v's bytes, lowest first: v itself on a little-endian
// machine.
constexpr std::uint64_t Little64(std::uint64_t v) { return std::endian::native == std::endian::big ? Swap64(v) : v; }

inline std::uint64_t LoadLittle64(const void* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return Little64(v);
}

inline void StoreLittle64(void* p, std::uint64_t v) {
  v = Little64(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace bt::byte_order
