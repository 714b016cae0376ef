#include "core/telemetry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace bt {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void ReplaceDecimalPoint(std::string& text, char decimalSeparator) {
  if (decimalSeparator == '.') return;
  for (char& c : text) {
    if (c == '.') c = decimalSeparator;
  }
}

// Rounds a plain decimal text (optional '-', digits, optional '.' and digits) to two
// decimals, half away from zero, as a person rounds the number they read.
std::string RoundDecimalText(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t dot = text.find('.');
  std::string intPart(text.substr(0, dot));
  std::string frac(dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1));
  bool roundUp = frac.size() > 2 && frac[2] >= '5';
  frac.resize(2, '0');
  std::string digits = intPart + frac;
  if (roundUp) {
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
      digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[static_cast<std::size_t>(i)];
    }
  }
  std::string out;
  std::size_t intDigits = digits.size() - 2;
  std::string_view whole(digits.data(), intDigits);
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  if (whole.empty()) whole = "0";
  bool isZero = digits.find_first_not_of('0') == std::string::npos;
  if (negative && !isZero) out += '-';
  out += whole;
  out += '.';
  out.append(digits, intDigits, 2);
  return out;
}

}  // namespace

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
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-Inf" : "Inf");
  // The shortest text that reads back as the value is what the number "is" to a reader;
  // rounding that text avoids 2.675 turning into 2.67 through its binary neighbour.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string out = RoundDecimalText(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
  ReplaceDecimalPoint(out, decimalSeparator);
  return out;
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
  if (out == "-0") out = "0";
  ReplaceDecimalPoint(out, decimalSeparator);
  return out;
}

double ChartPointValue(double value) {
  std::string text = FormatGeneral(value, '.');
  double parsed = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), parsed);
  return parsed;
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

std::string SatelliteCaption(std::string_view callsign) {
  if (callsign == "VZ4QLP") return std::string(callsign) + " (VALMORA-5)";
  if (callsign == "VZ8HRW") return std::string(callsign) + " (TESK-RN4)";
  return {};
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
