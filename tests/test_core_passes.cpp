/*
 * Checks FindPasses, which groups telemetry records into passes per callsign, and the pass gap
 * setting that feeds it. Beacons are built as offsets from kStart and rendered back to offsets by
 * Dump, which keeps the expected text short. Records are split by callsign, sorted by reception
 * time and cut wherever two receptions lie more than the gap apart. Each pass then gets a beacon
 * count, a missed-beacon estimate from on-board time, channel statistics and the worst limit
 * level.
 */
#include "core/passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/date_time.h"
#include "core/settings.h"

namespace bt {
namespace {

constexpr char kValmora[] = "VZ4QLP";
constexpr char kTesk[] = "VZ8HRW";
// Base for every reception time. Dump subtracts it again.
constexpr std::int64_t kStart = 1557656400;  // 2019-05-12 10:20:00 UTC

// A record received seconds after kStart ("" for a time that cannot be read), sent at
// on-board time obc.
struct Beacon {
  const char* callsign;
  std::int64_t seconds;
  std::int64_t obc;
  double battery = 7.0;
  std::uint8_t flags = 0xBF;  // NORMAL MODE
  // When set, the record's reception text is "no time" instead of a real stamp.
  bool unreadableTime = false;
};

TelemetryRecord MakeRecord(const Beacon& beacon) {
  TelemetryRecord record;
  // The buffer is one byte longer than kDateTimeChars and zeroed, but only kDateTimeChars of it
  // become the record's text.
  char text[kDateTimeChars + 1] = {};
  WriteDateTime(kStart + beacon.seconds, text);
  record.RxTime = beacon.unreadableTime ? SharedText("no time") : SharedText(std::string_view(text, kDateTimeChars));
  record.Callsign = beacon.callsign;
  record.ObcTime = std::to_string(beacon.obc);
  // Flags go in Values[0] and battery voltage in Values[1], the channel that the limits below
  // test.
  record.Values[0] = beacon.flags;
  record.Values[1] = beacon.battery;
  return record;
}

std::vector<TelemetryRecord> MakeRecords(const std::vector<Beacon>& beacons) {
  std::vector<TelemetryRecord> records;
  for (const Beacon& beacon : beacons) records.push_back(MakeRecord(beacon));
  return records;
}

// One line a pass: callsign, first and last second after kStart, beacons, missed ("-" for
// none), first record's number.
std::string Dump(const PassTable& table) {
  std::string out;
  for (const PassSummary& p : table.passes) {
    out += p.callsign + " " + std::to_string(p.firstUtc - kStart) + ".." + std::to_string(p.lastUtc - kStart) + " n=" +
           std::to_string(p.beacons) + " missed=" + (p.missed ? std::to_string(*p.missed) : "-") + " #" +
           std::to_string(p.firstRecord) + "\n";
  }
  // Records whose time could not be read form no pass and are only counted.
  if (table.untimedRecords > 0) out += "untimed " + std::to_string(table.untimedRecords) + "\n";
  return out;
}

TEST(FindPasses, CutsGroupsAndCountsByTable) {
  struct Case {
    const char* name;
    std::vector<Beacon> beacons;
    std::string passes;
  };
  // A pass is cut only when a gap exceeds the limit: 600 seconds stays and 601 cuts. Passes are
  // listed by first reception, and '#' is the 1-based input position of the pass's earliest
  // record. Missed is '-' when that callsign never had two beacons to give an interval.
  const std::vector<Case> cases = {
      {"a gap of exactly ten minutes stays inside the pass",
       {{kValmora, 0, 100}, {kValmora, 600, 700}},
       "VZ4QLP 0..600 n=2 missed=0 #1\n"},
      {"one second more cuts it",
       {{kValmora, 0, 100}, {kValmora, 60, 160}, {kValmora, 661, 761}},
       "VZ4QLP 0..60 n=2 missed=0 #1\nVZ4QLP 661..661 n=1 missed=0 #3\n"},
      {"one second less does not",
       {{kValmora, 0, 100}, {kValmora, 599, 699}},
       "VZ4QLP 0..599 n=2 missed=0 #1\n"},
      {"two satellites interleaved are passes of their own, by first reception",
       {{kTesk, 5, 10}, {kValmora, 0, 100}, {kTesk, 35, 40}, {kValmora, 30, 130}, {kValmora, 2000, 2100}},
       "VZ4QLP 0..30 n=2 missed=0 #2\nVZ8HRW 5..35 n=2 missed=0 #1\nVZ4QLP 2000..2000 n=1 missed=0 #5\n"},
      {"an unknown callsign is a satellite of its own",
       {{"N0CALL", 0, 1}, {kValmora, 0, 100}, {"N0CALL", 20, 21}},
       "N0CALL 0..20 n=2 missed=0 #1\nVZ4QLP 0..0 n=1 missed=- #2\n"},
      {"one beacon in all: no interval, no estimate",
       {{kTesk, 0, 50}},
       "VZ8HRW 0..0 n=1 missed=- #1\n"},
      {"missed beacons from the on-board time's median step",
       {{kValmora, 0, 1000}, {kValmora, 30, 1030}, {kValmora, 60, 1060}, {kValmora, 150, 1150}, {kValmora, 180, 1180}},
       "VZ4QLP 0..180 n=5 missed=2 #1\n"},
      {"steps across passes do not count; a later pass uses the interval",
       {{kValmora, 0, 1000}, {kValmora, 30, 1030}, {kValmora, 60, 1060}, {kValmora, 90, 1090}, {kValmora, 5000, 9000},
        {kValmora, 5120, 9120}},
       "VZ4QLP 0..90 n=4 missed=0 #1\nVZ4QLP 5000..5120 n=2 missed=3 #5\n"},
      {"times out of order are sorted, the earliest record opens the pass",
       {{kValmora, 60, 160}, {kValmora, 0, 100}, {kValmora, 30, 130}},
       "VZ4QLP 0..60 n=3 missed=0 #2\n"},
      {"unreadable times are left out and counted",
       {{kValmora, 0, 100}, {kValmora, 0, 0, 7.0, 0xBF, true}, {kValmora, 30, 130}},
       "VZ4QLP 0..30 n=2 missed=0 #1\nuntimed 1\n"},
      {"an on-board time that goes back misses none",
       {{kValmora, 0, 100}, {kValmora, 30, 130}, {kValmora, 60, 20}},
       "VZ4QLP 0..60 n=3 missed=0 #1\n"},
      {"no records", {}, ""},
  };
  // Missed counts come from on-board steps. Steps 30, 30, 90 and 30 have median 30, so the 90 step
  // hides 2 beacons. The step between passes is ignored, and a later pass's 120 step against the
  // interval 30 gives 3. A step that goes back counts none.
  for (const Case& c : cases) {
    const std::vector<TelemetryRecord> records = MakeRecords(c.beacons);
    // The gap argument is in seconds, hence the factor 60.
    EXPECT_EQ(Dump(FindPasses(records, Limits{}, kDefaultPassGapMinutes * 60)), c.passes) << c.name;
  }
}

TEST(FindPasses, SumsUpChannelsLimitsAndModes) {
  Limits limits;
  // Only a yellow low edge on the battery channel, which the 6.5 reading crosses.
  limits.channels[1].yellowLow = 6.6;
  const std::vector<TelemetryRecord> records = MakeRecords({
      {kTesk, 0, 10, 7.5, 0xBF},
      {kTesk, 30, 40, 6.5, 0x7F},  // below the yellow limit, SAFE MODE
      {kTesk, 60, 70, 7.25, 0xBF},
      {kTesk, 9000, 9010, 8.0, 0xFF},  // FULL MODE alone
  });
  const PassTable table = FindPasses(records, limits, 600);
  // The fourth beacon comes 8940 seconds after the third, beyond the 600-second gap, so it forms a
  // second pass.
  ASSERT_EQ(table.passes.size(), 2u);
  const PassSummary& pass = table.passes[0];
  EXPECT_EQ(pass.satellite, "VZ8HRW (TESK-RN4)");
  EXPECT_EQ(pass.channels[1].min, 6.5);
  EXPECT_EQ(pass.channels[1].max, 7.5);
  EXPECT_DOUBLE_EQ(pass.channels[1].mean, (7.5 + 6.5 + 7.25) / 3);
  // The flags byte is summed like any channel, so 0x7F and 0xBF bound it.
  EXPECT_EQ(pass.channels[0].min, 0x7F);
  EXPECT_EQ(pass.channels[0].max, 0xBF);
  // Yellow comes both from the 6.5 battery reading and from SAFE MODE in 0x7F.
  EXPECT_EQ(pass.worst, LimitLevel::Yellow);
  EXPECT_EQ(ModesSeenText(pass), "NORMAL MODE, SAFE MODE");
  EXPECT_EQ(table.passes[1].worst, LimitLevel::Within);
  EXPECT_EQ(ModesSeenText(table.passes[1]), "FULL MODE");
  // The mode alone counts without any limits: CRITICAL is red.
  const PassTable critical = FindPasses(MakeRecords({{kTesk, 0, 10, 7.0, 0x3F}}), Limits{}, 600);
  EXPECT_EQ(LimitLevelName(critical.passes[0].worst), "red");
}

TEST(FindPasses, AGapSettingCutsSooner) {
  // With a 180-second gap, the 120-second step stays and the 181-second one cuts. The lone second
  // pass still reports missed 0, not '-', because this callsign already has an interval.
  const std::vector<TelemetryRecord> records = MakeRecords({{kValmora, 0, 100}, {kValmora, 120, 220}, {kValmora, 181 + 120, 401}});
  EXPECT_EQ(Dump(FindPasses(records, Limits{}, 3 * 60)), "VZ4QLP 0..120 n=2 missed=0 #1\nVZ4QLP 301..301 n=1 missed=0 #3\n");
}

TEST(PassGapSetting, TakesOnlyAPositiveWholeNumberOfMinutes) {
  // Only a positive whole number within int range is taken, and a bad later line clears a good
  // earlier one rather than keeping it.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"PASS_GAP_MINUTES=15", 15},
      {"pass_gap_minutes =  3 \r\n", 3},
      {"PASS_GAP_MINUTES=1", 1},
      {"PASS_GAP_MINUTES=0", std::nullopt},
      {"PASS_GAP_MINUTES=-5", std::nullopt},
      {"PASS_GAP_MINUTES=2.5", std::nullopt},
      {"PASS_GAP_MINUTES=10 min", std::nullopt},
      {"PASS_GAP_MINUTES=", std::nullopt},
      {"PASS_GAP_MINUTES=99999999999", std::nullopt},
      {"PASS_GAP_MINUTES=20\nPASS_GAP_MINUTES=x", std::nullopt},
      {"IMAGE_PATH=/a/", std::nullopt},
  };
  for (const auto& [text, minutes] : cases) EXPECT_EQ(ParseSettings(text).passGapMinutes, minutes) << text;
}

}  // namespace
}  // namespace bt
