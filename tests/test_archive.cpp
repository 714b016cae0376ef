// The archive against a real PostgreSQL 15 server that the tests start for themselves.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/date_time.h"
#include "input/archive.h"
#include "input/live_session.h"
#include "test_archive_server.h"

namespace {

using bt::testutil::PostgresServer;

constexpr std::int64_t kT0 = 1700000000;  // 2023-11-14 22:13:20 UTC

bt::ArchiveBeacon MakeBeacon(std::uint32_t n, std::string station, std::int64_t time,
                             bt::FrameSource source = bt::FrameSource::Kiss, bool tesk = false) {
  bt::ArchiveBeacon beacon;
  beacon.receivedAt = time;
  beacon.station = std::move(station);
  beacon.source = source;
  for (int i = 0; i < 4; ++i) beacon.payload[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  std::memcpy(beacon.payload.data() + 8, tesk ? "VZ8HRW" : "VZ4QLP", 6);
  for (std::size_t i = 14; i < 23; ++i) beacon.payload[i] = static_cast<std::uint8_t>(n * 7 + i);
  return beacon;
}

class ArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = PostgresServer::Start(why_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "no PostgreSQL server for the archive tests: " << why_;
    database_ = "t" + std::to_string(++databases_);
    ASSERT_TRUE(server_->Psql("postgres", "CREATE DATABASE " + database_));
  }

  std::unique_ptr<bt::Archive> Open(int version = bt::kArchiveSchemaVersion) {
    std::string error;
    auto archive = bt::Archive::Open(server_->Conninfo(database_), error, version);
    EXPECT_TRUE(archive) << error;
    return archive;
  }

  // The first column of the first row of sql, as text.
  std::string Query(const std::string& sql) {
    PGconn* c = PQconnectdb(server_->Conninfo(database_).c_str());
    std::string value = "(failed)";
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    return value;
  }
  bool Execute(const std::string& sql) {
    PGconn* c = PQconnectdb(server_->Conninfo(database_).c_str());
    bool ok = false;
    if (PQstatus(c) == CONNECTION_OK) {
      PGresult* r = PQexec(c, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      PQclear(r);
    }
    PQfinish(c);
    return ok;
  }
  std::string Counts() {
    return Query("SELECT (SELECT count(*) FROM frames) || ' ' || (SELECT count(*) FROM beacons) || ' ' ||"
                 " (SELECT count(*) FROM receptions)");
  }

  static PostgresServer* server_;
  static std::string why_;
  static int databases_;
  std::string database_;
};

PostgresServer* ArchiveTest::server_ = nullptr;
std::string ArchiveTest::why_;
int ArchiveTest::databases_ = 0;

TEST_F(ArchiveTest, CreatesTheSchemaAndUpgradesAnOlderOne) {
  {
    auto archive = Open(1);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->SchemaVersion(), 1);
    const std::vector<bt::ArchiveBeacon> beacons = {MakeBeacon(1, "a", kT0)};
    ASSERT_EQ(archive->Store(beacons), "");
    EXPECT_EQ(Query("SELECT count(*) FROM pg_views WHERE viewname = 'beacon_values'"), "0");
  }
  auto archive = Open();
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->SchemaVersion(), bt::kArchiveSchemaVersion);
  EXPECT_EQ(Query("SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_version"), "1,2,3");
  // What version 1 held is there, and the view made by version 2 shows it.
  EXPECT_EQ(Counts(), "1 1 1");
  EXPECT_EQ(Query("SELECT count(*) || ' ' || min(satellite) FROM beacon_values"), "9 VALMORA-5");
  EXPECT_EQ(Query("SELECT value FROM beacon_values WHERE channel = 'COM Temperature'"), "27");  // byte 20: 7+20
  // Opening again changes nothing.
  archive.reset();
  archive = Open();
  EXPECT_EQ(Query("SELECT count(*) FROM schema_version"), "3");
}

