#include "core/telemetry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace bt {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void ReplaceDecimalPoint(std::string& text, char decimalSeparator) {
  if (decimalSeparator == '.') return;
  for (char& c : text) {
    if (c == '.') c = decimalSeparator;
  }
}

// Appends a plain decimal text (optional '-', digits, optional '.' and digits) rounded to
// two decimals, half away from zero, as a person rounds the number they read. Works in
// place on a fixed buffer: a CSV of 10000 records formats 90000 numbers.
void AppendRoundedDecimalText(std::string& out, std::string_view text, char decimalSeparator) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t dot = std::min(text.find('.'), text.size());
  const std::string_view intPart = text.substr(0, dot);
  const std::string_view frac = dot < text.size() ? text.substr(dot + 1) : std::string_view{};
  // A carry out of the first digit lands in digits[0].
  char digits[512];
  if (intPart.size() + 3 > sizeof digits) return;  // a double's fixed text is far shorter
  digits[0] = '0';
  std::memcpy(digits + 1, intPart.data(), intPart.size());
  std::size_t n = 1 + intPart.size();
  digits[n++] = frac.size() > 0 ? frac[0] : '0';
  digits[n++] = frac.size() > 1 ? frac[1] : '0';
  if (frac.size() > 2 && frac[2] >= '5') {
    std::size_t i = n;
    while (digits[--i] == '9') digits[i] = '0';
    ++digits[i];
  }
  std::string_view whole(digits, n - 2);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  const bool isZero = std::string_view(digits, n).find_first_not_of('0') == std::string_view::npos;
  if (negative && !isZero) out += '-';
  out += whole;
  out += decimalSeparator;
  out.append(digits + n - 2, 2);
}

}  // namespace

SharedText SharedTextPool::Make(std::string_view text) {
  constexpr std::size_t kBlockBytes = 4096;
  if (text.empty() || text.size() > kBlockBytes / 8) return SharedText(text);
  if (!block_ || kBlockBytes - used_ < text.size()) {
    block_ = std::make_shared_for_overwrite<char[]>(kBlockBytes);
    used_ = 0;
  }
  char* const chars = block_.get() + used_;
  std::memcpy(chars, text.data(), text.size());
  used_ += text.size();
  // Shares the block's ownership, points at the text's characters.
  return SharedText(std::shared_ptr<char[]>(block_, chars), text.size());
}

SharedTextBuilder::~SharedTextBuilder() { std::free(chars_); }

void SharedTextBuilder::Append(std::string_view text) {
  if (text.empty()) return;
  if (capacity_ - size_ < text.size()) {
    // Half as much again: few reallocations, and the room not yet written is never touched.
    const std::size_t wanted = std::max({size_ + text.size(), capacity_ + capacity_ / 2, std::size_t{256}});
    char* const grown = static_cast<char*>(std::realloc(chars_, wanted));
    if (grown == nullptr) throw std::bad_alloc();
    chars_ = grown;
    capacity_ = wanted;
  }
  std::memcpy(chars_ + size_, text.data(), text.size());
  size_ += text.size();
}

SharedText SharedTextBuilder::Take() {
  if (size_ == 0) return {};
  if (size_ < capacity_) {
    // Gives the spare room back; a failed shrink keeps the larger block.
    if (char* const shrunk = static_cast<char*>(std::realloc(chars_, size_)); shrunk != nullptr) chars_ = shrunk;
  }
  char* const chars = std::exchange(chars_, nullptr);
  const std::size_t size = std::exchange(size_, 0);
  capacity_ = 0;
  // Should the count's allocation fail, shared_ptr frees the characters before it throws.
  return SharedText(std::shared_ptr<char[]>(chars, [](char* p) { std::free(p); }), size);
}

void AppendShortestNumber(std::string& out, double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error == std::errc()) out.append(text, end);
}

std::string ShortestNumberText(double value) {
  std::string text;
  AppendShortestNumber(text, value);
  return text;
}

std::string HexByte(std::uint8_t value) {
  std::string out;
  AppendHexByte(out, value);
  return out;
}

void AppendHexByte(std::string& out, std::uint8_t value) {
  out += kHexDigits[value >> 4];
  out += kHexDigits[value & 0x0F];
}

std::string FormatHexFlags(double value) {
  auto whole = static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(value)));
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, whole, 16);
  std::string out = "0x";
  for (const char* p = buffer; p != result.ptr; ++p) {
    out += static_cast<char>(*p >= 'a' ? *p - 'a' + 'A' : *p);
  }
  return out;
}

std::string FormatFixed2(double value, char decimalSeparator) {
  std::string out;
  AppendFixed2(out, value, decimalSeparator);
  return out;
}

void AppendFixed2(std::string& out, double value, char decimalSeparator) {
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "NaN" : (value < 0 ? "-Inf" : "Inf");
    return;
  }
  // The shortest text that reads back as the value is what the number "is" to a reader;
  // rounding that text avoids 2.675 turning into 2.67 through its binary neighbour.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  AppendRoundedDecimalText(out, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)),
                           decimalSeparator);
}

std::string FormatWhole(double value) {
  return std::to_string(std::llround(value));
}

std::string FormatDisplay(int channel, double value, char decimalSeparator) {
  switch (ChannelTable[static_cast<std::size_t>(channel)].format) {
    case DisplayFormat::Hex:
      return FormatHexFlags(value);
    case DisplayFormat::Fixed2:
      return FormatFixed2(value, decimalSeparator);
    case DisplayFormat::Whole:
      break;
  }
  return FormatWhole(value);
}

std::string FormatGeneral(double value, char decimalSeparator) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  std::string out(buffer, result.ptr);
  if (out == "-0") out.erase(0, 1);  // no minus on zero
  ReplaceDecimalPoint(out, decimalSeparator);
  return out;
}

std::string BitString(std::uint8_t value) {
  std::string bits;
  for (unsigned mask = 128; mask != 0; mask >>= 1) bits += (value & mask) ? '1' : '0';
  return bits;
}

std::string_view ModeText(std::uint8_t flags) {
  static constexpr std::string_view kModes[] = {"CRITICAL", "SAFE MODE", "NORMAL MODE", "FULL MODE"};
  return kModes[flags >> 6];
}

std::array<bool, 6> RailStates(std::uint8_t flags) {
  std::array<bool, 6> rails{};
  for (int k = 0; k < 6; ++k) rails[static_cast<std::size_t>(k)] = (flags >> (5 - k)) & 1;
  return rails;
}

std::string_view SatelliteName(std::string_view callsign) {
  if (callsign == "VZ4QLP") return "VALMORA-5";
  if (callsign == "VZ8HRW") return "TESK-RN4";
  return {};
}

std::string SatelliteCaption(std::string_view callsign) {
  const std::string_view name = SatelliteName(callsign);
  if (name.empty()) return {};
  return std::string(callsign) + " (" + std::string(name) + ")";
}

std::string SatelliteCaptionOrCallsign(std::string_view callsign) {
  std::string caption = SatelliteCaption(callsign);
  return caption.empty() ? std::string(callsign) : caption;
}

std::string_view TimeOfDay(std::string_view rxTime) {
  if (rxTime.size() < 12) return {};
  return rxTime.substr(11, 8);
}

int ChartLabelStep(int recordCount) {
  int quotient = recordCount / 50;
  int remainder = recordCount % 50;
  if (remainder > 25 || (remainder == 25 && quotient % 2 == 1)) ++quotient;
  return quotient;
}

}  // namespace bt
