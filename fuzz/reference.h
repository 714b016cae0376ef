// Plain reference versions of what the fuzz targets check the real code against, written
// for clarity rather than speed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ref {

inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0x"/"0X"/"&h"/"&H" prefix, then hex digits up to the first other character; 0 when
// there are none or the number is larger than a signed 32-bit integer holds.
inline std::int32_t ParseHex(std::string_view text) {
  if (text.size() >= 2) {
    const char a = text[0];
    const char b = static_cast<char>(text[1] == 'x' ? 'X' : text[1] == 'h' ? 'H' : text[1]);
    if ((a == '0' && b == 'X') || (a == '&' && b == 'H')) text.remove_prefix(2);
  }
  std::size_t n = 0;
  while (n < text.size() && HexDigit(text[n]) >= 0) ++n;
  std::string_view digits = text.substr(0, n);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 8) return 0;
  std::uint64_t value = 0;
  for (char c : digits) value = value * 16 + static_cast<std::uint64_t>(HexDigit(c));
  return value > 0x7FFFFFFFu ? 0 : static_cast<std::int32_t>(value);
}

}  // namespace ref