TEST_F(ArchiveTest, SameBeaconFromStationsAndRunsIsOneBeacon) {
  auto archive = Open();
  ASSERT_TRUE(archive);
  // Beacon 1 heard by two stations, the later one first; beacon 2 once; then the same
  // batch stored again.
  const std::vector<bt::ArchiveBeacon> first = {MakeBeacon(1, "north", kT0 + 5), MakeBeacon(1, "south", kT0 + 2),
                                                MakeBeacon(2, "north", kT0 + 60, bt::FrameSource::Download)};
  ASSERT_EQ(archive->Store(first), "");
  ASSERT_EQ(archive->Store(first), "");
  EXPECT_EQ(Counts(), "3 2 3");
  EXPECT_EQ(Query("SELECT to_char(first_received_at AT TIME ZONE 'UTC', 'HH24:MI:SS') FROM beacons ORDER BY id LIMIT 1"),
            "22:13:22");
  // An even earlier reception moves the beacon's time back; a text field with a tab and a
  // backslash stays what it was.
  const std::vector<bt::ArchiveBeacon> second = {MakeBeacon(1, "we\\st\tend", kT0 - 100, bt::FrameSource::Text)};
  ASSERT_EQ(archive->Store(second), "");
  EXPECT_EQ(Counts(), "4 2 4");
  EXPECT_EQ(Query("SELECT station FROM receptions WHERE source = 'text'"), "we\\st\tend");
  EXPECT_EQ(Query("SELECT extract(epoch FROM min(first_received_at))::bigint FROM beacons"), std::to_string(kT0 - 100));
}

TEST_F(ArchiveTest, StationsStoringTheSameBeaconsAtOnceGiveOneBeaconEach) {
  // Each station's batches hold beacons new to the archive and beacons the other station
  // may have stored a moment before; the two store at the same time, on connections of
  // their own. Station "late" hears every beacon a second after "early".
  constexpr std::uint32_t kBeacons = 3000;
  constexpr std::size_t kBatch = 250;
  const auto load = [&](const std::string& station, std::int64_t delay, std::string& error) {
    auto archive = bt::Archive::Open(server_->Conninfo(database_), error);
    if (!archive) return;
    bt::ArchiveFeed feed(*archive, kBatch);
    for (std::uint32_t n = 0; n < kBeacons && error.empty(); ++n) {
      error = feed.Add(MakeBeacon(n, station, kT0 + n + delay, bt::FrameSource::Live, n % 3 == 0));
    }
    if (error.empty()) error = feed.Flush();
  };
  std::string lateError, earlyError;
  std::thread late([&] { load("late", 1, lateError); });
  load("early", 0, earlyError);
  late.join();
  ASSERT_EQ(earlyError, "");
  ASSERT_EQ(lateError, "");
  const std::string beacons = std::to_string(kBeacons), receptions = std::to_string(2 * kBeacons);
  EXPECT_EQ(Counts(), receptions + " " + beacons + " " + receptions);
  // Every beacon at the earlier station's time, whichever stored it first.
  EXPECT_EQ(Query("SELECT count(*) FROM beacons b JOIN receptions r ON r.beacon_id = b.id"
                  " WHERE r.station = 'early' AND r.received_at = b.first_received_at"),
            beacons);
  EXPECT_EQ(Query("SELECT count(DISTINCT id) FROM beacons"), beacons);
}

TEST_F(ArchiveTest, LoadRangeGivesTheEarliestBeaconsOfTheSatellitesAsked) {
  auto archive = Open();
  ASSERT_TRUE(archive);
  std::vector<bt::ArchiveBeacon> beacons;
  for (std::uint32_t n = 0; n < 40; ++n) beacons.push_back(MakeBeacon(n, "a", kT0 + 100 - n, bt::FrameSource::Kiss, n % 2 == 1));
  ASSERT_EQ(archive->Store(beacons), "");
  EXPECT_EQ(Query("SELECT count(*) FROM pg_indexes WHERE indexname = 'beacons_by_time'"), "1");

  struct Case {
    std::vector<std::string> satellites;
    std::int64_t from, to;
    int limit, count;
    std::string firstObc;
  };
  const Case cases[] = {
      {{}, kT0, kT0 + 1000, 10000, 40, "39"},
      {{"TESK-RN4"}, kT0, kT0 + 1000, 10000, 20, "39"},
      {{"VALMORA-5"}, kT0, kT0 + 1000, 10000, 20, "38"},
      {{"VALMORA-5", "TESK-RN4"}, kT0 + 90, kT0 + 1000, 3, 3, "10"},  // [kT0+90, ..): n <= 10
      {{"nobody\"s"}, kT0, kT0 + 1000, 10000, 0, ""},
  };
  for (const Case& c : cases) {
    bt::RecordStore store;
    ASSERT_EQ(archive->LoadRange(c.from, c.to, c.satellites, store, c.limit), "");
    EXPECT_EQ(store.Count(), c.count);
    if (store.Count() == 0) continue;
    EXPECT_EQ(store[1].ObcTime, c.firstObc);
    for (int r = 2; r <= store.Count(); ++r) EXPECT_LE(store[r - 1].RxTime.view(), store[r].RxTime.view());
  }
  bt::RecordStore store;
  ASSERT_EQ(archive->LoadRange(kT0, kT0 + 1000, {}, store), "");
  EXPECT_EQ(store[1].RxTime, "2023-11-14 22:14:21");  // beacon 39, kT0 + 61
}

