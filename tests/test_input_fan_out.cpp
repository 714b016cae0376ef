// The beacon as one value: what each reader hands the fan-out (bytes, time as text and
// as a number, station, source), one read feeding the store and every other output.
#include "input/fan_out.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "input/live_session.h"
#include "test_support.h"

namespace bt {
namespace {

using testutil::BeaconLines;
using testutil::Bytes;
using testutil::ByteVector;
using testutil::DumpRecords;
using testutil::FreshReading;
using testutil::TempDir;

// VZ4QLP, OBC time 100000; byte 15 is C0, so the beacon travels escaped.
const std::string kPayload = Bytes("00 82 00 17 00 01 86 A0 56 5A 34 51 4C 50 BD C0 64 30 0A 08 16 0F F9");
constexpr std::string_view kHex = "00820017000186A0565A34514C50BDC064300A08160FF9";
// The same beacon of another satellite's callsign (TK2RN4).
const std::string kOther = [] {
  std::string payload = kPayload;
  payload.replace(8, 6, "TK2RN4");
  return payload;
}();
constexpr std::string_view kOtherHex = "00820017000186A0544B32524E34BDC064300A08160FF9";

std::string Stuff(std::string_view frame) { return StuffKissFrame(ByteVector(frame)); }
std::string KissBeacon(const std::string& payload = kPayload) { return Stuff(std::string(1, '\0') + payload); }
std::string TimeFrame(std::string_view text) { return Stuff(std::string(1, '\0') + std::string(text)); }
// A 0x09 stamp of 2026-03-14 10:20:30.123 UTC.
const std::string kStamp = Stuff("\x09" + Bytes("00 00 01 9C EB DC 9E 2B"));

std::string HexDump(std::string_view time, std::string_view payloadHex) {
  // The dump holds the 23 bytes, the first of them 00.
  std::string dump = std::string(time) + "\npdu_length = 24\n0000:";
  for (std::size_t i = 0; i < payloadHex.size(); i += 2) {
    if (i == 32) dump += "\n0010:";
    dump += " " + std::string(payloadHex.substr(i, 2));
  }
  return dump + "\n*************************************************\n";
}

struct Case {
  std::string_view name;
  LogKind kind;
  std::vector<std::string> files;
  std::string beacons;  // BeaconLines' text of what the fan-out was handed
};

// Each kind of log hands every beacon with its reception, over the files of one command,
// and the records are the same as without the fan-out.
TEST(FanOut, EveryReaderHandsEachBeaconWithItsReception) {
  const std::string hex(kHex), other(kOtherHex);
  const Case cases[] = {
      {"KISS: a stamp keeps its milliseconds, a text time is whole seconds, the last time carries into the next file",
       LogKind::Kiss,
       {kStamp + KissBeacon() + TimeFrame("2026-03-14 10:20:40") + Stuff(std::string(1, '\0') + "short") +
            KissBeacon(kOther),
        KissBeacon()},
       "2026-03-14 10:20:30|1773483630123||kiss|" + hex + "\n" + "2026-03-14 10:20:40|1773483640000||kiss|" + other +
           "\n" + "2026-03-14 10:20:40|1773483640000||kiss|" + hex + "\n"},
      {"KISS: a time that reads as none has no number", LogKind::Kiss, {TimeFrame("2016 (garbled)") + KissBeacon()},
       "2016 (garbled)|-||kiss|" + hex + "\n"},
      {"text log", LogKind::Text, {HexDump("2026-03-14 10:20:30", kHex) + HexDump("2026-03-14 10:20:40 UTC", kOtherHex)},
       "2026-03-14 10:20:30|1773483630000||text|" + hex + "\n" + "2026-03-14 10:20:40 UTC|1773483640000||text|" + other +
           "\n"},
      {"downloads: every reception, each with its station and time, before merging",
       LogKind::Satnogs,
       {"2026-03-14 10:20:40|" + hex + "\n",
        R"([{"timestamp": "2026-03-14T10:20:30Z", "frame": ")" + hex + R"(", "observer": "ZZ0ZZ-KN00"},)"
        R"( {"timestamp": "2026-03-14T10:20:35Z", "frame": ")" + other + R"(", "observer": "YY1YY"}])"},
       "2026-03-14 10:20:40|1773483640000||download|" + hex + "\n" +
           "2026-03-14 10:20:30|1773483630000|ZZ0ZZ-KN00|download|" + hex + "\n" +
           "2026-03-14 10:20:35|1773483635000|YY1YY|download|" + other + "\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const std::string& file : c.files) paths.push_back(dir.Write("f" + std::to_string(paths.size()), file));

    auto plain = FreshReading();
    FanOut none;
    ASSERT_TRUE(ReadInputs(c.kind, paths, plain->store, plain->carry, {}, none).result) << c.name;

    BeaconLines first, second;
    FanOut both;
    both.Add(first);
    both.Add(second);
    auto fed = FreshReading();
    ASSERT_TRUE(ReadInputs(c.kind, paths, fed->store, fed->carry, {}, both).result) << c.name;
    EXPECT_EQ(first.lines, c.beacons) << c.name;
    EXPECT_EQ(second.lines, c.beacons) << c.name;
    EXPECT_EQ(DumpRecords(*fed), DumpRecords(*plain)) << c.name;
  }
}

// The store takes a download's merged records (one record at the earliest time, in time
// order) while the sinks beside it take every reception, from the one read.
TEST(FanOut, DownloadsMergeForTheStoreWhileTheSinksGetEveryReception) {
  TempDir dir;
  const std::string hex(kHex);
  const std::vector<std::string> paths = {
      dir.Write("a.csv", "2026-03-14 10:20:40|" + hex + "\n2026-03-14 10:20:50|" + std::string(kOtherHex) + "\n"),
      dir.Write("b.json", R"([{"timestamp": "2026-03-14T10:20:30Z", "frame": ")" + hex + R"(", "observer": "X1"}])")};
  auto state = FreshReading();
  BeaconLines receptions;
  FanOut beacons;
  beacons.Add(receptions);
  const InputsRead read = ReadInputs(LogKind::Satnogs, paths, state->store, state->carry, {}, beacons);
  ASSERT_TRUE(read.result);
  EXPECT_EQ(receptions.count, 3);
  ASSERT_EQ(state->store.Count(), 2);
  EXPECT_EQ(state->store[1].RxTime, "2026-03-14 10:20:30");
  EXPECT_EQ(state->store[2].RxTime, "2026-03-14 10:20:50");
  EXPECT_EQ(read.notes, "1 duplicate frame merged");
}

// A failed file ends the command there: the beacons read before it went on, the path
// is named, and nothing after it is read.
TEST(FanOut, AFileThatCannotBeOpenedEndsTheReading) {
  TempDir dir;
  const std::vector<std::string> paths = {dir.Write("a.kss", TimeFrame("2026-03-14 10:20:40") + KissBeacon()),
                                          dir.File("missing.kss"), dir.Write("c.kss", KissBeacon())};
  auto state = FreshReading();
  BeaconLines seen;
  FanOut beacons;
  beacons.Add(seen);
  const InputsRead read = ReadInputs(LogKind::Kiss, paths, state->store, state->carry, {}, beacons);
  EXPECT_EQ(read.result.status, ReadStatus::CannotOpen);
  EXPECT_EQ(read.failedPath, paths[1]);
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(state->store.Count(), 1);
}

// The live rule, once: the time a beacon carries, else a time frame's since the last
// beacon, else its arrival; as a number a stamp's milliseconds, the arrival's on the
// clock, and the arrival where a carried text reads as no time (the record keeps the text).
TEST(FanOut, LiveBeaconsGoOnWithTheLiveReceptionTime) {
  std::int64_t now = 1773483700456;  // 2026-03-14 10:21:40.456
  BeaconLines seen;
  FanOut beacons;
  beacons.Add(seen);
  ReadSink sink;
  sink.beacons = beacons.ForReader();
  LiveKissSession session(sink, "", [&now] { return now; });
  RecordStore store;
  store.Clear(RecordStore::Keep::Newest);
  session.ConnectionStarted();
  const std::string bytes = kStamp + KissBeacon() + KissBeacon(kOther) + TimeFrame("201x garbled") + KissBeacon();
  session.Feed(store, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const std::string hex(kHex), other(kOtherHex);
  EXPECT_EQ(seen.lines, "2026-03-14 10:20:30|1773483630123||live|" + hex + "\n" +
                            "2026-03-14 10:21:40|1773483700456||live|" + other + "\n" +
                            "201x garbled|1773483700456||live|" + hex + "\n");
  ASSERT_EQ(store.Count(), 3);
  EXPECT_EQ(store[3].RxTime, "201x garbled");
}

}  // namespace
}  // namespace bt
