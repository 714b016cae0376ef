// Compares ParseHexText with a reference that counts significant digits instead of
// watching for overflow.
#include <cstdint>
#include <string_view>

#include "input/hexdump_reader.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::int32_t value = bt::ParseHexText(text);
  ref::Require(value == ref::ParseHex(text), "ParseHexText matches the reference");
  ref::Require(value >= 0, "a hexadecimal text never reads as negative");
  return 0;
}
