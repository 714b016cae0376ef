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
#include <csignal>
#include <cstring>
#include <algorithm>
#include <functional>
#include <mutex>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/date_time.h"
#include "archive/archive.h"
#include "archive/archive_sink.h"
#include "input/live_session.h"
#include "test_archive_server.h"

namespace {

using bt::testutil::PostgresServer;

// Given in seconds; MakeBeacon multiplies by 1000, since beacons carry reception times in
// milliseconds.
constexpr std::int64_t kT0 = 1700000000;  // 2023-11-14 22:13:20 UTC

bt::Beacon MakeBeacon(std::uint32_t n, std::string_view station, std::int64_t time,
                      bt::BeaconSource source = bt::BeaconSource::KissLog, bool tesk = false) {
  bt::Beacon beacon;
  beacon.reception.utcMillis = time * 1000;
  beacon.reception.station = bt::SharedText(station);
  beacon.reception.source = source;
  for (int i = 0; i < 4; ++i) beacon.payload[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  std::memcpy(beacon.payload.data() + 8, tesk ? "VZ8HRW" : "VZ4QLP", 6);
  // n * 7 + i keeps only its low eight bits: for n = 40 and i = 14 it is 294, stored as 38.
  for (std::size_t i = 14; i < 23; ++i) beacon.payload[i] = static_cast<std::uint8_t>(n * 7 + i);
  return beacon;
}

// What a reader hands on, kept.
struct Collected : bt::BeaconSink {
  // Copies every beacon handed over, in the order the archive delivers them, so a test can check
  // both the count and the order.
  std::vector<bt::Beacon> beacons;
  void OnBeacon(const bt::Beacon& beacon) override { beacons.push_back(beacon); }
};

// Stores beacons 0..count-1 made by make in batches of `batch`; the first failure.
template <typename Make>
std::string StoreInBatches(bt::Archive& archive, std::uint32_t count, std::size_t batch, Make make) {
  // Store is called each time batch beacons are waiting, and once more for the rest, so 3000
  // beacons in batches of 250 make 12 calls. The first error ends the loop: later beacons are
  // never built and the failed batch is not tried again. A count of 0 makes no call and returns an
  // empty string.
  std::vector<bt::Beacon> beacons;
  for (std::uint32_t n = 0; n < count; ++n) {
    beacons.push_back(make(n));
    if (beacons.size() == batch || n + 1 == count) {
      if (std::string error = archive.Store(beacons); !error.empty()) return error;
      beacons.clear();
    }
  }
  return {};
}

class ArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server serves the whole suite. It is released into a static raw pointer, which
    // TearDownTestSuite deletes. When Start gives nothing, why_ holds the reason and every SetUp
    // fails with it.
    server_ = PostgresServer::Start(why_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A build with the archive runs these: no server is a failure, never a skip.
    ASSERT_NE(server_, nullptr) << "no PostgreSQL server for the archive tests: " << why_;
    // Each test gets a new database (t1, t2, ...), so its counts start from an empty archive. The
    // counter is static, so no name repeats within a run.
    database_ = "t" + std::to_string(++databases_);
    ASSERT_TRUE(server_->Psql("postgres", "CREATE DATABASE " + database_));
  }

  // version lets a test create an archive at an older schema, as the upgrade test does with 3.
  // EXPECT is used rather than ASSERT because the function returns a value; callers assert on the
  // result themselves.
  std::unique_ptr<bt::Archive> Open(int version = bt::kArchiveSchemaVersion) {
    std::string error;
    auto archive = bt::Archive::Open(server_->Conninfo(database_), error, version);
    EXPECT_TRUE(archive) << error;
    return archive;
  }

  // The first column of the first row of sql, as text.
  std::string Query(const std::string& sql) {
    // Uses a connection of its own for each call, apart from any archive under test. Returns
    // "(failed)" when the connection fails, the query fails or there is no row. A SQL NULL comes
    // back as an empty string, since PQgetvalue gives that for NULL.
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
    // Only PGRES_COMMAND_OK counts as success. When sql holds several statements, PQexec reports
    // the last one's result, so a string ending in a SELECT would read as a failure. The upgrade
    // test's string ends with an INSERT.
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
    // Three numbers, "frames beacons receptions": "3 2 3" means, for example, one beacon heard
    // twice and another heard once.
    return Query("SELECT (SELECT count(*) FROM frames) || ' ' || (SELECT count(*) FROM beacons) || ' ' ||"
                 " (SELECT count(*) FROM receptions)");
  }

  static PostgresServer* server_;
  static std::string why_;
  // Numbers the per-test databases, counting on across all tests of the suite.
  static int databases_;
  std::string database_;
};

PostgresServer* ArchiveTest::server_ = nullptr;
std::string ArchiveTest::why_;
int ArchiveTest::databases_ = 0;

TEST_F(ArchiveTest, CreatesTheSchemaAndUpgradesAnOlderOne) {
  // An archive of schema 3 as the last release wrote it: stations and sources as text in
  // every reception.
  {
    // Opened at schema 3 and closed at the end of the block, so the later Open finds an existing
    // schema 3 archive to upgrade.
    auto archive = Open(3);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->SchemaVersion(), 3);
  }
  // The rows carry explicit ids, which do not advance the serial. setval to 2 makes the next
  // beacon stored by the upgraded archive get id 3 instead of colliding with 1. The C++ '\\x'
  // becomes the bytea hex prefix, and 'we\\st end' becomes a station name with one backslash.
  // Beacon 2 has two receptions at the same time and station that differ only in source.
  ASSERT_TRUE(Execute(
      "SELECT setval('beacons_id_seq', 2);"
      "INSERT INTO beacons (id, payload, first_received_at, satellite, callsign, obc_time, channel_values) VALUES"
      " (1, '\\x0000000000000001565a34514c5015161718191a1b1c1d'::bytea, '2023-11-14 22:13:20.250+00', 'VALMORA-5',"
      "  'VZ4QLP', 1, '{1,2,3,4,5,6,27,8,9}'),"
      " (2, '\\x0000000000000002565a38485257151c232a31383f464d'::bytea, '2023-11-14 22:14:00+00', 'TESK-RN4',"
      "  'VZ8HRW', 2, '{1,2,3,4,5,6,7,8,9}');"
      "INSERT INTO receptions VALUES (1, 'north', '2023-11-14 22:13:20.250+00', 'kiss'),"
      " (1, 'we\\st end', '2023-11-14 22:13:21+00', 'download'), (2, 'north', '2023-11-14 22:14:00+00', 'live'),"
      " (2, 'north', '2023-11-14 22:14:00+00', 'text')"));
  // Every reception as one text. It is ordered down to source so that beacon 2's two receptions by
  // north at 22:14:00 keep a fixed order. It must be identical before and after the upgrade.
  const std::string frames = "SELECT string_agg(received_at || ' ' || station || ' ' || source || ' ' || encode(bytes, 'hex'),"
                             " ';' ORDER BY received_at, station, source) FROM frames";
  const std::string before = Query(frames);
  ASSERT_NE(before, "(failed)");
  auto archive = Open();
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->SchemaVersion(), bt::kArchiveSchemaVersion);
  EXPECT_EQ(Query("SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_version"), "1,2,3,4");
  // Every reception kept, shown by frames as before; the stations once each.
  EXPECT_EQ(Query(frames), before);
  EXPECT_EQ(Counts(), "4 2 4");
  // north appears in three receptions but must be a single row of stations after the upgrade.
  EXPECT_EQ(Query("SELECT string_agg(name, ',' ORDER BY id) FROM stations"), "north,we\\st end");
  // The seventh of the channel values, 27, must be readable by channel name through beacon_values.
  EXPECT_EQ(Query("SELECT value FROM beacon_values WHERE channel = 'COM Temperature' AND satellite = 'VALMORA-5'"), "27");
  // The upgraded archive takes more: a known beacon's new reception, a new beacon.
  const std::vector<bt::Beacon> more = {MakeBeacon(1, "south", kT0 + 5), MakeBeacon(3, "north", kT0 + 9)};
  // Beacon 1 from south is a new reception of a known beacon, and beacon 3 is a new beacon. That
  // gives frames 4 + 2, beacons 2 + 1 and receptions 4 + 2, and the new beacon takes id 3.
  ASSERT_EQ(archive->Store(more), "");
  EXPECT_EQ(Counts(), "6 3 6");
  // Opening again changes nothing.
  archive.reset();
  // A second Open at the current version must add no schema_version row, leaving four.
  archive = Open();
  EXPECT_EQ(Query("SELECT count(*) FROM schema_version"), "4");
}