TEST_F(ArchiveTest, NewBeaconsAreAnnouncedToAnotherConnection) {
  auto writer = Open();
  auto listener = Open();
  ASSERT_TRUE(writer && listener);
  ASSERT_EQ(listener->Listen(), "");
  std::vector<bt::ArchiveNotice> notices;
  ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(50), notices), "");
  EXPECT_TRUE(notices.empty());

  const std::vector<bt::ArchiveBeacon> beacons = {MakeBeacon(1, "a", kT0), MakeBeacon(2, "a", kT0 + 1)};
  ASSERT_EQ(writer->Store(beacons), "");
  for (int i = 0; i < 20 && notices.size() < 2; ++i) {
    ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(250), notices), "");
  }
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(std::to_string(notices[0].beaconId), Query("SELECT min(id) FROM beacons"));
  // A beacon already there is no news.
  ASSERT_EQ(writer->Store(beacons), "");
  notices.clear();
  ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(300), notices), "");
  EXPECT_TRUE(notices.empty());

  // A batch of more beacons than one announcement holds: every new one, in order, once;
  // the two known already are not among them.
  std::vector<bt::ArchiveBeacon> many;
  for (std::uint32_t n = 1; n <= 700; ++n) many.push_back(MakeBeacon(n, "b", kT0 + n));
  ASSERT_EQ(writer->Store(many), "");
  for (int i = 0; i < 20 && notices.size() < 698; ++i) {
    ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(250), notices), "");
  }
  std::string announced;
  for (const bt::ArchiveNotice& notice : notices) announced += std::to_string(notice.beaconId) + ",";
  EXPECT_EQ(announced, Query("SELECT string_agg(id::text || ',', '' ORDER BY id) FROM beacons WHERE id > " +
                             std::to_string(notices.empty() ? 0 : notices.front().beaconId - 1)));
  EXPECT_EQ(notices.size(), 698u);
}

TEST_F(ArchiveTest, AnnouncedBeaconsLoadByIdInTimeOrderAndReceptionsCountByStation) {
  auto archive = Open();
  ASSERT_TRUE(archive);
  const std::vector<bt::ArchiveBeacon> beacons = {MakeBeacon(1, "a", kT0 + 20), MakeBeacon(2, "a", kT0 + 10),
                                                  MakeBeacon(3, "b", kT0 + 30, bt::FrameSource::Kiss, true),
                                                  MakeBeacon(1, "b", kT0 + 25)};
  ASSERT_EQ(archive->Store(beacons), "");
  const auto id = [&](int obc) { return std::stoll(Query("SELECT id FROM beacons WHERE obc_time = " + std::to_string(obc))); };
  const std::vector<std::int64_t> ids = {id(3), id(1), 999999, id(2)};
  bt::RecordStore store;
  ASSERT_EQ(archive->LoadBeacons(ids, store), "");
  ASSERT_EQ(store.Count(), 3) << "an unknown id is passed over";
  const std::string times[] = {"2023-11-14 22:13:30", "2023-11-14 22:13:40", "2023-11-14 22:13:50"};
  const std::uint32_t obc[] = {2, 1, 3};
  for (int r = 1; r <= 3; ++r) {
    const auto i = static_cast<std::size_t>(r - 1);
    EXPECT_EQ(store[r].RxTime.str(), times[i]) << r;
    EXPECT_EQ(store[r].ObcTime, std::to_string(obc[i])) << r;
    EXPECT_EQ(store[r].Payload, beacons[obc[i] == 1 ? 0 : obc[i] == 2 ? 1 : 2].payload) << r;
  }
  for (const auto& [station, expected] : {std::pair<const char*, std::int64_t>{"a", 2}, {"b", 2}, {"nobody", 0}}) {
    std::int64_t count = -1;
    ASSERT_EQ(archive->CountReceptions(station, count), "");
    EXPECT_EQ(count, expected) << station;
  }
}

