// The archive against a PostgreSQL server of its own (the tests' private server): storing
// a SatNOGS frame download of about 100 MB as `beacon-decode --archive` does, in rows per
// second beside psql's own \copy of the same rows into a plain table of the frames'
// columns, and beside psql's \copy of the beacons and receptions made of them into the
// archive's own tables; and opening the 10000 beacons of a range from an archive of 1.5
// million frames, beside the 500 ms the window may take, with the query's plan printed.
//
// The server does most of the work, so these figures are wall times, not the processor
// time of this program.

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/date_time.h"
#include "core/record_store.h"
#include "archive/archive.h"
#include "tests/test_archive_server.h"

#ifndef BT_BEACON_DECODE
#error "BT_BEACON_DECODE must name the beacon-decode executable"
#endif

namespace {

using bt::bench::Fixed;
using bt::bench::PrintRow;
using bt::testutil::PostgresServer;

constexpr std::size_t kDownloadBytes = 100'000'000;
constexpr std::int64_t kArchiveFrames = 1'500'000;
constexpr double kIngestShare = 1.0 / 3.0;
constexpr double kOpenLimitMs = 500.0;
constexpr int kOpenRuns = 5;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The rows the archive's frames table gets from the download, as CSV for \copy: one per
// 23-byte frame, at its time, from station "b", source "download".
std::int64_t WriteFrameRows(const std::string& download, const std::string& csv) {
  std::ifstream in(download, std::ios::binary);
  std::ofstream out(csv, std::ios::binary);
  std::string line;
  std::int64_t rows = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos || line.size() - bar - 1 != 2 * bt::kBeaconPayloadSize) continue;
    out << line.substr(0, bar) << "+00,b,download,\\x" << line.substr(bar + 1) << '\n';
    ++rows;
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + csv);
  return rows;
}

// The first column of the first row, or empty.
std::string Query(const PostgresServer& server, const std::string& database, const std::string& sql) {
  PGconn* c = PQconnectdb(server.Conninfo(database).c_str());
  std::string value;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(c);
  return value;
}

// Another station's receptions of the download's beacons, stored until the archive holds
// `frames` frames.
std::string TopUp(bt::Archive& archive, std::int64_t have, std::int64_t frames) {
  std::vector<bt::Beacon> batch;
  const bt::SharedText station("d");
  for (int i = 0; have < frames; ++i, ++have) {
    bt::Beacon beacon;
    beacon.reception.station = station;
    beacon.reception.source = bt::BeaconSource::KissLog;
    beacon.reception.utcMillis = (*bt::ReceptionSeconds(bt::bench::ReceptionTime(i)) + 7) * 1000;
    const std::vector<std::uint8_t> payload = bt::bench::BeaconPayload(i);
    std::copy(payload.begin(), payload.end(), beacon.payload.begin());
    batch.push_back(beacon);
    if (batch.size() == 5000 || have + 1 == frames) {
      if (std::string error = archive.Store(batch); !error.empty()) return error;
      batch.clear();
    }
  }
  return {};
}

// What the window makes of an opened range: records.
struct Records : bt::BeaconSink {
  bt::RecordStore store;
  void OnBeacon(const bt::Beacon& beacon) override {
    store.Append(bt::BeaconPayload(beacon.payload), beacon.reception.text);
  }
};

// EXPLAIN (ANALYZE, BUFFERS) of the range query with the same values LoadRange binds.
std::string Plan(const PostgresServer& server, const std::string& database, std::int64_t from, std::int64_t to,
                 const std::string& satellites, int limit) {
  PGconn* c = PQconnectdb(server.Conninfo(database).c_str());
  std::string plan;
  if (PQstatus(c) == CONNECTION_OK) {
    const std::string sql = std::string("EXPLAIN (ANALYZE, BUFFERS) ") + bt::kArchiveRangeQuery;
    const std::string fromText = std::to_string(from * 1000), toText = std::to_string(to * 1000),
                      count = std::to_string(limit);
    const char* values[] = {fromText.c_str(), toText.c_str(), satellites.c_str(), count.c_str()};
    PGresult* r = PQexecParams(c, sql.c_str(), 4, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int row = 0; row < PQntuples(r); ++row) plan += std::string(PQgetvalue(r, row, 0)) + "\n";
    } else {
      plan = PQresultErrorMessage(r);
    }
    PQclear(r);
  }
  PQfinish(c);
  return plan;
}

}  // namespace

