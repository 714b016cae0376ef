/*
 * Checks reading limits.ini text into per-channel red and yellow edges, the problems it reports
 * for bad lines, and how Limits judges a single value or a whole record. The parser is fed text
 * directly. Each case prints two channels' four edges and the problem list as compact strings and
 * compares them. The check tests walk values across each edge and combine channel limits with the
 * mode held in a record's flags byte.
 */
#include "core/limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bt {
namespace {

// Channel indices into Limits::channels and TelemetryRecord::Values.
constexpr int kBattery = 1;
constexpr int kBatteryTemperature = 8;

// An absent edge prints as '-' and a present one in its shortest form, so 6.0 reads 6.
std::string Show(const std::optional<double>& value) { return value ? ShortestNumberText(*value) : "-"; }

std::string Show(const ChannelLimits& limits) {
  // Edges in the order red low, yellow low, yellow high, red high, the same order as the four
  // numbers on a limits line.
  return Show(limits.redLow) + " " + Show(limits.yellowLow) + " " + Show(limits.yellowHigh) + " " + Show(limits.redHigh);
}

std::string ShowProblems(const std::vector<LimitsProblem>& problems) {
  std::string out;
  // Each problem becomes its 1-based line number, a colon and the reason, closed by a semicolon.
  for (const LimitsProblem& p : problems) out += std::to_string(p.line) + ":" + p.reason + ";";
  return out;
}

TEST(ParseLimits, ReadsLinesAndSkipsBadOnesByNumber) {
  struct Case {
    const char* name;
    std::string text;
    std::string battery;      // the battery voltage's limits after reading
    std::string temperature;  // the battery temperature's
    std::string problems;
  };
  // Names ignore case and surrounding blanks, # starts a comment, and CR, LF and CR LF all end
  // lines. A bad line is skipped whole and leaves a channel's earlier limits. In ",-10,-20" the
  // empty edge is passed over, and -10 above -20 is out of order.
  const std::vector<Case> cases = {
      {"all four", "Battery Voltage = 6.0, 6.6, 8.3, 8.45\n", "6 6.6 8.3 8.45", "- - - -", ""},
      {"some left empty", "Battery Voltage = , 6.6, , 8.45", "- 6.6 - 8.45", "- - - -", ""},
      {"missing trailing ones", "Battery Temperature = -20, -10", "- - - -", "-20 -10 - -", ""},
      {"case and blanks in the name", "  battery VOLTAGE\t=6,7,8,9  ", "6 7 8 9", "- - - -", ""},
      {"comments and empty lines", "# a comment\n\nBattery Voltage = 6, 7, 8, 9 # datasheet\n", "6 7 8 9", "- - - -", ""},
      {"CR line ends", "Battery Voltage = 6,7,8,9\rBattery Temperature = -20,-10,40,50\r", "6 7 8 9", "-20 -10 40 50", ""},
      {"CR LF line ends", "Battery Voltage = 6,7,8,9\r\nBattery Temperature = -20,-10,40,50\r\n", "6 7 8 9",
       "-20 -10 40 50", ""},
      {"a later line wins", "Battery Voltage = 6,7,8,9\nBattery Voltage = ,,,8.4", "- - - 8.4", "- - - -", ""},
      {"unknown channel", "Battery = 6,7,8,9\nBattery Voltage = 6,7,8,9", "6 7 8 9", "- - - -",
       "1:unknown channel \"Battery\";"},
      {"no equals sign", "Battery Voltage 6,7,8,9", "- - - -", "- - - -", "1:no \"=\";"},
      {"not a number", "\n\nBattery Voltage = 6,7,eight,9", "- - - -", "- - - -", "3:not a number: \"eight\";"},
      {"a number and more", "Battery Voltage = 6 V,7,8,9", "- - - -", "- - - -", "1:not a number: \"6 V\";"},
      {"not finite", "Battery Voltage = 6,7,8,inf", "- - - -", "- - - -", "1:not a number: \"inf\";"},
      {"five limits", "Battery Voltage = 1,2,3,4,5", "- - - -", "- - - -", "1:more than four limits;"},
      {"out of order", "Battery Voltage = 6,7,9,8\r\nBattery Temperature = ,-10,-20", "- - - -", "- - - -",
       "1:limits out of order;2:limits out of order;"},
      {"a bad line keeps the channel's earlier limits", "Battery Voltage = 6,7,8,9\nBattery Voltage = x", "6 7 8 9",
       "- - - -", "2:not a number: \"x\";"},
  };
  for (const Case& c : cases) {
    const LimitsFile file = ParseLimits(c.text);
    EXPECT_EQ(Show(file.limits.channels[kBattery]), c.battery) << c.name;
    EXPECT_EQ(Show(file.limits.channels[kBatteryTemperature]), c.temperature) << c.name;
    EXPECT_EQ(ShowProblems(file.problems), c.problems) << c.name;
  }
}

TEST(ParseLimits, TheStatusLineSumsBadLinesUpWithTheFirstLineNumber) {
  // Only the first bad line is quoted. The others are counted, and "line" becomes plural from two
  // on.
  EXPECT_EQ(LimitsProblemsText(ParseLimits("Battery Voltage = 1,2,3,4").problems), "");
  EXPECT_EQ(LimitsProblemsText(ParseLimits("\nFoo = 1").problems), "limits.ini line 2 skipped: unknown channel \"Foo\"");
  EXPECT_EQ(LimitsProblemsText(ParseLimits("\nFoo = 1\nBar = 2").problems),
            "limits.ini line 2 skipped: unknown channel \"Foo\" (and 1 more bad line)");
  EXPECT_EQ(LimitsProblemsText(ParseLimits("\nFoo = 1\nBar = 2\nBaz = 3").problems),
            "limits.ini line 2 skipped: unknown channel \"Foo\" (and 2 more bad lines)");
}

TEST(ParseLimits, AByteOrderMarkIsSkippedAndLongValuesAreQuotedByTheirStart) {
  // The second line's name is 40 'y' bytes plus a two-byte character, 42 bytes in all, of which
  // the first 32 are quoted.
  const LimitsFile file = ParseLimits("\xEF\xBB\xBF" "Battery Voltage = 6,7,8,9\n" + std::string(40, 'y') + "\xC3\xA9 = 1\n");
  EXPECT_EQ(Show(file.limits.channels[kBattery]), "6 7 8 9");
  // Cut before the two-byte character that would straddle the cut.
  EXPECT_EQ(ShowProblems(file.problems), "2:unknown channel \"" + std::string(32, 'y') + "...\" (42 bytes);");
}

TEST(LimitsCheck, StrictlyBeyondEachEdgeAndRedBeforeYellow) {
  const Limits limits = ParseLimits("Battery Voltage = 6.0, 6.6, 8.3, 8.45").limits;
  struct Case {
    double value;
    LimitVerdict verdict;
    const char* text;
  };
  // Edges are strict. 6.0 equals the red low edge yet is only yellow, 6.6 and 8.3 are within, and
  // 8.45 is yellow. 5.99 crosses both low edges and reports red together with the red edge.
  const std::vector<Case> cases = {
      {5.99, {LimitLevel::Red, LimitSide::Below, 6.0}, "below the red limit 6"},
      {6.0, {LimitLevel::Yellow, LimitSide::Below, 6.6}, "below the yellow limit 6.6"},
      {6.59, {LimitLevel::Yellow, LimitSide::Below, 6.6}, "below the yellow limit 6.6"},
      {6.6, {}, ""},
      {7.5, {}, ""},
      {8.3, {}, ""},
      {8.31, {LimitLevel::Yellow, LimitSide::Above, 8.3}, "above the yellow limit 8.3"},
      {8.45, {LimitLevel::Yellow, LimitSide::Above, 8.3}, "above the yellow limit 8.3"},
      {8.46, {LimitLevel::Red, LimitSide::Above, 8.45}, "above the red limit 8.45"},
  };
  for (const Case& c : cases) {
    const LimitVerdict verdict = limits.Check(kBattery, c.value);
    EXPECT_EQ(verdict, c.verdict) << c.value;
    EXPECT_EQ(DescribeVerdict(verdict), c.text) << c.value;
  }
  // A channel without limits is always within them.
  EXPECT_FALSE(limits.Check(kBatteryTemperature, -273).Beyond());
}

TEST(LimitsCheck, TheWorstOfARecordCountsItsMode) {
  const Limits limits = ParseLimits("Battery Temperature = -20, -10, 40, 50").limits;
  struct Case {
    std::uint8_t flags;  // bits 7 and 6 give the mode
    double temperature;
    LimitLevel worst;
  };
  // The mode alone sets a floor: SAFE is yellow and CRITICAL is red even at 20, which lies inside
  // every edge. The worse of mode and channel wins, so SAFE with -25 is red.
  const std::vector<Case> cases = {
      {0x80, 20, LimitLevel::Within},  // NORMAL MODE
      {0xC0, 20, LimitLevel::Within},  // FULL MODE
      {0x40, 20, LimitLevel::Yellow},  // SAFE MODE
      {0x00, 20, LimitLevel::Red},     // CRITICAL
      {0x80, -15, LimitLevel::Yellow},
      {0x40, -25, LimitLevel::Red},
      {0x80, 51, LimitLevel::Red},
  };
  for (const Case& c : cases) {
    TelemetryRecord record;
    record.Values[0] = c.flags;
    record.Values[kBatteryTemperature] = c.temperature;
    EXPECT_EQ(limits.Worst(record), c.worst) << ModeText(c.flags) << " " << c.temperature;
  }
  // A default Limits holds no edges, while one parsed line makes it non-empty.
  EXPECT_TRUE(Limits{}.Empty());
  EXPECT_FALSE(limits.Empty());
}

}  // namespace
}  // namespace bt