TEST_F(ArchiveTest, WrongPasswordMissingDatabaseAndServerDownNameTheServerNotThePassword) {
  struct Case {
    std::string conninfo, expected;
  };
  const Case cases[] = {
      {server_->Conninfo(database_, "wrong-Pw-123"), "password authentication failed"},
      {server_->Conninfo("no_such_db"), "does not exist"},
      // No server at that port: as one that is down.
      {"host=" + server_->Dir() + " port=" + std::to_string(server_->Port() + 1) + " dbname=x user=postgres password=" +
           PostgresServer::kPassword,
       "Is the server running"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(bt::Archive::Open(c.conninfo, error));
    EXPECT_NE(error.find("cannot connect to the archive " + server_->Dir() + ":"), std::string::npos) << error;
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(error.find("wrong-Pw-123"), std::string::npos) << error;
    EXPECT_EQ(error.find(PostgresServer::kPassword), std::string::npos) << error;
    EXPECT_EQ(error.find("password="), std::string::npos) << error;
  }
}

TEST_F(ArchiveTest, ServerKilledMidLoadLeavesWholeBatchesAndTheSameLoadCompletesIt) {
  constexpr std::uint32_t kBeacons = 60000;
  constexpr std::size_t kBatch = 2000;
  const auto load = [&](std::atomic<std::uint32_t>& added) {
    std::string error;
    auto archive = bt::Archive::Open(server_->Conninfo(database_), error);
    if (!archive) return error;
    bt::ArchiveFeed feed(*archive, kBatch);
    for (std::uint32_t n = 0; n < kBeacons; ++n) {
      error = feed.Add(MakeBeacon(n, "a", kT0 + n, bt::FrameSource::Download));
      if (!error.empty()) return error;
      added.store(n, std::memory_order_relaxed);
    }
    return feed.Flush();
  };

  std::atomic<std::uint32_t> added{0};
  std::atomic<bool> done{false};
  std::thread killer([&] {
    while (added.load(std::memory_order_relaxed) < 4 * kBatch + kBatch / 2 && !done) std::this_thread::yield();
    server_->Stop();
  });
  const std::string error = load(added);
  done = true;
  killer.join();
  EXPECT_NE(error, "");
  EXPECT_NE(error.find(server_->Dir()), std::string::npos) << error;
  ASSERT_TRUE(server_->Resume());

  const std::string frames = Query("SELECT count(*) FROM frames");
  ASSERT_NE(frames, "(failed)");
  EXPECT_EQ(std::stoll(frames) % static_cast<long long>(kBatch), 0) << frames;
  EXPECT_LT(std::stoll(frames), kBeacons);
  EXPECT_EQ(Counts(), frames + " " + frames + " " + frames);

  std::atomic<std::uint32_t> again{0};
  EXPECT_EQ(load(again), "");
  const std::string all = std::to_string(kBeacons);
  EXPECT_EQ(Counts(), all + " " + all + " " + all);
}

TEST_F(ArchiveTest, FeedHoldsBeaconsWhileTheServerIsDownAndStoresThemOnceBack) {
  auto archive = Open();
  ASSERT_TRUE(archive);
  bt::ArchiveFeed feed(*archive, 1, 3);
  ASSERT_EQ(feed.Add(MakeBeacon(1, "a", kT0, bt::FrameSource::Live)), "");
  ASSERT_TRUE(server_->Stop());
  EXPECT_NE(feed.Add(MakeBeacon(2, "a", kT0 + 1, bt::FrameSource::Live)), "");
  for (std::uint32_t n = 3; n <= 6; ++n) feed.Add(MakeBeacon(n, "a", kT0 + n, bt::FrameSource::Live));
  EXPECT_EQ(feed.Held(), 3u);
  EXPECT_EQ(feed.Dropped(), 2);
  EXPECT_TRUE(feed.fullNoticePending);
  ASSERT_TRUE(server_->Resume());
  std::string error = "not yet";
  for (int i = 0; i < 40 && !error.empty(); ++i) {
    error = feed.Flush();
    if (!error.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(error, "");
  EXPECT_EQ(feed.Held(), 0u);
  EXPECT_EQ(Counts(), "4 4 4");
}

// One beacon as each kind of log holds it: its bytes 0..3 are no part of a record, so the
// archive must take them from what was received.
bt::ArchiveBeacon FullBeacon(std::uint32_t n) {
  bt::ArchiveBeacon beacon = MakeBeacon(n, "", 0);
  beacon.payload[1] = 0x82;
  beacon.payload[3] = static_cast<std::uint8_t>(0x17 + n);
  return beacon;
}
std::string Moment(std::int64_t seconds) { return bt::IsoUtcText(seconds).substr(0, 19).replace(10, 1, " "); }
std::string KissBeacon(const bt::ArchiveBeacon& beacon) {
  std::string frame = "\xC0";
  frame += '\0';
  for (const std::uint8_t byte : beacon.payload) {
    if (byte == 0xC0) {
      frame += "\xDB\xDC";
    } else if (byte == 0xDB) {
      frame += "\xDB\xDD";
    } else {
      frame += static_cast<char>(byte);
    }
  }
  return frame + "\xC0";
}
std::string HexDump(std::int64_t time, const bt::ArchiveBeacon& beacon) {
  std::string dump = Moment(time) + "\npdu_length = 24\n0000:";
  for (std::size_t i = 0; i < beacon.payload.size(); ++i) {
    if (i == 16) dump += "\n0010:";
    dump += " " + bt::HexByte(beacon.payload[i]);
  }
  return dump + "\n*************************************************\n";
}
std::string DownloadLine(std::int64_t time, const bt::ArchiveBeacon& beacon) {
  std::string line = Moment(time) + "|";
  for (const std::uint8_t byte : beacon.payload) line += bt::HexByte(byte);
  return line + "\n";
}

// beacon-decode with --archive, run as its own process.
struct Decoded {
  int status = -1;
  std::string output;  // standard output and error together
};

Decoded Decode(const std::string& arguments, const std::string& environment = "") {
  Decoded run;
  const std::string command = environment + " " + BT_BEACON_DECODE + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(ArchiveTest, CommandLineArchivesWhatItReadsOnceHoweverOftenItRuns) {
  const std::string samples = BT_SAMPLES_DIR;
  const std::string password = std::string("PGPASSWORD='") + PostgresServer::kPassword + "'";
  // Two stations' downloads of the same pass: frames overlap.
  const std::string dir = server_->Dir();
  std::ofstream(dir + "/north.csv") << "2024-03-01 10:00:00|0000000000000001565A34514C50" + std::string(18, '1') << "\n"
                                    << "2024-03-01 10:00:10|0000000000000002565A34514C50" + std::string(18, '2') << "\n";
  std::ofstream(dir + "/south.csv") << "2024-03-01 10:00:01|0000000000000001565A34514C50" + std::string(18, '1') << "\n";
  // A JSON download names each frame's station; one without falls back to --station.
  std::ofstream(dir + "/page.json")
      << R"({"results": [{"timestamp": "2024-03-01T10:00:03Z", "observer": "KX9-west", "frame": "0000000000000001565A34514C50)"
      << std::string(18, '1') << R"("}, {"timestamp": "2024-03-01T10:00:04Z", "observer": 17, "frame": "0000000000000001565A34514C50)"
      << std::string(18, '1') << R"("}]})";
  struct Step {
    std::string arguments;
    std::string counts;  // frames, beacons, receptions after it
  };
  const Step steps[] = {
      {"--satnogs " + dir + "/north.csv --station north", "2 2 2"},
      {"--satnogs " + dir + "/south.csv --station south", "3 2 3"},
      {"--satnogs " + dir + "/south.csv --station south", "3 2 3"},
      {"--satnogs " + dir + "/page.json --station json", "5 2 5"},
      {"--kiss " + samples + "/kiss_timestamps.kss --station east", ""},
  };

  for (const Step& step : steps) {
    const Decoded run = Decode("--archive '" + server_->Url(database_) + "' " + step.arguments + " -o /dev/null", password);
    ASSERT_EQ(run.status, 0) << step.arguments << ": " << run.output;
    if (!step.counts.empty()) {
      EXPECT_EQ(Counts(), step.counts) << step.arguments;
    }
  }
  const std::string afterKiss = Counts();
  EXPECT_NE(afterKiss, "5 2 5");
  EXPECT_EQ(Query("SELECT string_agg(station, ',' ORDER BY received_at) FROM receptions WHERE source = 'download'"),
            "north,south,KX9-west,json,north");
  // The KISS log again adds nothing; its beacons took the times of its time frames.
  ASSERT_EQ(Decode("--archive '" + server_->Url(database_) + "' " + steps[4].arguments + " -o /dev/null", password).status, 0);
  EXPECT_EQ(Counts(), afterKiss);
  EXPECT_EQ(Query("SELECT count(*) FROM receptions WHERE source = 'kiss' AND station = 'east'"),
            Query("SELECT count(*) FROM frames WHERE source = 'kiss'"));
  EXPECT_EQ(Query("SELECT station FROM receptions r JOIN beacons b ON b.id = r.beacon_id"
                  " WHERE r.source = 'download' ORDER BY r.received_at LIMIT 1"),
            "north");
  // Archiving changes nothing of what is written.
  const std::string inputs[] = {"--satnogs " + dir + "/page.json " + dir + "/north.csv",
                                "--kiss " + samples + "/kiss_timestamps.kss"};
  for (const std::string& input : inputs) {
    const Decoded plain = Decode(input + " --records");
    const Decoded archived = Decode("--archive '" + server_->Url(database_) + "' --station x " + input + " --records", password);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(archived.output, plain.output) << input;
  }
}

