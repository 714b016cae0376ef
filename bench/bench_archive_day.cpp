// A network-sized day in one archive: 10,000,000 receptions from 100 stations (3,000,000
// distinct beacons, each heard by three or four stations) stored through the archive's
// sink as the stations' uploads come in, ten minutes of the day at a time, each station's
// receptions of those minutes together; then the 10,000 earliest beacons of a range opened
// from it. Beside them: psql's \copy of a million of the same receptions into a bare
// table, in the same run, and the 500 ms a range may take to open.
//
// It takes some minutes and about 3 GB of disk in the temporary folder; scripts/bench.sh
// runs it with the others, never ctest.

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_sink.h"
#include "bench/bench_support.h"
#include "core/date_time.h"
#include "tests/test_archive_server.h"

namespace {

using bt::bench::Fixed;
using bt::bench::PrintRow;
using bt::testutil::PostgresServer;

constexpr int kStations = 100;
constexpr int kBeacons = 3'000'000;
constexpr std::int64_t kDayStartMs = 1'717'200'000'000;  // 2024-06-01 00:00:00 UTC
constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kWindows = 144;  // ten minutes each
constexpr int kCopyRows = 1'000'000;
constexpr double kIngestShare = 1.0 / 3.0;
constexpr double kOpenLimitMs = 500.0;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Beacon i is heard by four stations when i % 3 == 0, else by three: 10,000,000 in all.
int Hearers(int i) { return i % 3 == 0 ? 4 : 3; }
int StationOf(int i, int k) { return (i * 7 + k * 31) % kStations; }
std::int64_t BeaconMs(int i) { return kDayStartMs + static_cast<std::int64_t>(i) * kDayMs / kBeacons; }
std::int64_t ReceptionMs(int i, int k) { return BeaconMs(i) + 250 * k; }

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

struct Counter : bt::BeaconSink {
  int count = 0;
  void OnBeacon(const bt::Beacon&) override { ++count; }
};

}  // namespace