TEST_F(ArchiveTest, SameBeaconFromStationsAndRunsIsOneBeacon) {
  auto archive = Open();
  ASSERT_TRUE(archive);
  // Beacon 1 heard by two stations, the later one first; beacon 2 once; then the same
  // batch stored again.
  const std::vector<bt::Beacon> first = {MakeBeacon(1, "north", kT0 + 5), MakeBeacon(1, "south", kT0 + 2),
                                                MakeBeacon(2, "north", kT0 + 60, bt::BeaconSource::Download)};
  // The same batch is stored twice. The second call adds nothing, leaving beacon 1 with two
  // receptions and beacon 2 with one.
  ASSERT_EQ(archive->Store(first), "");
  ASSERT_EQ(archive->Store(first), "");
  EXPECT_EQ(Counts(), "3 2 3");
  // Beacon 1's first time is south's kT0 + 2 (22:13:22), even though north's later reception came
  // first in the batch.
  EXPECT_EQ(Query("SELECT to_char(first_received_at AT TIME ZONE 'UTC', 'HH24:MI:SS') FROM beacons ORDER BY id LIMIT 1"),
            "22:13:22");
  // An even earlier reception moves the beacon's time back; a station with a backslash,
  // quotes and a comma stays what it was.
  const std::vector<bt::Beacon> second = {MakeBeacon(1, "we\\st \"end\",", kT0 - 100, bt::BeaconSource::TextLog)};
  // A new station hearing beacon 1 at kT0 - 100 adds a fourth reception and no beacon. It also
  // moves first_received_at back to that time.
  ASSERT_EQ(archive->Store(second), "");
  EXPECT_EQ(Counts(), "4 2 4");
  EXPECT_EQ(Query("SELECT station FROM frames WHERE source = 'text'"), "we\\st \"end\",");
  EXPECT_EQ(Query("SELECT extract(epoch FROM min(first_received_at))::bigint FROM beacons"), std::to_string(kT0 - 100));
}