TEST_F(ArchiveTest, CommandLineArchivesEveryBeaconOfAKissLogBeyondTheRecordsKept) {
  // A time frame before each beacon, the beacons' bytes stuffed as KISS has it.
  constexpr std::uint32_t kBeacons = bt::kRecordCapacity + 50;
  std::string log;
  for (std::uint32_t n = 0; n < kBeacons; ++n) {
    log += bt::TimeStampFrame(bt::IsoUtcText(kT0 + n).substr(0, 19).replace(10, 1, " "));
    log += "\xC0";
    log += '\0';
    for (const std::uint8_t byte : MakeBeacon(n, "", 0).payload) {
      if (byte == 0xC0) {
        log += "\xDB\xDC";
      } else if (byte == 0xDB) {
        log += "\xDB\xDD";
      } else {
        log += static_cast<char>(byte);
      }
    }
    log += "\xC0";
  }
  const std::string path = server_->Dir() + "/day.kss";
  std::ofstream(path, std::ios::binary) << log;
  const std::string password = std::string("PGPASSWORD='") + PostgresServer::kPassword + "'";
  const Decoded plain = Decode("--kiss " + path + " --records");
  const Decoded archived = Decode("--archive '" + server_->Url(database_) + "' --station s --kiss " + path + " --records", password);
  EXPECT_EQ(archived.status, 0);
  EXPECT_EQ(archived.output, plain.output);
  const std::string all = std::to_string(kBeacons);
  EXPECT_EQ(Counts(), all + " " + all + " " + all);
  EXPECT_EQ(Query("SELECT extract(epoch FROM max(first_received_at))::bigint FROM beacons"), std::to_string(kT0 + kBeacons - 1));
}