int main() {
  std::string why;
  const std::unique_ptr<PostgresServer> server = PostgresServer::Start(why);
  if (!server) {
    std::fprintf(stderr, "no PostgreSQL server for the archive benchmark: %s\n", why.c_str());
    return 1;
  }
  const std::string database = "bench";
  if (!server->Psql("postgres", "CREATE DATABASE " + database)) {
    std::fprintf(stderr, "cannot make the database\n");
    return 1;
  }
  const bt::bench::TempFolder folder;
  const std::string download = (folder.path / "frames.csv").string();
  const std::string rowsCsv = (folder.path / "rows.csv").string();
  bt::bench::WriteDownload(download, kDownloadBytes);
  const std::int64_t rows = WriteFrameRows(download, rowsCsv);

  // psql's \copy of the same rows into a table of the frames' columns and nothing else.
  if (!server->Psql(database, "CREATE TABLE plain_frames (id bigserial, received_at timestamptz NOT NULL,"
                              " station text NOT NULL, source text NOT NULL, bytes bytea NOT NULL)")) {
    std::fprintf(stderr, "cannot make the plain table\n");
    return 1;
  }
  // Once before our run and once after, into the emptied table, so that what else the
  // machine does at the time weighs on both alike.
  const auto copy = [&]() -> double {
    const auto start = std::chrono::steady_clock::now();
    const bool copied = server->Psql(database, "\\copy plain_frames (received_at, station, source, bytes) FROM '" +
                                                   rowsCsv + "' WITH (FORMAT csv)");
    const double seconds = Seconds(start);
    const bool all = Query(*server, database, "SELECT count(*) FROM plain_frames") == std::to_string(rows);
    server->Psql(database, "TRUNCATE plain_frames");
    return copied && all ? seconds : -1.0;
  };
  const double copyBefore = copy();

  // The command line, as a station would store its download.
  const std::string command = "env PGPASSWORD='" + std::string(PostgresServer::kPassword) + "' " + BT_BEACON_DECODE +
                              " --archive '" + server->Url(database) + "' --station b --satnogs " + download +
                              " -o /dev/null";
  auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double ingestSeconds = Seconds(start);
  const std::string stored = Query(*server, database, "SELECT count(*) FROM frames");
  const double copyAfter = copy();
  std::printf("rows %lld, psql \\copy %.2f s and %.2f s, beacon-decode --archive %.2f s (exit %d), frames stored %s\n",
              static_cast<long long>(rows), copyBefore, copyAfter, ingestSeconds, status, stored.c_str());
  if (copyBefore <= 0.0 || copyAfter <= 0.0) {
    std::fprintf(stderr, "psql's \\copy failed\n");
    return 1;
  }
  const double copySeconds = (copyBefore + copyAfter) / 2.0;
  if (status != 0 || stored != std::to_string(rows)) {
    std::fprintf(stderr, "beacon-decode --archive did not store every frame\n");
    return 1;
  }
  const double ours = static_cast<double>(rows) / ingestSeconds;
  const double theirs = static_cast<double>(rows) / copySeconds;
  PrintRow("Archive: storing a 100 MB download", Fixed(ours / 1e3, 1) + " k rows/s",
           "psql \\copy " + Fixed(theirs / 1e3, 1) + " k rows/s", ">= 1/3 of limit", ours / theirs,
           ours >= kIngestShare * theirs);

  // The rows the archive made of the download, copied by psql's \copy into the archive's
  // own tables of a fresh archive: what the database takes for these rows with the keys
  // and indexes the archive needs, beside the bare table above.
  const std::string beaconsCsv = (folder.path / "beacons.csv").string();
  const std::string receptionsCsv = (folder.path / "receptions.csv").string();
  const std::string beaconColumns = "id, payload, first_received_at, satellite, callsign, obc_time, channel_values";
  const std::string receptionColumns = "beacon_id, station_id, received_at, source";
  const std::string stationsCsv = (folder.path / "stations.csv").string();
  const std::string tablesDatabase = "bench_tables";
  bool tablesReady = server->Psql(database, "\\copy stations TO '" + stationsCsv + "' WITH (FORMAT csv)") &&
                     server->Psql(database, "\\copy (SELECT " + beaconColumns + " FROM beacons) TO '" + beaconsCsv +
                                                "' WITH (FORMAT csv)") &&
                     server->Psql(database, "\\copy (SELECT " + receptionColumns + " FROM receptions) TO '" +
                                                receptionsCsv + "' WITH (FORMAT csv)") &&
                     server->Psql("postgres", "CREATE DATABASE " + tablesDatabase);
  if (tablesReady) {
    std::string schemaError;
    tablesReady = bt::Archive::Open(server->Conninfo(tablesDatabase), schemaError) != nullptr;
  }
  start = std::chrono::steady_clock::now();
  tablesReady = tablesReady &&
                server->Psql(tablesDatabase, "\\copy stations FROM '" + stationsCsv + "' WITH (FORMAT csv)") &&
                server->Psql(tablesDatabase, "\\copy beacons (" + beaconColumns + ") FROM '" + beaconsCsv +
                                                 "' WITH (FORMAT csv)") &&
                server->Psql(tablesDatabase, "\\copy receptions (" + receptionColumns + ") FROM '" + receptionsCsv +
                                                 "' WITH (FORMAT csv)");
  const double tablesSeconds = Seconds(start);
  if (!tablesReady || Query(*server, tablesDatabase, "SELECT count(*) FROM frames") != std::to_string(rows)) {
    std::fprintf(stderr, "psql's \\copy into the archive's tables failed\n");
    return 1;
  }
  std::printf("psql \\copy of the stored beacons and receptions into a fresh archive's tables: %.2f s\n",
              tablesSeconds);
  const double tables = static_cast<double>(rows) / tablesSeconds;
  PrintRow("Archive: storing a 100 MB download, beside psql into the archive's tables",
           Fixed(ours / 1e3, 1) + " k rows/s", "psql \\copy " + Fixed(tables / 1e3, 1) + " k rows/s",
           ">= 1/3 of limit", ours / tables, ours >= kIngestShare * tables);

  // Opening a range: the archive brought to 1.5 million frames by a fourth station.
  std::string error;
  const std::unique_ptr<bt::Archive> archive = bt::Archive::Open(server->Conninfo(database), error);
  if (!archive) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (error = TopUp(*archive, rows, kArchiveFrames); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  server->Psql(database, "VACUUM ANALYZE");
  const std::string beacons = Query(*server, database, "SELECT count(*) FROM beacons");
  std::printf("archive: %s frames, %s beacons\n", Query(*server, database, "SELECT count(*) FROM frames").c_str(),
              beacons.c_str());
  // From the middle of the archive to its end, one of the two satellites.
  const std::int64_t from = *bt::ReceptionSeconds(bt::bench::ReceptionTime(std::stoi(beacons) / 2));
  const std::int64_t to = from + 400LL * 86400;
  const std::vector<std::string> satellites = {"TESK-RN4"};
  std::vector<double> spans;
  int count = 0;
  for (int run = 0; run < kOpenRuns; ++run) {
    Records records;
    start = std::chrono::steady_clock::now();
    error = archive->LoadRange(from * 1000, to * 1000, satellites, records);
    spans.push_back(Seconds(start));
    count = records.store.Count();
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::sort(spans.begin(), spans.end());
  const double openMs = spans[spans.size() / 2] * 1e3;
  std::printf("LoadRange: %d records, runs %s .. %s ms\n", count, Fixed(spans.front() * 1e3, 1).c_str(),
              Fixed(spans.back() * 1e3, 1).c_str());
  std::printf("plan of the range query:\n%s", Plan(*server, database, from, to, "{TESK-RN4}", bt::kRecordCapacity).c_str());
  PrintRow("Archive: opening 10000 beacons of 1.5 M frames", Fixed(openMs, 1) + " ms", Fixed(kOpenLimitMs, 0) + " ms",
           "<= " + Fixed(kOpenLimitMs, 0) + " ms", openMs / kOpenLimitMs, count == bt::kRecordCapacity && openMs <= kOpenLimitMs);
  return 0;
}