TEST_F(ArchiveTest, StationsStoringTheSameBeaconsAtOnceGiveOneBeaconEach) {
  // Each station's batches hold beacons new to the archive and beacons the other station
  // may have stored a moment before; the two store at the same time, on connections of
  // their own. Station "late" hears every beacon a second after "early".
  constexpr std::uint32_t kBeacons = 3000;
  // 12 batches per station. Because of n % 3 == 0 in the lambda, every third beacon belongs to the
  // other satellite.
  constexpr std::size_t kBatch = 250;
  // error is filled by Open when the connection fails, and by StoreInBatches otherwise. Each call
  // opens its own Archive, so the two threads never share a connection.
  const auto load = [&](const std::string& station, std::int64_t delay, std::string& error) {
    auto archive = bt::Archive::Open(server_->Conninfo(database_), error);
    if (!archive) return;
    error = StoreInBatches(*archive, kBeacons, kBatch, [&](std::uint32_t n) {
      return MakeBeacon(n, station, kT0 + n + delay, bt::BeaconSource::Live, n % 3 == 0);
    });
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
  EXPECT_EQ(Query("SELECT count(*) FROM beacons b JOIN frames f ON f.bytes = b.payload"
                  " WHERE f.station = 'early' AND f.received_at = b.first_received_at"),
            beacons);
  // No payload may have produced two beacon ids, however the two threads' stores interleaved.
  EXPECT_EQ(Query("SELECT count(DISTINCT id) FROM beacons"), beacons);
}

TEST_F(ArchiveTest, LoadRangeGivesTheEarliestBeaconsOfTheSatellitesAsked) {
  auto archive = Open();
  ASSERT_TRUE(archive);
  std::vector<bt::Beacon> beacons;
  // Beacon n is received at kT0 + 100 - n, so n = 39 at kT0 + 61 is the earliest and n = 0 the
  // latest. Odd n belong to the other satellite.
  for (std::uint32_t n = 0; n < 40; ++n) beacons.push_back(MakeBeacon(n, "a", kT0 + 100 - n, bt::BeaconSource::KissLog, n % 2 == 1));
  ASSERT_EQ(archive->Store(beacons), "");
  EXPECT_EQ(Query("SELECT count(*) FROM pg_indexes WHERE indexname = 'beacons_by_time'"), "1");

  struct Case {
    std::vector<std::string> satellites;
    std::int64_t from, to;
    int limit, count;
    std::string firstObc;
  };
  // firstObc is the obc_time of the earliest beacon returned. All 40 start with 39, the odd ones
  // with 39 and the even ones with 38. From kT0 + 90 only n <= 10 remain, and a limit of 3 keeps
  // the three earliest (n = 10, 9, 8), so the first is 10. A satellite name that no beacon has
  // gives no beacons.
  const Case cases[] = {
      {{}, kT0, kT0 + 1000, 10000, 40, "39"},
      {{"TESK-RN4"}, kT0, kT0 + 1000, 10000, 20, "39"},
      {{"VALMORA-5"}, kT0, kT0 + 1000, 10000, 20, "38"},
      {{"VALMORA-5", "TESK-RN4"}, kT0 + 90, kT0 + 1000, 3, 3, "10"},  // [kT0+90, ..): n <= 10
      {{"nobody\"s"}, kT0, kT0 + 1000, 10000, 0, ""},
  };
  for (const Case& c : cases) {
    Collected got;
    ASSERT_EQ(archive->LoadRange(c.from * 1000, c.to * 1000, c.satellites, got, c.limit), "");
    ASSERT_EQ(static_cast<int>(got.beacons.size()), c.count);
    if (got.beacons.empty()) continue;
    bt::TelemetryRecord first;
    // The obc_time is taken back out of the payload by decoding it, which also shows the bytes
    // came back unchanged.
    bt::DecodePayload(bt::BeaconPayload(got.beacons[0].payload), {}, first);
    EXPECT_EQ(first.ObcTime, c.firstObc);
    // Whatever the filter, LoadRange delivers beacons in nondecreasing reception time.
    for (std::size_t r = 1; r < got.beacons.size(); ++r) {
      EXPECT_LE(*got.beacons[r - 1].reception.utcMillis, *got.beacons[r].reception.utcMillis);
    }
  }
  // Each beacon as its first reception: the time as a number and as the views show it,
  // the station, the archive as its source; a reception's milliseconds kept.
  const std::vector<bt::Beacon> precise = {MakeBeacon(99, "b", kT0)};
  // Beacon 99 is stored with a reception 1250 ms before kT0, that is 22:13:18.750. The range
  // starts 2 s before kT0, so it is the first beacon loaded.
  std::vector<bt::Beacon> late = precise;
  late[0].reception.utcMillis = kT0 * 1000 - 1250;
  ASSERT_EQ(archive->Store(late), "");
  Collected got;
  ASSERT_EQ(archive->LoadRange(kT0 * 1000 - 2000, kT0 * 1000 + 1000000, {}, got), "");
  ASSERT_FALSE(got.beacons.empty());
  const bt::Reception& first = got.beacons[0].reception;
  EXPECT_EQ(*first.utcMillis, kT0 * 1000 - 1250);
  // The text drops the milliseconds that utcMillis keeps, giving 22:13:18 and not :19.
  EXPECT_EQ(first.text, "2023-11-14 22:13:18");
  EXPECT_EQ(first.station, "b");
  EXPECT_EQ(first.source, bt::BeaconSource::Archive);
  EXPECT_EQ(got.beacons[1].reception.text, "2023-11-14 22:14:21");  // beacon 39, kT0 + 61
}

TEST_F(ArchiveTest, NewBeaconsAreAnnouncedToAnotherConnection) {
  auto writer = Open();
  auto listener = Open();
  ASSERT_TRUE(writer && listener);
  ASSERT_EQ(listener->Listen(), "");
  std::vector<bt::ArchiveNotice> notices;
  // Before anything is stored, a 50 ms wait must return no error and no notice.
  ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(50), notices), "");
  EXPECT_TRUE(notices.empty());

  const std::vector<bt::Beacon> beacons = {MakeBeacon(1, "a", kT0), MakeBeacon(2, "a", kT0 + 1)};
  ASSERT_EQ(writer->Store(beacons), "");
  // Polls up to 20 times for 250 ms each, stopping as soon as both notices have arrived.
  for (int i = 0; i < 20 && notices.size() < 2; ++i) {
    ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(250), notices), "");
  }
  ASSERT_EQ(notices.size(), 2u);
  // The first notice must be for the lowest id, the first of the two beacons stored.
  EXPECT_EQ(std::to_string(notices[0].beaconId), Query("SELECT min(id) FROM beacons"));
  // A beacon already there is no news.
  ASSERT_EQ(writer->Store(beacons), "");
  // Storing the same beacons again must bring no notice within 300 ms.
  notices.clear();
  ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(300), notices), "");
  EXPECT_TRUE(notices.empty());

  // A batch of many beacons: every new one, in order, once (announced as one range of
  // ids); the two known already are not among them.
  std::vector<bt::Beacon> many;
  // Beacons 1..700 at station b. Beacons 1 and 2 are already stored, so 698 are new.
  for (std::uint32_t n = 1; n <= 700; ++n) many.push_back(MakeBeacon(n, "b", kT0 + n));
  ASSERT_EQ(writer->Store(many), "");
  for (int i = 0; i < 20 && notices.size() < 698; ++i) {
    ASSERT_EQ(listener->WaitForNotices(std::chrono::milliseconds(250), notices), "");
  }
  // Joined together, the notices must equal every id above the first notice's, in id order: none
  // missing, none repeated and none out of order.
  std::string announced;
  for (const bt::ArchiveNotice& notice : notices) announced += std::to_string(notice.beaconId) + ",";
  EXPECT_EQ(announced, Query("SELECT string_agg(id::text || ',', '' ORDER BY id) FROM beacons WHERE id > " +
                             std::to_string(notices.empty() ? 0 : notices.front().beaconId - 1)));
  EXPECT_EQ(notices.size(), 698u);
}

