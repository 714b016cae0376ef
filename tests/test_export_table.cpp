// The table with times and the red findings of a check, from small stores of records.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/record_store.h"
#include "core/orbit/sky.h"
#include "core/settings.h"
#include "export/table.h"

namespace {

// A beacon payload: on-board time 256, the callsign, then the channel bytes 14..22.
std::array<std::uint8_t, bt::kBeaconPayloadSize> Payload(const char* callsign, std::array<std::uint8_t, 9> channels) {
  std::array<std::uint8_t, bt::kBeaconPayloadSize> p{};
  p[6] = 0x01;
  for (std::size_t i = 0; i < 6; ++i) p[8 + i] = static_cast<std::uint8_t>(callsign[i]);
  for (std::size_t i = 0; i < 9; ++i) p[14 + i] = channels[i];
  return p;
}

const bt::Limits& SampleLimits() {
  static const bt::Limits limits =
      bt::ParseLimits("Battery Voltage = 6.5, 6.8, 8.0, 8.3\nCurrent In = , , 500\nEPS Temperature = -20, , , 60\n")
          .limits;
  return limits;
}

const std::string kHead =
    "Record,Reception Time,Satellite,Callsign,On-board Time,Mode,R1,R2,R3,R4,R5,R6,Flags,Battery Voltage (V),"
    "Current In (mA),Current Out (mA),Rail5 Current (mA),Rail3 Current (mA),COM Temperature (C),"
    "EPS Temperature (C),Battery Temperature (C),Beyond Limits,Level,Elevation (deg),Azimuth (deg),Range (km),Illumination,"
    "Latitude (deg),Longitude (deg),Altitude (km)\r\n";

// Within every limit; beyond a yellow and a red one while CRITICAL; a time that cannot be
// read and a callsign that must be quoted; SAFE MODE with a 'T' in its time.
void FillSample(bt::RecordStore& store) {
  store.Append(Payload("VZ4QLP", {0xA5, 200, 1, 85, 51, 102, 0xFB, 0x14, 0x80}), "2016-06-19 08:15:30");
  store.Append(Payload("VZ8HRW", {0x3F, 100, 255, 0, 0, 0, 0, 0x7F, 25}), "2016-06-19 23:59:59.25 UTC");
  store.Append(Payload("A,B\"CD", {0xC0, 200, 0, 0, 0, 0, 0, 0, 0}), "19.06.2016 08:15:30");
  store.Append(Payload("VZ4QLP", {0x40, 230, 0, 0, 0, 0, 0, 0xEC, 0}), "2016-06-20T00:00:00");
}

TEST(TimeTable, ByteForByteWithLimitsModesAndQuoting) {
  auto store = std::make_unique<bt::RecordStore>();
  FillSample(*store);
  EXPECT_EQ(bt::TimeTable(*store, SampleLimits()),
            kHead +
                "1,2016-06-19T08:15:30Z,VALMORA-5,VZ4QLP,256,NORMAL MODE,1,0,0,1,0,1,165,7.62,10.588235294117647,"
                "1333.3333333333333,1100,1800,-5,20,-128,,within,,,,,,,\r\n"
                "2,2016-06-19T23:59:59Z,TESK-RN4,VZ8HRW,256,CRITICAL,1,1,1,1,1,1,63,6.02,2700,0,0,0,0,127,25,"
                "Battery Voltage;Current In;EPS Temperature,red,,,,,,,\r\n"
                "3,,,\"A,B\"\"CD\",256,FULL MODE,0,0,0,0,0,0,192,7.62,0,0,0,0,0,0,0,,within,,,,,,,\r\n"
                "4,2016-06-20T00:00:00Z,VALMORA-5,VZ4QLP,256,SAFE MODE,0,0,0,0,0,0,64,8.1,0,0,0,0,0,-20,0,"
                "Battery Voltage,yellow,,,,,,,\r\n");
}

TEST(TimeTable, WithoutRecordsOrLimits) {
  auto store = std::make_unique<bt::RecordStore>();
  EXPECT_EQ(bt::TimeTable(*store, bt::Limits{}), kHead);
  // Without limits nothing is beyond one, and only the modes set the level.
  FillSample(*store);
  const std::string table = bt::TimeTable(*store, bt::Limits{});
  EXPECT_NE(table.find(",127,25,,red,,,,,,,\r\n"), std::string::npos) << table;
  EXPECT_NE(table.find(",-20,0,,yellow,,,,,,,\r\n"), std::string::npos) << table;
}

TEST(TimeTable, PiecesMakeTheWholeTable) {
  // More records than one piece holds, so the table comes in several.
  auto store = std::make_unique<bt::RecordStore>();
  for (int i = 0; i < 301; ++i) FillSample(*store);
  bt::TimeTablePieces pieces(*store, SampleLimits());
  std::string joined;
  int calls = 0;
  for (bool more = true; more; ++calls) {
    std::string piece;
    more = pieces(piece);
    joined += piece;
  }
  EXPECT_GT(calls, 2);
  EXPECT_EQ(joined, bt::TimeTable(*store, SampleLimits()));
}

// The orbit cells from the sample elements over the sample station (figures the skyfield
// comparison holds the geometry to); empty cells for a satellite without elements, an
// unknown callsign and a time that cannot be read.
TEST(TimeTable, OrbitContextCells) {
  auto store = std::make_unique<bt::RecordStore>();
  store->Append(Payload("VZ4QLP", {0xA5, 200, 1, 85, 51, 102, 0xFB, 0x14, 0x80}), "2016-05-01 10:15:07");
  store->Append(Payload("VZ8HRW", {0xA5, 200, 1, 85, 51, 102, 0xFB, 0x14, 0x80}), "2026-03-14 10:21:10");
  store->Append(Payload("A,B\"CD", {0xC0, 200, 0, 0, 0, 0, 0, 0, 0}), "2016-05-01 10:15:07");
  store->Append(Payload("VZ4QLP", {0x40, 230, 0, 0, 0, 0, 0, 0xEC, 0}), "19.06.2016 08:15:30");
  const bt::Settings settings =
      bt::ParseSettings("STATION_LATITUDE=47.5\nSTATION_LONGITUDE=-12.345\nNORAD_VALMORA5=43017\n");
  std::vector<std::string> notes;
  const auto sets = bt::orbit::ReadElementFiles({BT_SAMPLES_DIR "/orbital_elements.tle"}, notes);
  ASSERT_EQ(notes, std::vector<std::string>{});
  const bt::orbit::OrbitSky sky = bt::orbit::BuildSky(settings, sets);
  std::vector<std::string> tails;
  const std::string table = bt::TimeTable(*store, bt::Limits{}, &sky);
  for (std::size_t end = table.find("\r\n"); end != std::string::npos; end = table.find("\r\n", end + 2)) {
    std::size_t begin = end;
    for (int commas = 0; commas < 7; --begin) commas += table[begin - 1] == ',';
    tails.push_back(table.substr(begin + 1, end - begin - 1));
  }
  EXPECT_EQ(tails, (std::vector<std::string>{"Elevation (deg),Azimuth (deg),Range (km),Illumination,Latitude (deg),Longitude (deg),Altitude (km)",
                                             "14.48,179.15,1442.5,sunlit,35.7673,-12.1327,504.2", ",,,,,,", ",,,,,,", ",,,,,,"}));
}

TEST(RedFindings, RedChannelsInTableOrderThenTheMode) {
  auto store = std::make_unique<bt::RecordStore>();
  FillSample(*store);
  EXPECT_EQ(bt::RedFindings((*store)[1], SampleLimits()), std::vector<std::string>{});
  // Current In is beyond its yellow limit only: not a red finding.
  EXPECT_EQ(bt::RedFindings((*store)[2], SampleLimits()),
            (std::vector<std::string>{"Battery Voltage 6.02 below the red limit 6.5",
                                      "EPS Temperature 127 above the red limit 60", "mode CRITICAL"}));
  // SAFE MODE and a yellow value are no red findings.
  EXPECT_EQ(bt::RedFindings((*store)[4], SampleLimits()), std::vector<std::string>{});
  EXPECT_EQ(bt::RedFindings((*store)[2], bt::Limits{}), std::vector<std::string>{"mode CRITICAL"});
}

}  // namespace