int main() {
  std::string why;
  const std::unique_ptr<PostgresServer> server = PostgresServer::Start(why);
  if (!server) {
    std::fprintf(stderr, "no PostgreSQL server for the archive benchmark: %s\n", why.c_str());
    return 1;
  }
  const std::string database = "day";
  if (!server->Psql("postgres", "CREATE DATABASE " + database)) return 1;
  const bt::bench::TempFolder folder;

  std::vector<bt::SharedText> stations;
  for (int s = 0; s < kStations; ++s) stations.emplace_back("ST" + std::to_string(100 + s));
  std::vector<std::array<std::uint8_t, bt::kBeaconPayloadSize>> payloads(kBeacons);
  for (int i = 0; i < kBeacons; ++i) {
    const std::vector<std::uint8_t> p = bt::bench::BeaconPayload(i);
    std::copy(p.begin(), p.end(), payloads[static_cast<std::size_t>(i)].begin());
  }

  // psql's \copy of the first million receptions, as rows of a bare table.
  const std::string csv = (folder.path / "rows.csv").string();
  {
    std::ofstream out(csv);
    int rows = 0;
    char text[20];
    for (int i = 0; rows < kCopyRows; ++i) {
      for (int k = 0; k < Hearers(i) && rows < kCopyRows; ++k, ++rows) {
        const std::int64_t ms = ReceptionMs(i, k);
        bt::WriteDateTime(ms / 1000, text);
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms % 1000));
        out << std::string_view(text, bt::kDateTimeChars) << fraction << "+00," << stations[static_cast<std::size_t>(StationOf(i, k))]
            << ",download,\\x";
        for (const std::uint8_t byte : payloads[static_cast<std::size_t>(i)]) out << bt::HexByte(byte);
        out << '\n';
      }
    }
  }
  server->Psql(database, "CREATE TABLE plain_frames (received_at timestamptz NOT NULL, station text NOT NULL,"
                         " source text NOT NULL, bytes bytea NOT NULL)");
  auto start = std::chrono::steady_clock::now();
  const bool copied = server->Psql(database, "\\copy plain_frames FROM '" + csv + "' WITH (FORMAT csv)");
  const double copySeconds = Seconds(start);
  server->Psql(database, "DROP TABLE plain_frames");
  if (!copied) {
    std::fprintf(stderr, "psql's \\copy failed\n");
    return 1;
  }

  // The day through the sink, as beacon-decode stores a file.
  std::int64_t receptions = 0;
  start = std::chrono::steady_clock::now();
  bt::ArchiveSinkCounts counts;
  {
    bt::ArchiveSink::Options options;
    options.waitForRoom = true;
    options.callLimit = std::chrono::minutes(5);
    bt::ArchiveSink sink(server->Conninfo(database), "unused", [](const std::string& text) {
      std::fprintf(stderr, "%s\n", text.c_str());
    }, options);
    std::vector<std::vector<bt::Beacon>> byStation(kStations);
    bt::Beacon beacon;
    beacon.reception.source = bt::BeaconSource::Download;
    for (int w = 0; w < kWindows; ++w) {
      const int first = static_cast<int>(static_cast<std::int64_t>(kBeacons) * w / kWindows);
      const int last = static_cast<int>(static_cast<std::int64_t>(kBeacons) * (w + 1) / kWindows);
      for (int i = first; i < last; ++i) {
        for (int k = 0; k < Hearers(i); ++k) {
          beacon.payload = payloads[static_cast<std::size_t>(i)];
          beacon.reception.utcMillis = ReceptionMs(i, k);
          const int s = StationOf(i, k);
          beacon.reception.station = stations[static_cast<std::size_t>(s)];
          byStation[static_cast<std::size_t>(s)].push_back(beacon);
        }
      }
      for (std::vector<bt::Beacon>& upload : byStation) {
        for (const bt::Beacon& b : upload) sink.OnBeacon(b);
        receptions += static_cast<std::int64_t>(upload.size());
        upload.clear();
      }
    }
    counts = sink.Finish(std::chrono::steady_clock::now() + std::chrono::minutes(10));
  }
  const double ingestSeconds = Seconds(start);
  std::printf("receptions %lld in %.1f s: stored %lld, new beacons %lld, not stored %lld; psql \\copy of %d rows %.2f s\n",
              static_cast<long long>(receptions), ingestSeconds, static_cast<long long>(counts.stored),
              static_cast<long long>(counts.newBeacons), static_cast<long long>(counts.NotStored()), kCopyRows,
              copySeconds);
  if (counts.stored != receptions || counts.NotStored() != 0) {
    std::fprintf(stderr, "the day was not stored whole\n");
    return 1;
  }
  server->Psql(database, "VACUUM ANALYZE");
  std::printf("archive: %s receptions, %s beacons, %s stations\n",
              Query(*server, database, "SELECT count(*) FROM receptions").c_str(),
              Query(*server, database, "SELECT count(*) FROM beacons").c_str(),
              Query(*server, database, "SELECT count(*) FROM stations").c_str());
  const double ours = static_cast<double>(receptions) / ingestSeconds;
  const double theirs = kCopyRows / copySeconds;
  PrintRow("Archive: a network-sized day (10 M receptions, 100 stations)", Fixed(ours / 1e3, 1) + " k rows/s",
           "psql \\copy " + Fixed(theirs / 1e3, 1) + " k rows/s", ">= 1/3 of limit", ours / theirs,
           ours >= kIngestShare * theirs);

  // The 10,000 earliest beacons from the middle of the day on.
  std::string error;
  const std::unique_ptr<bt::Archive> archive = bt::Archive::Open(server->Conninfo(database), error);
  if (!archive) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::vector<double> spans;
  int opened = 0;
  for (int run = 0; run < 5; ++run) {
    Counter counter;
    start = std::chrono::steady_clock::now();
    error = archive->LoadRange(kDayStartMs + kDayMs / 2, kDayStartMs + kDayMs, {}, counter, 10000);
    spans.push_back(Seconds(start));
    opened = counter.count;
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::sort(spans.begin(), spans.end());
  const double openMs = spans[spans.size() / 2] * 1e3;
  PrintRow("Archive: opening 10000 beacons of a network-sized day", Fixed(openMs, 1) + " ms",
           Fixed(kOpenLimitMs, 0) + " ms", "<= " + Fixed(kOpenLimitMs, 0) + " ms", openMs / kOpenLimitMs,
           opened == 10000 && openMs <= kOpenLimitMs);
  return 0;
}