TEST_F(ArchiveTest, AnnouncedBeaconsLoadByIdInTimeOrderAndReceptionsCountByStation) {
  auto archive = Open();
  ASSERT_TRUE(archive);
  // Beacon 1 is heard twice, at a (kT0 + 20) and at b (kT0 + 25). Beacon 2 is earlier than both.
  // Beacon 3 belongs to the other satellite and is heard at b.
  const std::vector<bt::Beacon> beacons = {MakeBeacon(1, "a", kT0 + 20), MakeBeacon(2, "a", kT0 + 10),
                                                  MakeBeacon(3, "b", kT0 + 30, bt::BeaconSource::KissLog, true),
                                                  MakeBeacon(1, "b", kT0 + 25)};
  ASSERT_EQ(archive->Store(beacons), "");
  // obc_time equals the n given to MakeBeacon, so it finds the id of beacon n.
  const auto id = [&](int obc) { return std::stoll(Query("SELECT id FROM beacons WHERE obc_time = " + std::to_string(obc))); };
  // The ids are asked for out of time order and include one that no beacon has.
  const std::vector<std::int64_t> ids = {id(3), id(1), 999999, id(2)};
  Collected got;
  ASSERT_EQ(archive->LoadBeacons(ids, got), "");
  ASSERT_EQ(got.beacons.size(), 3u) << "an unknown id is passed over";
  // Beacons arrive in time order, not in the order asked: obc 2 at kT0 + 10, then obc 1 at kT0 +
  // 20 under station a (its earlier reception), then obc 3 at kT0 + 30.
  const std::string times[] = {"2023-11-14 22:13:30", "2023-11-14 22:13:40", "2023-11-14 22:13:50"};
  const std::string stations[] = {"a", "a", "b"};
  const std::uint32_t obc[] = {2, 1, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got.beacons[i].reception.text, times[i]) << i;
    EXPECT_EQ(got.beacons[i].reception.station, stations[i]) << i;
    // obc 1, 2 and 3 are beacons[0], [1] and [2]. The fourth entry only repeats beacon 1's
    // payload.
    EXPECT_EQ(got.beacons[i].payload, beacons[obc[i] == 1 ? 0 : obc[i] == 2 ? 1 : 2].payload) << i;
  }
  // Announcements as this program and the last release wrote them.
  std::vector<bt::ArchiveNotice> read;
  // ReadAnnouncement appends to read. A range "7-9" gives 7, 8 and 9, a list "20,21" gives each
  // id, and a range that runs backwards adds nothing.
  bt::ReadAnnouncement("7-9", read);
  bt::ReadAnnouncement("12", read);
  bt::ReadAnnouncement("20,21", read);
  bt::ReadAnnouncement("30-1", read);  // no such range
  std::string readIds;
  for (const bt::ArchiveNotice& notice : read) readIds += std::to_string(notice.beaconId) + " ";
  EXPECT_EQ(readIds, "7 8 9 12 20 21 ");
  // a holds beacons 1 and 2, and b holds beacon 3 plus the second reception of beacon 1, so each
  // has 2. An unknown station counts 0 without an error.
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
  // Every case must fail with a message that names the server's directory and the cause, and never
  // contains the password or the conninfo's password= key.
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
  // Builds and stores 60000 beacons in batches of 2000. It records in added the n being built, so
  // another thread can tell how far the load got. If the open fails, it returns Open's error.
  const auto load = [&](std::atomic<std::uint32_t>& added) {
    std::string error;
    auto archive = bt::Archive::Open(server_->Conninfo(database_), error);
    if (!archive) return error;
    return StoreInBatches(*archive, kBeacons, kBatch, [&](std::uint32_t n) {
      added.store(n, std::memory_order_relaxed);
      return MakeBeacon(n, "a", kT0 + n, bt::BeaconSource::Download);
    });
  };

  std::atomic<std::uint32_t> added{0};
  std::atomic<bool> done{false};
  // Stops the server once beacon 9000 is being built, when four Store calls have returned and the
  // fifth batch is half made. done lets the thread leave its wait if the load ends first; it still
  // stops the server then, and Resume below brings it back either way.
  std::thread killer([&] {
    while (added.load(std::memory_order_relaxed) < 4 * kBatch + kBatch / 2 && !done) std::this_thread::yield();
    server_->Stop();
  });
  const std::string error = load(added);
  done = true;
  killer.join();
  // The load must have failed, and its error must name the server that went away.
  EXPECT_NE(error, "");
  EXPECT_NE(error.find(server_->Dir()), std::string::npos) << error;
  ASSERT_TRUE(server_->Resume());

  const std::string frames = Query("SELECT count(*) FROM frames");
  ASSERT_NE(frames, "(failed)");
  // Each batch is stored whole or not at all. So the frames count is a multiple of 2000, less than
  // all, and every stored beacon has exactly one reception.
  EXPECT_EQ(std::stoll(frames) % static_cast<long long>(kBatch), 0) << frames;
  EXPECT_LT(std::stoll(frames), kBeacons);
  EXPECT_EQ(Counts(), frames + " " + frames + " " + frames);

  // The same load, run again from the start, adds the missing beacons while those already stored
  // add nothing, so all three counts end at 60000.
  std::atomic<std::uint32_t> again{0};
  EXPECT_EQ(load(again), "");
  const std::string all = std::to_string(kBeacons);
  EXPECT_EQ(Counts(), all + " " + all + " " + all);
}

// ---- The sink programs feed -----------------------------------------------------------

// Messages a sink tells, kept (the sink's thread tells them).
struct Told {
  // Guards lines, because the function from Teller runs on the sink's thread while the test thread
  // calls Count.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> Teller() {
    return [this](const std::string& text) {
      const std::lock_guard lock(mutex);
      lines.push_back(text);
    };
  }
  // How many told lines contain part, so a test can check that a message came exactly once.
  int Count(std::string_view part) {
    const std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(part) != std::string::npos; }));
  }
};

