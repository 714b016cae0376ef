// The form a received frame is posted as: its fields from the frame and the station, the
// reception time by the live rule, and the settings behind the station.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/record_store.h"
#include "core/settings.h"
#include "core/version.h"
#include "export/sids_form.h"
#include "input/frame_log_line.h"
#include "input/kiss_framer.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::ByteVector;
using testutil::Bytes;

// A beacon's 23 bytes, FEND and FESC among them; the callsign at bytes 8..13.
std::string Payload(std::string_view callsign) {
  std::string payload = Bytes("01 02 AB CD 00 00 30 39") + std::string(callsign) + Bytes("C0 DB 64 80 7F 10 20 FE 05");
  return payload;
}
constexpr std::string_view kValmoraHex = "0102ABCD00003039565A34514C50C0DB64807F1020FE05";
constexpr std::string_view kTeskHex = "0102ABCD00003039565A38485257C0DB64807F1020FE05";

// The 23 bytes of a beacon's 46 hex digits.
std::array<std::uint8_t, kBeaconPayloadSize> BytesOf(std::string_view hex) {
  std::array<std::uint8_t, kBeaconPayloadSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string Frame(std::string_view bytes) { return StuffKissFrame(ByteVector(bytes)); }
std::string BeaconFrame(std::string_view callsign) { return Frame(std::string(1, '\0') + Payload(callsign)); }
// A 0x09 stamp: big-endian milliseconds since 1970.
std::string Stamp(std::uint64_t ms) {
  std::string frame(1, '\x09');
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((ms >> shift) & 0xFF);
  return Frame(frame);
}

// The beacons of a stream with the times SidsLiveFrames gives them, each arriving at arrivalMs.
std::vector<SidsFrame> BeaconsOf(std::string_view stream, std::int64_t arrivalMs) {
  SidsLiveFrames frames;
  frames.ConnectionStarted();
  std::vector<SidsFrame> beacons;
  KissFramer framer;
  const std::string bytes(stream);
  FeedKissFrames(framer, ByteVector(bytes), [&](const KissFrame& frame) {
    if (auto beacon = frames.OnFrame(frame, arrivalMs)) beacons.push_back(*beacon);
  });
  return beacons;
}

SidsStation Station(double latitude, double longitude) { return {"OE3XYZ", latitude, longitude, 43017, 43880}; }

TEST(SidsForm, FieldsOfAFrameAsPosted) {
  constexpr std::int64_t kArrival = 1773475299007;  // 2026-03-14 08:01:39.007
  const std::string version(kVersion);
  struct Case {
    const char* name;
    std::string stream;
    SidsStation station;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a 0x09 stamp keeps its milliseconds; north and east", Stamp(1773475205123) + BeaconFrame("VZ4QLP"),
       Station(47.5, 12.345),
       "noradID=43017&source=OE3XYZ&timestamp=2026-03-14T08%3A00%3A05.123Z&frame=" + std::string(kValmoraHex) +
           "&locator=longLat&longitude=12.345E&latitude=47.5N&version=" + version},
      {"a time frame's text, whole seconds; south and west",
       Frame(std::string(1, '\0') + "2026-03-14 08:00:05 ok") + BeaconFrame("VZ8HRW"), Station(-33.8688, -151.2093),
       "noradID=43880&source=OE3XYZ&timestamp=2026-03-14T08%3A00%3A05.000Z&frame=" + std::string(kTeskHex) +
           "&locator=longLat&longitude=151.2093W&latitude=33.8688S&version=" + version},
      {"no time frame: the arrival time", BeaconFrame("VZ4QLP"), Station(0.0, -0.5),
       "noradID=43017&source=OE3XYZ&timestamp=2026-03-14T08%3A01%3A39.007Z&frame=" + std::string(kValmoraHex) +
           "&locator=longLat&longitude=0.5W&latitude=0N&version=" + version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SidsFrame> beacons = BeaconsOf(c.stream, kArrival);
    ASSERT_EQ(beacons.size(), 1u);
    const std::optional<FormFields> fields = SidsFormFields(beacons[0], c.station);
    ASSERT_TRUE(fields);
    EXPECT_EQ(FormEncode(*fields), c.body);
  }
}

TEST(SidsForm, ATimeFrameServesOnlyTheNextBeaconOfItsConnection) {
  constexpr std::int64_t kArrival = 1773475299007;
  // A stamp, two beacons (the second takes its arrival), a "201" frame that is no
  // calendar time (the arrival again), then a beacon that carries its own time.
  std::string ownTime = std::string(1, '\0') + "2026-03-14 09:00:00";
  ownTime += std::string(24 - ownTime.size(), 'x');
  const std::string stream = Stamp(1773475205123) + BeaconFrame("VZ4QLP") + BeaconFrame("VZ4QLP") +
                             Frame(std::string(1, '\0') + "2019 is not a date") + BeaconFrame("VZ4QLP") +
                             Stamp(1773475205123) + Frame(ownTime);
  const std::vector<SidsFrame> beacons = BeaconsOf(stream, kArrival);
  ASSERT_EQ(beacons.size(), 4u);
  EXPECT_EQ(SidsTimestamp(beacons[0].receptionMs), "2026-03-14T08:00:05.123Z");
  EXPECT_EQ(beacons[1].receptionMs, kArrival);
  EXPECT_EQ(beacons[2].receptionMs, kArrival);
  EXPECT_EQ(SidsTimestamp(beacons[3].receptionMs), "2026-03-14T09:00:00.000Z");

  // A new connection forgets a time frame that came before it.
  SidsLiveFrames frames;
  KissFramer framer;
  const std::string stamp = Stamp(1773475205123);
  const std::string beacon = BeaconFrame("VZ4QLP");
  std::vector<std::int64_t> times;
  const KissFrameHandler onFrame = [&](const KissFrame& frame) {
    if (auto b = frames.OnFrame(frame, kArrival)) times.push_back(b->receptionMs);
  };
  FeedKissFrames(framer, ByteVector(stamp), onFrame);
  frames.ConnectionStarted();
  framer = KissFramer{};
  FeedKissFrames(framer, ByteVector(beacon), onFrame);
  EXPECT_EQ(times, std::vector<std::int64_t>{kArrival});
}

TEST(SidsForm, TimestampsAndDegreesAsWritten) {
  EXPECT_EQ(SidsTimestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(SidsTimestamp(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(SidsTimestamp(951782400050), "2000-02-29T00:00:00.050Z");
  EXPECT_EQ(SidsDegrees(-0.0, 'N', 'S'), "0N");
  EXPECT_EQ(SidsDegrees(90.0, 'N', 'S'), "90N");
  EXPECT_EQ(SidsDegrees(-179.99999, 'E', 'W'), "179.99999W");
  EXPECT_EQ(SidsDegrees(0.00001, 'E', 'W'), "0.00001E");  // never an exponent
}

TEST(SidsForm, FormEncodingEscapesEverythingButTheSafeCharacters) {
  const FormFields fields = {{"source", "OE3 XYZ/p&q=1"}, {"note", "a-b.c_d*e~\xC3\xA9%+"}};
  EXPECT_EQ(FormEncode(fields), "source=OE3+XYZ%2Fp%26q%3D1&note=a-b.c_d*e%7E%C3%A9%25%2B");
}

TEST(SidsForm, ABeaconWithoutANumberIsNotPosted) {
  SidsFrame frame;
  const std::string teskPayload = Payload("VZ8HRW");
  std::copy(teskPayload.begin(), teskPayload.end(), frame.bytes.begin());
  SidsStation station = Station(1, 1);
  station.noradTeskrn4.reset();
  EXPECT_FALSE(SidsFormFields(frame, station));
  const std::string otherPayload = Payload("AB1CDE");  // not one of ours
  std::copy(otherPayload.begin(), otherPayload.end(), frame.bytes.begin());
  EXPECT_FALSE(SidsFormFields(frame, Station(1, 1)));
}

// Records keep decoded values, not bytes 0..3 of their beacon: each takes its bytes from
// the frame log line that decodes to it, each line serving one record, and its time from
// the record. Records without such a line, or without a readable time, are counted.
TEST(SidsForm, RecordsGoWithTheBytesTheyWereDecodedFrom) {
  // Bytes 0..3 decode to nothing a record shows, so only the record's own copy gives them.
  std::string header(kValmoraHex);
  header.replace(0, 8, "DEADBEEF");
  RecordStore store;
  for (const auto& [hex, time] : std::initializer_list<std::pair<std::string_view, const char*>>{
           {kValmoraHex, "2016-06-19 08:00:00"},
           {kTeskHex, "2016-06-19 08:01:00.5 UTC"},
           {header, "2016-06-19 08:02:00"},
           {kTeskHex, "soon"}}) {
    store.Append(BeaconPayload(BytesOf(hex)), SharedText(time));
  }
  const SidsRecordFrames found = SidsFramesOfRecords(store.Records());
  ASSERT_EQ(found.frames.size(), 3u);
  const struct {
    std::string_view hex;
    std::int64_t ms;
  } expected[] = {{kValmoraHex, 1466323200000}, {kTeskHex, 1466323260000}, {header, 1466323320000}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(found.frames[i].bytes, BytesOf(expected[i].hex)) << i;
    EXPECT_EQ(found.frames[i].receptionMs, expected[i].ms) << i;
  }
  EXPECT_EQ(found.untimed, 1);
}

TEST(FrameLogLine, ABeaconLineGivesBackItsBytes) {
  EXPECT_EQ(BeaconOfLogLine("24 | " + std::string(kValmoraHex) + " note\r\n"), BytesOf(kValmoraHex));
  EXPECT_FALSE(BeaconOfLogLine("25 | " + std::string(kValmoraHex) + "00\r\n"));
  EXPECT_FALSE(BeaconOfLogLine("24 | 0102\r\n"));
  EXPECT_FALSE(BeaconOfLogLine("24 | 00ZZ" + std::string(kValmoraHex) + "\r\n"));
}

TEST(SidsSettings, TheStationAndServersFromConfIni) {
  const Settings settings = ParseSettings(
      "SIDS_URL = http://old.example/\r\n"
      "sids_url = https://a.example/api/telemetry  http://127.0.0.1:8080/x \r\n"
      "STATION_CALLSIGN=OE3XYZ\n"
      "STATION_LATITUDE=-33.8688\n"
      "STATION_LONGITUDE=+151.2093\n"
      "NORAD_VALMORA5=43017\n"
      "NORAD_TESKRN4=43880\n");
  EXPECT_EQ(settings.sidsUrls, (std::vector<std::string>{"https://a.example/api/telemetry", "http://127.0.0.1:8080/x"}));
  const SidsStationSetup setup = SidsStationFromSettings(settings);
  ASSERT_TRUE(setup.station);
  EXPECT_EQ(setup.missing, "");
  EXPECT_EQ(setup.station->callsign, "OE3XYZ");
  EXPECT_DOUBLE_EQ(setup.station->latitude, -33.8688);
  EXPECT_DOUBLE_EQ(setup.station->longitude, 151.2093);
  EXPECT_EQ(setup.station->noradValmora5, 43017);
  EXPECT_EQ(setup.station->noradTeskrn4, 43880);
}

TEST(SidsSettings, WhatIsMissingOrUnusableIsNamed) {
  struct Case {
    const char* text;
    bool station;
    const char* missing;
  };
  const Case cases[] = {
      {"", false, "STATION_CALLSIGN, STATION_LATITUDE, STATION_LONGITUDE, NORAD_VALMORA5, NORAD_TESKRN4"},
      {"STATION_CALLSIGN=X\nSTATION_LATITUDE=91\nSTATION_LONGITUDE=10E\nNORAD_VALMORA5=1\nNORAD_TESKRN4=2", false,
       "STATION_LATITUDE, STATION_LONGITUDE"},
      {"STATION_CALLSIGN=\nSTATION_LATITUDE=-90\nSTATION_LONGITUDE=180\nNORAD_VALMORA5=0\nNORAD_TESKRN4=x", false,
       "STATION_CALLSIGN, NORAD_VALMORA5, NORAD_TESKRN4"},
      {"STATION_CALLSIGN=X\nSTATION_LATITUDE=1.5\nSTATION_LONGITUDE=-2\nNORAD_VALMORA5=43017", true, "NORAD_TESKRN4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SidsStationSetup setup = SidsStationFromSettings(ParseSettings(c.text));
    EXPECT_EQ(setup.station.has_value(), c.station);
    EXPECT_EQ(setup.missing, c.missing);
  }
}

}  // namespace
}  // namespace bt