TEST_F(ArchiveTest, CommandLineStoppedByAFullDiskKeepsWholeBatchesAndCompletesWhenRunAgain) {
  ASSERT_TRUE(Open());
  // The server's disk fills up during the second batch of 5000.
  ASSERT_TRUE(Execute("CREATE FUNCTION fill_disk() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                      " IF (SELECT count(*) FROM receptions) > 5000 THEN"
                      "  RAISE EXCEPTION 'could not extend file: No space left on device' USING ERRCODE = 'disk_full';"
                      " END IF; RETURN NULL; END $$;"
                      "CREATE TRIGGER full_disk AFTER INSERT ON receptions FOR EACH STATEMENT EXECUTE FUNCTION fill_disk()"));
  const std::string path = server_->Dir() + "/big.csv";
  {
    std::ofstream csv(path);
    for (std::uint32_t n = 0; n < 12000; ++n) {
      const bt::ArchiveBeacon beacon = MakeBeacon(n, "", 0);
      csv << bt::IsoUtcText(kT0 + n).substr(0, 19).replace(10, 1, " ") << '|';
      for (const std::uint8_t byte : beacon.payload) csv << bt::HexByte(byte);
      csv << '\n';
    }
  }
  const std::string output = server_->Dir() + "/big.out";
  const std::string password = std::string("PGPASSWORD='") + PostgresServer::kPassword + "'";
  const std::string command = "--archive '" + server_->Url(database_) + "' --station s --satnogs " + path + " -o " + output;
  const Decoded full = Decode(command, password);
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.output.find("cannot store in the archive " + server_->Name(database_) + ": ERROR: could not extend file"),
            std::string::npos)
      << full.output;
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(Counts(), "5000 5000 5000");

  ASSERT_TRUE(Execute("DROP TRIGGER full_disk ON receptions"));
  const Decoded again = Decode(command, password);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Counts(), "12000 12000 12000");
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(ArchiveTest, CommandLineWithAWrongPasswordSaysWhichServerAndWritesNothing) {
  const std::string output = server_->Dir() + "/out.csv";
  const std::string url = "postgresql://postgres:Hidden-Pw-77@/" + database_ + "?host=" + server_->Dir() +
                          "&port=" + std::to_string(server_->Port());
  const Decoded run = Decode("--archive '" + url + "' --station a --kiss " + std::string(BT_SAMPLES_DIR) +
                         "/kiss_timestamps.kss -o " + output);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot connect to the archive " + server_->Name(database_)), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Hidden-Pw-77"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(Query("SELECT count(*) FROM pg_tables WHERE tablename = 'frames'"), "0");
}