// A deadline the given number of seconds from now, for Finish.
std::chrono::steady_clock::time_point In(int seconds) { return std::chrono::steady_clock::now() + std::chrono::seconds(seconds); }

TEST_F(ArchiveTest, SinkNeverWaitsOnAServerThatStallsAndStoresEverythingOnceItAnswers) {
  ASSERT_TRUE(Open());
  bt::ArchiveSink::Options options;
  // Batches of 500. A call that takes over 2 s is cut off, and a failed call is retried after 200
  // ms.
  options.batch = 500;
  options.callLimit = std::chrono::milliseconds(2000);
  options.firstRetry = std::chrono::milliseconds(200);
  Told told;
  // application_name lets the test find the server process serving this sink in pg_stat_activity.
  // "here" is the station used for beacons that name none, as these beacons with an empty station
  // do.
  bt::ArchiveSink sink(server_->Conninfo(database_) + " application_name=stalled", "here", told.Teller(), options);
  for (std::uint32_t n = 0; n < 100; ++n) sink.OnBeacon(MakeBeacon(n, "", kT0 + n, bt::BeaconSource::Live));
  // Waits up to 5 s (100 × 50 ms) for the first 100 beacons to be stored, so the sink's connection
  // exists before it is stalled.
  for (int i = 0; i < 100 && sink.Counts().stored < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(sink.Counts().stored, 100);
  // The server process that serves the sink stops answering, as a stalled server does.
  const std::string pid = Query("SELECT pid FROM pg_stat_activity WHERE application_name = 'stalled'");
  ASSERT_NE(pid, "(failed)");
  // SIGSTOP freezes that server process: its connection stays open, but no answer ever comes.
  ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t n = 100; n < 20000; ++n) {
    sink.OnBeacon(MakeBeacon(n, "", kT0 + n, bt::BeaconSource::Live));
    // Sleeps at n = 1000, 2000, ... 19000, which is 19 pauses of 150 ms, about 2.85 s. Handing
    // over must take little more than that.
    if (n % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));  // beacons keep coming for 3 s
  }
  const double handing = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Each beacon was taken at once: handing 19,900 over took the 3 s of pauses, not the
  // stall's; the call the server never answered was cut, and a new connection stores.
  EXPECT_LT(handing, 4.5);
  // Finish runs while the stalled process is still stopped, so all 20000 beacons must be stored
  // through another connection. SIGCONT releases the process only afterwards.
  const bt::ArchiveSinkCounts counts = sink.Finish(In(30));
  ::kill(std::stoi(pid), SIGCONT);
  EXPECT_EQ(counts.asked, 20000);
  EXPECT_EQ(counts.stored, 20000);
  EXPECT_EQ(counts.NotStored(), 0);
  EXPECT_EQ(Counts(), "20000 20000 20000");
  // The times are the receptions', not when the server took them.
  EXPECT_EQ(Query("SELECT count(*) FROM beacons WHERE first_received_at = to_timestamp(" + std::to_string(kT0) +
                  " + obc_time)"),
            "20000");
  // The beacons named no station, so each was stored under the sink's station.
  EXPECT_EQ(Query("SELECT DISTINCT station FROM frames"), "here");
}

TEST_F(ArchiveTest, SinkStartsWhileTheServerIsDownAndStoresOnceItIsUp) {
  ASSERT_TRUE(Open());
  // The server is stopped before the sink is made, so the sink's first connection attempt already
  // fails.
  ASSERT_TRUE(server_->Stop());
  bt::ArchiveSink::Options options;
  options.firstRetry = std::chrono::milliseconds(200);
  // Retries come 200 to 400 ms apart, so several fail within the 600 ms wait below.
  options.lastRetry = std::chrono::milliseconds(400);
  Told told;
  bt::ArchiveSink sink(server_->Conninfo(database_), "here", told.Teller(), options);
  for (std::uint32_t n = 0; n < 3000; ++n) sink.OnBeacon(MakeBeacon(n, "", kT0 + n, bt::BeaconSource::Live));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // After 600 ms without a server, all 3000 beacons are still held in memory: none dropped and
  // none stored.
  EXPECT_EQ(sink.Counts().held, 3000);
  ASSERT_TRUE(server_->Resume());
  const bt::ArchiveSinkCounts counts = sink.Finish(In(30));
  EXPECT_EQ(counts.stored, 3000);
  // newBeacons is 3000 because none of them was in the archive before.
  EXPECT_EQ(counts.newBeacons, 3000);
  EXPECT_EQ(counts.NotStored(), 0);
  EXPECT_EQ(Counts(), "3000 3000 3000");
  // However many retries failed, the user is told once that frames wait and once that the archive
  // is back.
  EXPECT_EQ(told.Count("frames wait in memory until the archive is back"), 1);
  EXPECT_EQ(told.Count("is back; the frames that waited are stored"), 1);
}

TEST_F(ArchiveTest, SinkPastItsBoundDropsAndCountsEveryBeaconNotStored) {
  bt::ArchiveSink::Options options;
  // While nothing can be stored, at most 1000 beacons are held, in batches of 100.
  options.bound = 1000;
  options.batch = 100;
  Told told;
  // No server at that port: as one that is down the whole time.
  bt::ArchiveSink sink("host=" + server_->Dir() + " port=" + std::to_string(server_->Port() + 1) + " dbname=x user=postgres",
                       "here", told.Teller(), options);
  // With the server unreachable, the first 1000 beacons are held and the other 500 dropped.
  for (std::uint32_t n = 0; n < 1500; ++n) sink.OnBeacon(MakeBeacon(n, "", kT0 + n, bt::BeaconSource::Live));
  // A beacon with no reception time, and one that came from the archive itself, are counted apart
  // from the held and dropped ones.
  bt::Beacon untimed = MakeBeacon(1, "", 0, bt::BeaconSource::Live);
  untimed.reception.utcMillis.reset();
  sink.OnBeacon(untimed);
  sink.OnBeacon(MakeBeacon(2, "x", kT0, bt::BeaconSource::Archive));
  // Only a 1 s deadline, since no store can succeed.
  const bt::ArchiveSinkCounts counts = sink.Finish(In(1));
  // asked is 1501 of the 1502 beacons handed over. NotStored is the 1000 held plus the 500
  // dropped, so neither special beacon is in NotStored, and only one of them is in asked.
  EXPECT_EQ(counts.asked, 1501);
  EXPECT_EQ(counts.held, 1000);
  EXPECT_EQ(counts.dropped, 500);
  EXPECT_EQ(counts.NotStored(), 1500);
  EXPECT_EQ(counts.untimed, 1);
  EXPECT_EQ(counts.fromArchive, 1);
  // Reaching the bound is told once, not once per dropped beacon.
  EXPECT_EQ(told.Count("fill the memory set aside"), 1);
}

