/*
 * Tests the red-alert logic built on a Limits table parsed from text lines of four numbers each.
 * NewRed compares a beacon with an optional previous one and reports only what turned red: the
 * mode becoming CRITICAL, or a channel moving beyond a red limit. RedWatch keeps the previous
 * beacon per callsign, so beacons of different satellites do not affect each other, and Clear
 * starts afresh. DescribeRedNews turns the news into a summary and body. LastBeaconText and
 * ParseSettings are checked through tables of inputs and expected results.
 */
#include "core/attention.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

namespace bt {
namespace {

// Channel indexes into Values. Channel 0 holds the mode flags.
constexpr int kBattery = 1;
constexpr int kBatteryTemperature = 8;
// Mode flag values: in these cases CRITICAL counts as red, SAFE MODE as yellow and NORMAL as
// green.
constexpr std::uint8_t kNormal = 0x80;
constexpr std::uint8_t kSafe = 0x40;
constexpr std::uint8_t kCritical = 0x00;

// Parsed once. Each line gives red low, yellow low, yellow high and red high. For example, 8.5 V
// is above the red high 8.45, while 8.4 V is only yellow.
const Limits& TestLimits() {
  static const Limits limits =
      ParseLimits("Battery Voltage = 6.0, 6.6, 8.3, 8.45\nBattery Temperature = -20, -10, 40, 50").limits;
  return limits;
}

// Every other channel keeps the record's default value. The reception time is fixed so that
// DescribeRedNews output can be compared as text.
TelemetryRecord Beacon(std::uint8_t flags, double battery, double temperature, const char* callsign = "VZ4QLP") {
  TelemetryRecord record;
  record.Callsign = callsign;
  record.RxTime = "2019-05-12 10:20:30";
  record.Values[0] = flags;
  record.Values[kBattery] = battery;
  record.Values[kBatteryTemperature] = temperature;
  return record;
}

// "mode", then the channels' numbers: what a failure prints.
std::string Show(const RedNews& news) {
  // "mode" comes first, then the channel numbers separated by blanks. "-" marks no news, so an
  // empty result is still visible in a failure message.
  std::string out = news.mode ? "mode" : "";
  for (int channel : news.channels) out += (out.empty() ? "" : " ") + std::to_string(channel);
  return out.empty() ? "-" : out;
}

TEST(NewRed, OnlyWhatTurnedRedSinceThePreviousBeacon) {
  struct Case {
    const char* name;
    std::optional<TelemetryRecord> previous;
    TelemetryRecord current;
    std::string news;
  };
  const std::vector<Case> cases = {
      {"green after green", Beacon(kNormal, 7.0, 20), Beacon(kNormal, 7.0, 20), "-"},
      {"CRITICAL after NORMAL", Beacon(kNormal, 7.0, 20), Beacon(kCritical, 7.0, 20), "mode"},
      {"CRITICAL after SAFE MODE", Beacon(kSafe, 7.0, 20), Beacon(kCritical, 7.0, 20), "mode"},
      {"CRITICAL after CRITICAL", Beacon(kCritical, 7.0, 20), Beacon(kCritical, 7.0, 20), "-"},
      {"SAFE MODE is yellow", Beacon(kNormal, 7.0, 20), Beacon(kSafe, 7.0, 20), "-"},
      {"above red high after green", Beacon(kNormal, 7.0, 20), Beacon(kNormal, 8.5, 20), "1"},
      {"below red low after yellow", Beacon(kNormal, 6.5, 20), Beacon(kNormal, 5.9, 20), "1"},
      {"still above red high", Beacon(kNormal, 8.5, 20), Beacon(kNormal, 8.6, 20), "-"},
      {"red on the other side", Beacon(kNormal, 8.5, -30), Beacon(kNormal, 8.5, 60), "8"},
      {"on the red limit is not beyond it", Beacon(kNormal, 7.0, 20), Beacon(kNormal, 8.45, 50), "-"},
      {"yellow only", Beacon(kNormal, 7.0, 20), Beacon(kNormal, 8.4, 45), "-"},
      {"red again after a green one", Beacon(kNormal, 7.0, 20), Beacon(kNormal, 7.0, 51), "8"},
      {"one new, one kept", Beacon(kNormal, 8.5, 20), Beacon(kCritical, 8.5, 55), "mode 8"},
      {"no previous beacon: all its red is new", std::nullopt, Beacon(kCritical, 8.5, 55), "mode 1 8"},
      {"no previous beacon, green", std::nullopt, Beacon(kNormal, 7.0, 20), "-"},
  };
  for (const Case& c : cases) {
    // A null previous beacon means nothing was seen before, so every red value counts as new.
    const RedNews news = NewRed(TestLimits(), c.previous ? &*c.previous : nullptr, c.current);
    EXPECT_EQ(Show(news), c.news) << c.name;
    EXPECT_EQ(news.Any(), c.news != "-") << c.name;
  }
  // With empty limits no channel can be red, however large its value.
  EXPECT_EQ(Show(NewRed(Limits{}, nullptr, Beacon(kNormal, 99.0, 99))), "-") << "no limits, no red values";
}

TEST(RedWatch, ComparesEachBeaconWithThePreviousOfItsOwnSatellite) {
  RedWatch watch;
  struct Step {
    TelemetryRecord beacon;
    std::string news;
  };
  const std::vector<Step> steps = {
      {Beacon(kNormal, 7.0, 20, "VZ4QLP"), "-"},
      {Beacon(kCritical, 7.0, 20, "VZ4QLP"), "mode"},
      {Beacon(kNormal, 7.0, 20, "VZ8HRW"), "-"},    // the other satellite is green...
      {Beacon(kCritical, 7.0, 20, "VZ4QLP"), "-"},  // ...which is no change for this one
      {Beacon(kCritical, 7.0, 20, "VZ8HRW"), "mode"},
      {Beacon(kNormal, 7.0, 20, "VZ4QLP"), "-"},
      {Beacon(kCritical, 7.0, 20, "VZ4QLP"), "mode"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Next compares each beacon only with the last one of the same callsign, then remembers it.
    EXPECT_EQ(Show(watch.Next(TestLimits(), steps[i].beacon)), steps[i].news) << "step " << i;
  }
  // Red limits set between two beacons: a value already beyond them is news once.
  const Limits none;
  // Without limits 8.6 V is not red. Once limits apply it is news once, and on the next beacon it
  // is old.
  EXPECT_EQ(Show(watch.Next(none, Beacon(kNormal, 8.6, 20, "VZ4QLP"))), "-");
  EXPECT_EQ(Show(watch.Next(TestLimits(), Beacon(kNormal, 8.6, 20, "VZ4QLP"))), "1");
  EXPECT_EQ(Show(watch.Next(TestLimits(), Beacon(kNormal, 8.6, 20, "VZ4QLP"))), "-");
  // Clear forgets every satellite's previous beacon.
  watch.Clear();
  EXPECT_EQ(Show(watch.Next(TestLimits(), Beacon(kCritical, 7.0, 20, "VZ4QLP"))), "mode")
      << "a new session has no previous beacon";
}

TEST(DescribeRedNews, SaysWhichSatelliteWhatAndWhen) {
  // The voltage is shown with two decimals (8.512 as 8.51) and the temperature as a whole number.
  // The limits are written without trailing zeros (6, 50).
  const TelemetryRecord beacon = Beacon(kCritical, 8.512, 55);
  const RedNotice all = DescribeRedNews(TestLimits(), NewRed(TestLimits(), nullptr, beacon), beacon);
  EXPECT_EQ(all.summary, "VZ4QLP (VALMORA-5): red");
  EXPECT_EQ(all.body,
            "CRITICAL mode; Battery Voltage 8.51 V above the red limit 8.45; Battery Temperature 55 C above the red "
            "limit 50\nreceived 2019-05-12 10:20:30");

  // A callsign with no satellite name is shown as it stands.
  const TelemetryRecord low = Beacon(kNormal, 5.5, 20, "N0CALL");
  const RedNotice one = DescribeRedNews(TestLimits(), NewRed(TestLimits(), nullptr, low), low);
  EXPECT_EQ(one.summary, "N0CALL: red") << "a callsign not of ours stands for itself";
  EXPECT_EQ(one.body, "Battery Voltage 5.50 V below the red limit 6\nreceived 2019-05-12 10:20:30");
}

TEST(LastBeaconText, SecondsThenMinutesThenHours) {
  struct Case {
    std::optional<std::int64_t> seconds;
    const char* text;
  };
  const Case cases[] = {
      {std::nullopt, "no beacon yet"},
      {0, "last beacon 0 s ago"},
      {-3, "last beacon 0 s ago"},
      {12, "last beacon 12 s ago"},
      {59, "last beacon 59 s ago"},
      {60, "last beacon 1 min 0 s ago"},
      {185, "last beacon 3 min 5 s ago"},
      {3599, "last beacon 59 min 59 s ago"},
      {3600, "last beacon 1 h 0 min ago"},
      {7545, "last beacon 2 h 5 min ago"},
      {100 * 3600 + 59, "last beacon 100 h 0 min ago"},
  };
  // Negative ages count as 0 s. Under 60 s only seconds are shown, under an hour minutes and
  // seconds, and from an hour on hours and minutes with the seconds dropped (100 h 59 s gives 100
  // h 0 min).
  for (const Case& c : cases) EXPECT_EQ(LastBeaconText(c.seconds), c.text);
}

TEST(ParseSettings, NotificationsAreOffOnlyWithNo) {
  struct Case {
    const char* text;
    std::optional<bool> notifications;
  };
  const Case cases[] = {
      {"IMAGE_PATH=/tmp/\n", std::nullopt},
      {"NOTIFICATIONS = NO\n", false},
      {"notifications=no", false},
      {"NOTIFICATIONS = YES", true},
      {"NOTIFICATIONS = ", true},
      {"NOTIFICATIONS = NO\r\nNOTIFICATIONS = YES\r\n", true},
      {"# NOTIFICATIONS = NO", std::nullopt},
  };
  // Key and value ignore case. Only NO turns notifications off, and an empty value turns them on.
  // The last line wins, a # line is ignored, and a missing key gives nullopt.
  for (const Case& c : cases) EXPECT_EQ(ParseSettings(c.text).notifications, c.notifications) << c.text;
}

}  // namespace
}  // namespace bt
