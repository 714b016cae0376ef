/*
 * Checks the text formatters used for telemetry display: hex bytes and flags, fixed and general
 * decimals with a chosen separator, whole numbers, the per-channel display choice, chart label
 * spacing, the flags byte's bits, mode and rails, the satellite caption and the time of day cut
 * from a reception stamp. Each test runs a table of inputs against exact expected strings and
 * streams the input into the failure message, so a failing row names itself.
 */
#include "core/telemetry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace bt {
namespace {

TEST(HexByte, TwoUppercaseDigits) {
  EXPECT_EQ(HexByte(0x00), "00");
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexByte(0xA5), "A5");
  EXPECT_EQ(HexByte(0xFF), "FF");
  // AppendHexByte adds its two digits after whatever the string already holds rather than
  // replacing it.
  std::string text = "24 | ";
  AppendHexByte(text, 0x0F);
  EXPECT_EQ(text, "24 | 0F");
}

TEST(FormatHexFlags, NoLeadingZeros) {
  // The value arrives as a double, yet the output is uppercase hex after 0x with no padding: 165
  // gives 0xA5 and 0 gives 0x0.
  const std::pair<double, std::string_view> cases[] = {
      {0, "0x0"}, {5, "0x5"}, {16, "0x10"}, {165, "0xA5"}, {255, "0xFF"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatHexFlags(value), text) << value;
}

TEST(FormatFixed2, TwoDecimalsWithTheGivenSeparator) {
  struct Case {
    double value;
    char separator;
    std::string_view text;
  };
  // Rounding can carry into the whole part, as 99.995 becomes 100.00, and large values such as
  // 12345678.9 keep every digit.
  const Case cases[] = {
      {0.0, '.', "0.00"},
      {4.42, '.', "4.42"},
      {8.5, '.', "8.50"},
      {7.492, '.', "7.49"},
      {10.588235294117647, '.', "10.59"},
      {1058.8235294117646, '.', "1058.82"},
      {2700.0, '.', "2700.00"},
      {12345678.9, '.', "12345678.90"},  // no grouping
      // Halves round up as written, not as their binary neighbour would.
      {0.005, '.', "0.01"},
      {2.675, '.', "2.68"},
      {99.995, '.', "100.00"},
      {4.42, ',', "4,42"},
      {1058.8235294117646, ',', "1058,82"},
      {0.0, ',', "0,00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFixed2(c.value, c.separator), c.text) << c.value << " with '" << c.separator << "'";
  }
}

TEST(FormatWhole, DecimalWithSign) {
  EXPECT_EQ(FormatWhole(0), "0");
  EXPECT_EQ(FormatWhole(127), "127");
  EXPECT_EQ(FormatWhole(-1), "-1");
  EXPECT_EQ(FormatWhole(-128), "-128");
  EXPECT_EQ(FormatWhole(4500), "4500");
}

TEST(FormatGeneral, AtMostFifteenSignificantDigits) {
  struct Case {
    double value;
    char separator;
    std::string_view text;
  };
  // Fifteen significant digits: 10.588235294117647 keeps 10.5882352941176, and 0.1 + 0.2 loses its
  // binary tail to print 0.3. Trailing zeros and the sign of negative zero are dropped.
  const Case cases[] = {
      {4.436, '.', "4.436"},
      {10.588235294117647, '.', "10.5882352941176"},
      {10.588235294117647, ',', "10,5882352941176"},
      {1058.8235294117646, '.', "1058.82352941176"},
      {0.1 + 0.2, '.', "0.3"},
      {4.42, '.', "4.42"},
      {8.5, ',', "8,5"},
      {2700.0, '.', "2700"},
      {0.0, '.', "0"},
      {-0.0, '.', "0"},
      {-128.0, '.', "-128"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatGeneral(c.value, c.separator), c.text) << c.value << " with '" << c.separator << "'";
  }
}

TEST(FormatDisplay, FollowsTheChannelTable) {
  // Channel 0 prints as hex flags, channels 1 to 5 with two decimals and channels 6 to 8 as whole
  // numbers with their sign.
  EXPECT_EQ(FormatDisplay(0, 165, ','), "0xA5");
  for (int channel = 1; channel <= 5; ++channel) EXPECT_EQ(FormatDisplay(channel, 4.42, ','), "4,42") << channel;
  for (int channel = 6; channel <= 8; ++channel) EXPECT_EQ(FormatDisplay(channel, -7, '.'), "-7") << channel;
}

TEST(ChartLabelStep, RoundsHalvesToEven) {
  // The steps match count / 50 with ties to even: 125 gives 2.5 and step 2, 175 gives 3.5 and step
  // 4, 126 gives 2.52 and step 3.
  const std::pair<int, int> cases[] = {
      {101, 2}, {124, 2}, {125, 2}, {126, 3}, {174, 3}, {175, 4}, {225, 4}, {226, 5}, {10000, 200},
  };
  for (const auto& [count, step] : cases) EXPECT_EQ(ChartLabelStep(count), step) << count;
}

TEST(FlagsByte, BitsModeAndRails) {
  struct Case {
    std::uint8_t flags;
    std::string_view bits;
    std::string_view mode;
    std::array<bool, 6> rails;  // R1..R6
  };
  // Bits read most significant first. Bits 7 and 6 pick the mode (00 CRITICAL, 01 SAFE, 10 NORMAL,
  // 11 FULL), and bits 5 down to 0 are rails R1 to R6, so 0x85 lights R4 and R6 and 0x20 lights R1
  // only.
  const Case cases[] = {
      {0x00, "00000000", "CRITICAL", {false, false, false, false, false, false}},
      {0x40, "01000000", "SAFE MODE", {false, false, false, false, false, false}},
      {0x85, "10000101", "NORMAL MODE", {false, false, false, true, false, true}},
      {0xFF, "11111111", "FULL MODE", {true, true, true, true, true, true}},
      {0x20, "00100000", "CRITICAL", {true, false, false, false, false, false}},
      {0xBF, "10111111", "NORMAL MODE", {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexByte(c.flags));
    EXPECT_EQ(BitString(c.flags), c.bits);
    EXPECT_EQ(ModeText(c.flags), c.mode);
    EXPECT_EQ(RailStates(c.flags), c.rails);
  }
}

TEST(SatelliteCaption, ExactCallsignsOnly) {
  EXPECT_EQ(SatelliteCaption("VZ4QLP"), "VZ4QLP (VALMORA-5)");
  EXPECT_EQ(SatelliteCaption("VZ8HRW"), "VZ8HRW (TESK-RN4)");
  // Matching is exact and case-sensitive: a lower-case, shortened, padded or empty callsign gets
  // an empty caption.
  for (std::string_view other : {"vz4qlp", "VZ4QL", "VZ4QLP ", "", "VZ8HRX"}) {
    EXPECT_EQ(SatelliteCaption(other), "") << '"' << other << '"';
  }
}

TEST(TimeOfDay, CharactersTwelveToNineteen) {
  // The result is the 8 bytes from offset 11, cut short when the text ends sooner, so a trailing
  // CR or fractional seconds never reach it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2016-05-01 10:22:33", "10:22:33"},
      {"2016-05-01 10:22:33\r", "10:22:33"},
      {"2016-05-01 10:22:33.250 UTC", "10:22:33"},
      {"2016-05-01 10:2", "10:2"},
      {"2016-05-01 1", "1"},
      {"2016-05-01 ", ""},
      {"", ""},
  };
  for (const auto& [rx, time] : cases) EXPECT_EQ(TimeOfDay(rx), time) << '"' << rx << '"';
}

}  // namespace
}  // namespace bt