TEST_F(ArchiveTest, SinkStoresAReceptionWhoseStationCannotBeStoredUnderItsOwnAndTheRestAsNamed) {
  std::string noise(10000, 'x');
  // A linear congruential sequence seeded with 7 gives the same 10000 bytes on every run; bits 16
  // to 23 of each step become a byte.
  std::uint32_t seed = 7;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  struct Case {
    std::string station;
    std::string storedAs;
  };
  // A station with an embedded NUL, and one of 10000 arbitrary bytes, are stored under "here". The
  // other two stations are kept as named.
  const Case cases[] = {
      {std::string("bad\0name", 8), "here"},
      {noise, "here"},
      {"K\xC3\xB6ln", "K\xC3\xB6ln"},  // UTF-8 is fine
      {"north", "north"},
  };
  bt::ArchiveSink sink(server_->Conninfo(database_), "here", nullptr);
  // Beacon n is received at kT0 + n, so ordering frames by received_at gives the order of the
  // cases.
  for (std::uint32_t n = 0; n < std::size(cases); ++n) {
    sink.OnBeacon(MakeBeacon(n, cases[n].station, kT0 + n, bt::BeaconSource::Download));
  }
  const bt::ArchiveSinkCounts counts = sink.Finish(In(20));
  EXPECT_EQ(counts.stored, 4);
  // restationed counts the two receptions stored under the sink's station instead of their own.
  EXPECT_EQ(counts.restationed, 2);
  std::string expected;
  for (const Case& c : cases) expected += (expected.empty() ? "" : ",") + c.storedAs;
  EXPECT_EQ(Query("SELECT string_agg(station, ',' ORDER BY received_at) FROM frames"), expected);
}