TEST_F(ArchiveTest, CommandLineStoresEachLiveBeaconWithinASecond) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  Decoded run;
  std::thread decoder([&] {
    run = Decode("--archive '" + server_->Url(database_) + "' --station live1 --kiss-tcp 127.0.0.1:" + port +
                     " -o /dev/null",
                 std::string("PGPASSWORD='") + PostgresServer::kPassword + "'");
  });
  const int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  for (std::uint32_t n = 1; n <= 2; ++n) {
    std::string frame = "\xC0";
    frame += '\0';
    for (const std::uint8_t byte : MakeBeacon(n, "", 0).payload) frame += static_cast<char>(byte);
    frame += "\xC0";
    ASSERT_EQ(::send(connection, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    const auto sent = std::chrono::steady_clock::now();
    while (Query("SELECT count(*) FROM receptions WHERE source = 'live' AND station = 'live1'") != std::to_string(n) &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(3)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1)) << "beacon " << n;
  }
  ::close(connection);
  ::close(listener);
  decoder.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Counts(), "2 2 2");
}

TEST_F(ArchiveTest, CommandLineSameBeaconsFromAKissLogAHexDumpLogAndADownloadAreOneBeaconEach) {
  constexpr std::uint32_t kBeacons = 3;
  std::string kiss, text, download;
  for (std::uint32_t n = 0; n < kBeacons; ++n) {
    const bt::ArchiveBeacon beacon = FullBeacon(n);
    const std::int64_t time = kT0 + 10 * n;
    kiss += bt::TimeStampFrame(Moment(time)) + KissBeacon(beacon);
    text += HexDump(time + 1, beacon);
    download += DownloadLine(time + 2, beacon);
  }
  const std::string dir = server_->Dir();
  std::ofstream(dir + "/same.kss", std::ios::binary) << kiss;
  std::ofstream(dir + "/same.txt", std::ios::binary) << text;
  std::ofstream(dir + "/same.csv", std::ios::binary) << download;
  const std::string password = std::string("PGPASSWORD='") + PostgresServer::kPassword + "'";
  const std::string runs[] = {"--station a --kiss " + dir + "/same.kss", "--station b --text " + dir + "/same.txt",
                              "--station b --satnogs " + dir + "/same.csv"};
  for (const std::string& run : runs) {
    const Decoded decoded = Decode("--archive '" + server_->Url(database_) + "' " + run + " -o /dev/null", password);
    ASSERT_EQ(decoded.status, 0) << run << ": " << decoded.output;
  }
  EXPECT_EQ(Counts(), "9 3 9");
  // Each beacon with its bytes as received, first heard by the KISS log's station.
  EXPECT_EQ(Query("SELECT string_agg(encode(substring(payload from 1 for 4), 'hex'), ',' ORDER BY id) FROM beacons"),
            "00820017,00820018,00820019");
  EXPECT_EQ(Query("SELECT string_agg(r.source || '@' || r.station || '+' ||"
                  "  (extract(epoch FROM r.received_at - b.first_received_at))::int, ',' ORDER BY b.id, r.received_at)"
                  " FROM receptions r JOIN beacons b ON b.id = r.beacon_id WHERE b.id = (SELECT min(id) FROM beacons)"),
            "kiss@a+0,text@b+1,download@b+2");
}

