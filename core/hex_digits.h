// The value of each hexadecimal digit, as the readers of hex text look it up per character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bt {

// What every character other than a hexadecimal digit maps to; its high bits are set,
// which no digit's value has, so a run of lookups can be checked with one OR.
inline constexpr std::uint8_t kNotHex = 0xFF;

inline constexpr std::array<std::uint8_t, 256> kHexDigitValue = [] {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return table;
}();

}  // namespace bt