// One beacon as each kind of log holds it: its bytes 0..3 are no part of a record, so the
// archive must take them from what was received.
bt::Beacon FullBeacon(std::uint32_t n) {
  // The reception time is not used, because each log written below carries its own times. Byte 1
  // is 0x82 and byte 3 is 0x17 + n, so beacon 0 starts 00 82 00 17, as the query below expects,
  // with bytes 0 and 2 left at 0.
  bt::Beacon beacon = MakeBeacon(n, "", 0);
  beacon.payload[1] = 0x82;
  beacon.payload[3] = static_cast<std::uint8_t>(0x17 + n);
  return beacon;
}
// Takes IsoUtcText's first 19 characters and makes the separator at index 10 a space: kT0 gives
// "2023-11-14 22:13:20", the form the logs use.
std::string Moment(std::int64_t seconds) { return bt::IsoUtcText(seconds).substr(0, 19).replace(10, 1, " "); }
// Builds a KISS data frame: FEND, command byte 0, then the payload with FEND escaped as FESC TFEND
// (DB DC) and FESC escaped as FESC TFESC (DB DD), then a closing FEND.
std::string KissBeacon(const bt::Beacon& beacon) {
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
std::string HexDump(std::int64_t time, const bt::Beacon& beacon) {
  // A hex dump entry: a time line, a pdu_length line, the bytes in rows that start at offsets 0000
  // and 0010 (a new row after 16 bytes), and a line of stars that ends the entry.
  std::string dump = Moment(time) + "\npdu_length = 24\n0000:";
  for (std::size_t i = 0; i < beacon.payload.size(); ++i) {
    if (i == 16) dump += "\n0010:";
    dump += " " + bt::HexByte(beacon.payload[i]);
  }
  return dump + "\n*************************************************\n";
}
std::string DownloadLine(std::int64_t time, const bt::Beacon& beacon) {
  // One download CSV line in the "YYYY-MM-DD HH:MM:SS|HEX" form that the satnogs reader takes.
  std::string line = Moment(time) + "|";
  for (const std::uint8_t byte : beacon.payload) line += bt::HexByte(byte);
  return line + "\n";
}

// beacon-decode with --archive, run as its own process.
struct Decoded {
  // Stays -1 when the program could not be started or did not exit normally.
  int status = -1;
  std::string output;  // standard output and error together
};

Decoded Decode(const std::string& arguments, const std::string& environment = "") {
  Decoded run;
  // environment is put before the shell command (for example PGPASSWORD='...'), so it applies to
  // this run only. 2>&1 puts error messages into output as well.
  const std::string command = environment + " " + BT_BEACON_DECODE + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // Only a normal exit gives a status; a death by signal leaves -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(ArchiveTest, CommandLineArchivesWhatItReadsOnceHoweverOftenItRuns) {
  const std::string samples = BT_SAMPLES_DIR;
  const std::string password = std::string("PGPASSWORD='") + PostgresServer::kPassword + "'";
  // Two stations' downloads of the same pass: frames overlap.
  const std::string dir = server_->Dir();
  // Both files hold beacon 1 with the same payload (8 bytes of n, 6 more bytes, then 9 bytes of
  // 0x11), from north at 10:00:00 and from south at 10:00:01. North also holds beacon 2.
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
  // Counts after each run. North gives 2 beacons, south adds a reception of beacon 1, and south
  // again adds nothing. The JSON page adds two more receptions of beacon 1: one under KX9-west,
  // and one whose observer is a number, under --station json.
  const Step steps[] = {
      {"--satnogs " + dir + "/north.csv --station north", "2 2 2"},
      {"--satnogs " + dir + "/south.csv --station south", "3 2 3"},
      {"--satnogs " + dir + "/south.csv --station south", "3 2 3"},
      {"--satnogs " + dir + "/page.json --station json", "5 2 5"},
      {"--kiss " + samples + "/kiss_timestamps.kss --station east", ""},
  };

  for (const Step& step : steps) {
    // -o /dev/null, because only what reaches the archive matters here.
    const Decoded run = Decode("--archive '" + server_->Url(database_) + "' " + step.arguments + " -o /dev/null", password);
    ASSERT_EQ(run.status, 0) << step.arguments << ": " << run.output;
    if (!step.counts.empty()) {
      EXPECT_EQ(Counts(), step.counts) << step.arguments;
    }
  }
  const std::string afterKiss = Counts();
  // The KISS log's beacons are new to the archive, so the counts must have changed.
  EXPECT_NE(afterKiss, "5 2 5");
  // Download receptions in time order: north 10:00:00, south 10:00:01, KX9-west 10:00:03, json
  // 10:00:04, north 10:00:10.
  EXPECT_EQ(Query("SELECT string_agg(station, ',' ORDER BY received_at) FROM frames WHERE source = 'download'"),
            "north,south,KX9-west,json,north");
  // The KISS log again adds nothing; its beacons took the times of its time frames.
  ASSERT_EQ(Decode("--archive '" + server_->Url(database_) + "' " + steps[4].arguments + " -o /dev/null", password).status, 0);
  // A second run of the KISS log must add nothing.
  EXPECT_EQ(Counts(), afterKiss);
  // Every KISS reception carries the --station given for that run.
  EXPECT_EQ(Query("SELECT count(*) FROM frames WHERE source = 'kiss' AND station = 'east'"),
            Query("SELECT count(*) FROM frames WHERE source = 'kiss'"));
  EXPECT_EQ(Query("SELECT station FROM frames WHERE source = 'download' ORDER BY received_at LIMIT 1"),
            "north");
  // Archiving changes nothing of what is written.
  const std::string inputs[] = {"--satnogs " + dir + "/page.json " + dir + "/north.csv",
                                "--kiss " + samples + "/kiss_timestamps.kss"};
  // Each input, decoded with and without --archive, must give the same records output.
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
  // kRecordCapacity + 50 beacons, so fewer records are kept than beacons read, yet the archive
  // must still receive every beacon.
  std::string log;
  for (std::uint32_t n = 0; n < kBeacons; ++n) {
    // Each time frame gives the beacon after it its reception time, kT0 + n.
    log += bt::TimeStampFrame(bt::IsoUtcText(kT0 + n).substr(0, 19).replace(10, 1, " "));
    log += "\xC0";
    log += '\0';
    // Escaping matters here: byte 7 is n's low byte, which is 0xC0 for n = 192.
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
  // The latest first_received_at must be the last beacon's time frame, kT0 + kBeacons - 1, so no
  // beacon was cut off.
  EXPECT_EQ(Query("SELECT extract(epoch FROM max(first_received_at))::bigint FROM beacons"), std::to_string(kT0 + kBeacons - 1));
}

TEST_F(ArchiveTest, CommandLineStoppedByAFullDiskKeepsWholeBatchesAndCompletesWhenRunAgain) {
  // Opening creates the schema, so the trigger can be put on receptions.
  ASSERT_TRUE(Open());
  // The server's disk fills up during the second batch of 5000.
  ASSERT_TRUE(Execute("CREATE FUNCTION fill_disk() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                      " IF (SELECT count(*) FROM receptions) > 5000 THEN"
                      "  RAISE EXCEPTION 'could not extend file: No space left on device' USING ERRCODE = 'disk_full';"
                      " END IF; RETURN NULL; END $$;"
                      "CREATE TRIGGER full_disk AFTER INSERT ON receptions FOR EACH STATEMENT EXECUTE FUNCTION fill_disk()"));
  // After each insert statement on receptions, the trigger fails with disk_full once more than
  // 5000 rows exist. The statement that went past 5000 is undone with it, so exactly the first
  // batch of 5000 stays.
  const std::string path = server_->Dir() + "/big.csv";
  {
    std::ofstream csv(path);
    for (std::uint32_t n = 0; n < 12000; ++n) {
      const bt::Beacon beacon = MakeBeacon(n, "", 0);
      csv << bt::IsoUtcText(kT0 + n).substr(0, 19).replace(10, 1, " ") << '|';
      for (const std::uint8_t byte : beacon.payload) csv << bt::HexByte(byte);
      csv << '\n';
    }
  }
  const std::string output = server_->Dir() + "/big.out";
  const std::string password = std::string("PGPASSWORD='") + PostgresServer::kPassword + "'";
  const std::string command = "--archive '" + server_->Url(database_) + "' --station s --satnogs " + path + " -o " + output;
  const Decoded full = Decode(command, password);
  // Exit status 1, the server's error passed on under the archive's name, and no output file when
  // archiving fails.
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.output.find("cannot store in the archive " + server_->Name(database_) + ": ERROR: could not extend file"),
            std::string::npos)
      << full.output;
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(Counts(), "5000 5000 5000");

  ASSERT_TRUE(Execute("DROP TRIGGER full_disk ON receptions"));
  // The same command, run after the trigger is gone, stores the other 7000 beacons and now writes
  // the output.
  const Decoded again = Decode(command, password);
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(Counts(), "12000 12000 12000");
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(ArchiveTest, CommandLineWithAWrongPasswordSaysWhichServerAndWritesNothing) {
  const std::string output = server_->Dir() + "/out.csv";
  // The wrong password sits in the URL, and no PGPASSWORD is set for this run.
  const std::string url = "postgresql://postgres:Hidden-Pw-77@/" + database_ + "?host=" + server_->Dir() +
                          "&port=" + std::to_string(server_->Port());
  const Decoded run = Decode("--archive '" + url + "' --station a --kiss " + std::string(BT_SAMPLES_DIR) +
                         "/kiss_timestamps.kss -o " + output);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("cannot connect to the archive " + server_->Name(database_)), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Hidden-Pw-77"), std::string::npos) << run.output;
  EXPECT_FALSE(std::filesystem::exists(output));
  // The run stopped before creating any table in the new, empty database.
  EXPECT_EQ(Query("SELECT count(*) FROM pg_tables WHERE tablename = 'frames'"), "0");
}

TEST_F(ArchiveTest, CommandLineStoresEachLiveBeaconWithinASecond) {
  // Listens on a loopback port chosen by the system (port 0 in address) and reads it back with
  // getsockname, so the decoder can connect to it as its KISS TCP server.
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
  // Decode blocks until the program exits, so it runs on its own thread. The test closes the
  // connection below before joining that thread.
  std::thread decoder([&] {
    run = Decode("--archive '" + server_->Url(database_) + "' --station live1 --kiss-tcp 127.0.0.1:" + port +
                     " -o /dev/null",
                 std::string("PGPASSWORD='") + PostgresServer::kPassword + "'");
  });
  // Blocks until the decoder has connected.
  const int connection = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  for (std::uint32_t n = 1; n <= 2; ++n) {
    std::string frame = "\xC0";
    frame += '\0';
    for (const std::uint8_t byte : MakeBeacon(n, "", 0).payload) frame += static_cast<char>(byte);
    frame += "\xC0";
    ASSERT_EQ(::send(connection, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    const auto sent = std::chrono::steady_clock::now();
    // Polls every 20 ms, for up to 3 s, until n live frames from live1 are stored; the expectation
    // below requires under a second.
    while (Query("SELECT count(*) FROM frames WHERE source = 'live' AND station = 'live1'") != std::to_string(n) &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(3)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1)) << "beacon " << n;
  }
  ::close(connection);
  ::close(listener);
  decoder.join();
  // After the connection closes, the run must end with status 0, with each of the two beacons
  // stored once.
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Counts(), "2 2 2");
}

TEST_F(ArchiveTest, CommandLineSameBeaconsFromAKissLogAHexDumpLogAndADownloadAreOneBeaconEach) {
  // Three beacons written three ways: a KISS log with time frames at kT0 + 10n, a hex dump one
  // second later and a download line two seconds later.
  constexpr std::uint32_t kBeacons = 3;
  std::string kiss, text, download;
  for (std::uint32_t n = 0; n < kBeacons; ++n) {
    const bt::Beacon beacon = FullBeacon(n);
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
  // Each beacon must be a single beacon with three receptions: 9 frames and 3 beacons.
  EXPECT_EQ(Counts(), "9 3 9");
  // Each beacon with its bytes as received, first heard by the KISS log's station.
  EXPECT_EQ(Query("SELECT string_agg(encode(substring(payload from 1 for 4), 'hex'), ',' ORDER BY id) FROM beacons"),
            "00820017,00820018,00820019");
  // Beacon 0's receptions, measured from its first time: the KISS log's at +0 under station a,
  // then the hex dump's at +1 and the download's at +2 under b.
  EXPECT_EQ(Query("SELECT string_agg(r.source || '@' || r.station || '+' ||"
                  "  (extract(epoch FROM r.received_at - b.first_received_at))::int, ',' ORDER BY b.id, r.received_at)"
                  " FROM frames r JOIN beacons b ON b.payload = r.bytes WHERE b.id = (SELECT min(id) FROM beacons)"),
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
    // Each beacon is heard live at kT0 + 10n and appears in the download 3 s later, from station
    // b.
    frames += bt::TimeStampFrame(Moment(kT0 + 10 * n)) + KissBeacon(FullBeacon(n));
    download += DownloadLine(kT0 + 10 * n + 3, FullBeacon(n));
  }
  // All frames go out in one send, and the connection is then closed, which ends the live run.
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
  // 3 beacons, each with one live reception from a and one download reception from b.
  EXPECT_EQ(Counts(), "6 3 6");
  EXPECT_EQ(Query("SELECT string_agg(heard, ',' ORDER BY bytes) FROM (SELECT bytes,"
                  "  string_agg(source || '@' || station, '+' ORDER BY received_at) AS heard"
                  "  FROM frames GROUP BY bytes) per_beacon"),
            "live@a+download@b,live@a+download@b,live@a+download@b");
}

// A host whose kernel takes the connection but whose server never says a word: libpq
// would wait for it as long as the system lets a connection try.
TEST(ArchiveConnect, AServerThatNeverAnswersIsGivenUpAfterTenSecondsOrTheUsersTimeout) {
  // A listener that never accepts: the kernel completes connections into its backlog of 8, but
  // nothing is ever sent back.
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
  // With no timeout given, the archive gives up after about ten seconds (9 to 14 allowed).
  // connect_timeout=2, in either conninfo form, or PGCONNECT_TIMEOUT=3 shortens the wait.
  const Case cases[] = {
      {"host=127.0.0.1 port=" + port + " dbname=x user=u", nullptr, 9.0, 14.0},
      {"postgresql://u@127.0.0.1:" + port + "/x", nullptr, 9.0, 14.0},
      {"host=127.0.0.1 port=" + port + " dbname=x user=u connect_timeout=2", nullptr, 1.5, 6.0},
      {"postgresql://u@127.0.0.1:" + port + "/x?connect_timeout=2", nullptr, 1.5, 6.0},
      {"host=127.0.0.1 port=" + port + " dbname=x user=u", "3", 2.5, 7.0},
  };
  for (const Case& c : cases) {
    // Set only for its own case and removed right after, so the next case keeps the default.
    if (c.environment != nullptr) ::setenv("PGCONNECT_TIMEOUT", c.environment, 1);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(bt::Archive::Open(c.conninfo, error));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unsetenv("PGCONNECT_TIMEOUT");
    EXPECT_GE(seconds, c.atLeast) << c.conninfo;
    EXPECT_LT(seconds, c.below) << c.conninfo;
    // The message must name host, port and database, followed by libpq's cause.
    EXPECT_NE(error.find("cannot connect to the archive 127.0.0.1:" + port + "/x: "), std::string::npos) << error;
    EXPECT_NE(error.find("timeout expired"), std::string::npos) << error;
  }
  ::close(listener);
}

}  // namespace