TEST_F(ArchiveTest, CommandLineTwoStationsLiveAndFromADownloadGiveOneBeaconPerPayloadWithBothReceptions) {
  constexpr std::uint32_t kBeacons = 3;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const std::string password = std::string("PGPASSWORD='") + PostgresServer::kPassword + "'";

  Decoded live;
  std::thread decoder([&] {
    live = Decode("--archive '" + server_->Url(database_) + "' --station a --kiss-tcp 127.0.0.1:" + port + " -o /dev/null",
                  password);
  });
  const int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string frames, download;
  for (std::uint32_t n = 0; n < kBeacons; ++n) {
    frames += bt::TimeStampFrame(Moment(kT0 + 10 * n)) + KissBeacon(FullBeacon(n));
    download += DownloadLine(kT0 + 10 * n + 3, FullBeacon(n));
  }
  ASSERT_EQ(::send(connection, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  ::close(connection);
  ::close(listener);
  decoder.join();
  ASSERT_EQ(live.status, 0) << live.output;

  std::ofstream(server_->Dir() + "/pass.csv", std::ios::binary) << download;
  const Decoded fromDownload =
      Decode("--archive '" + server_->Url(database_) + "' --station b --satnogs " + server_->Dir() + "/pass.csv -o /dev/null",
             password);
  ASSERT_EQ(fromDownload.status, 0) << fromDownload.output;
  EXPECT_EQ(Counts(), "6 3 6");
  EXPECT_EQ(Query("SELECT string_agg(heard, ',' ORDER BY beacon_id) FROM (SELECT beacon_id,"
                  "  string_agg(source || '@' || station, '+' ORDER BY received_at) AS heard"
                  "  FROM receptions GROUP BY beacon_id) per_beacon"),
            "live@a+download@b,live@a+download@b,live@a+download@b");
}

// A host whose kernel takes the connection but whose server never says a word: libpq
// would wait for it as long as the system lets a connection try.
TEST(ArchiveConnect, AServerThatNeverAnswersIsGivenUpAfterTenSecondsOrTheUsersTimeout) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::string conninfo;
    const char* environment;  // PGCONNECT_TIMEOUT, or null
    double atLeast, below;    // seconds
  };
  const Case cases[] = {
      {"host=127.0.0.1 port=" + port + " dbname=x user=u", nullptr, 9.0, 14.0},
      {"postgresql://u@127.0.0.1:" + port + "/x", nullptr, 9.0, 14.0},
      {"host=127.0.0.1 port=" + port + " dbname=x user=u connect_timeout=2", nullptr, 1.5, 6.0},
      {"postgresql://u@127.0.0.1:" + port + "/x?connect_timeout=2", nullptr, 1.5, 6.0},
      {"host=127.0.0.1 port=" + port + " dbname=x user=u", "3", 2.5, 7.0},
  };
  for (const Case& c : cases) {
    if (c.environment != nullptr) ::setenv("PGCONNECT_TIMEOUT", c.environment, 1);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bt::Archive::Open(c.conninfo, error));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unsetenv("PGCONNECT_TIMEOUT");
    EXPECT_GE(seconds, c.atLeast) << c.conninfo;
    EXPECT_LT(seconds, c.below) << c.conninfo;
    EXPECT_NE(error.find("cannot connect to the archive 127.0.0.1:" + port + "/x: "), std::string::npos) << error;
    EXPECT_NE(error.find("timeout expired"), std::string::npos) << error;
  }
  ::close(listener);
}

}  // namespace
