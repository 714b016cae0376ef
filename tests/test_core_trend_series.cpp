/*
 * Tests how telemetry records become one track per callsign, ordered by reception time and cut
 * wherever a step exceeds twice that satellite's usual step. Show renders tracks as text for
 * comparison, At builds records at known second offsets, and the cases check cuts, ordering,
 * dropped times and the median step used as the yardstick.
 */
#include "core/trend_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/date_time.h"

namespace bt {
namespace {

// A track as text: the callsign, then its record numbers with "|" between segments.
std::string Show(const std::vector<SatelliteTrack>& tracks) {
  std::string out;
  for (const SatelliteTrack& track : tracks) {
    out += track.callsign + ":";
    std::size_t segment = 0;
    for (std::size_t i = 0; i < track.records.size(); ++i) {
      // segmentStarts holds the record indices where segments begin; the first start adds no bar
      // and each later one puts " |" before its record, so starts 0 and 3 over six records print
      // "1 2 3 | 4 5 6".
      if (segment < track.segmentStarts.size() && track.segmentStarts[segment] == i) {
        if (segment > 0) out += " |";
        ++segment;
      }
      out += " " + std::to_string(track.records[i]);
    }
    out += "; ";
  }
  return out;
}

// A record of callsign received that many seconds after 2024-03-01 10:00:00; a negative
// offset gives a reception time that cannot be read.
TelemetryRecord At(const char* callsign, int offset) {
  TelemetryRecord record;
  record.Callsign = callsign;
  // The reception time written here is no date, so BuildTracks leaves the record out while the
  // remaining records keep their 1-based numbers.
  if (offset < 0) {
    record.RxTime = "no time";
    return record;
  }
  char text[kDateTimeChars + 1] = {};
  WriteDateTime(SecondsSinceEpoch({2024, 3, 1, 10, 0, 0}) + offset, text);
  record.RxTime = std::string(text, kDateTimeChars);
  return record;
}

TEST(TrendSeries, CutsEachSatelliteAtStepsLongerThanTwiceItsUsualStep) {
  struct Case {
    const char* name;
    std::vector<TelemetryRecord> records;
    std::string tracks;
  };
  // Worked case: steps 10, 10, 21, 10 give a usual step of 10, and 21 exceeds 2 × 10, so record 4
  // opens a segment; a step of 20 would not.
  const Case cases[] = {
      {"no records", {}, ""},
      {"one point", {At("VZ4QLP", 0)}, "VZ4QLP: 1; "},
      {"steady steps, no gap", {At("A", 0), At("A", 10), At("A", 20), At("A", 30)}, "A: 1 2 3 4; "},
      {"a step of exactly twice the usual one is no gap",
       {At("A", 0), At("A", 10), At("A", 20), At("A", 40), At("A", 50)},
       "A: 1 2 3 4 5; "},
      {"a step just past twice the usual one is a gap",
       {At("A", 0), At("A", 10), At("A", 20), At("A", 41), At("A", 51)},
       "A: 1 2 3 | 4 5; "},
      {"two passes hours apart",
       {At("A", 0), At("A", 10), At("A", 20), At("A", 7200), At("A", 7210), At("A", 7220)},
       "A: 1 2 3 | 4 5 6; "},
      {"two satellites interleaved, each cut on its own steps",
       {At("A", 0), At("B", 5), At("A", 10), At("B", 65), At("A", 20), At("B", 125), At("A", 90), At("B", 185)},
       "A: 1 3 5 | 7; B: 2 4 6 8; "},
      {"a lone point between passes is a segment of its own",
       {At("A", 0), At("A", 10), At("A", 20), At("A", 1000), At("A", 2000), At("A", 2010), At("A", 2020)},
       "A: 1 2 3 | 4 | 5 6 7; "},
      {"records without a readable time are left out, numbers kept",
       {At("A", 0), At("A", -1), At("A", 10), At("A", 20)},
       "A: 1 3 4; "},
      {"out of time order: sorted, equal times keep their order",
       {At("A", 20), At("A", 0), At("A", 10), At("A", 10)},
       "A: 2 3 4 1; "},
      {"repeated times alone: one segment", {At("A", 0), At("A", 0), At("A", 0)}, "A: 1 2 3; "},
  };
  for (const Case& c : cases) {
    // For the lone point, steps 10, 10, 980, 1000, 10, 10 have median 10 (upper middle of six), so
    // both long steps cut and record 4 stands alone.
    EXPECT_EQ(Show(BuildTracks(c.records)), c.tracks) << c.name;
  }
}

TEST(TrendSeries, KeepsTheTimesAlongsideTheRecords) {
  const std::vector<TelemetryRecord> records{At("A", 30), At("A", 0)};
  const std::vector<SatelliteTrack> tracks = BuildTracks(records);
  ASSERT_EQ(tracks.size(), 1u);
  // seconds hold the sorted times while records keep the input numbers, so record 2 comes first.
  const double start = static_cast<double>(SecondsSinceEpoch({2024, 3, 1, 10, 0, 0}));
  EXPECT_EQ(tracks[0].seconds, (std::vector<double>{start, start + 30}));
  EXPECT_EQ(tracks[0].records, (std::vector<int>{2, 1}));
}

TEST(TrendSeries, UsualStepIsTheMedianOfTheStepsThatAdvance) {
  EXPECT_EQ(UsualStep(std::vector<double>{}), 0.0);
  EXPECT_EQ(UsualStep(std::vector<double>{5}), 0.0);
  EXPECT_EQ(UsualStep(std::vector<double>{5, 5, 5}), 0.0);
  // Steps are 10, 0, 10, 3580; the zero step does not advance, leaving 10, 10, 3580 with median
  // 10, so one long gap does not skew it.
  EXPECT_EQ(UsualStep(std::vector<double>{0, 10, 10, 20, 3600}), 10.0);
  EXPECT_EQ(UsualStep(std::vector<double>{0, 10, 30}), 20.0);  // even count: the upper middle
}

}  // namespace
}  // namespace bt
