// File > Open from Archive as the operator waits for it: an archive of 1.5 million frames
// (a year of two stations, about half of the beacons heard by both) in a PostgreSQL server
// of its own (the tests' private server), and a real window that opens the 10000 earliest
// beacons of a range in the middle of the year, of one satellite and of both, from the
// command to the window having painted them. The median and the worst of several runs
// stand beside the 500 ms the window may take; the range query's plan is printed for
// reading.
//
// The server and the window's load worker do most of the work, so these figures are wall
// times, not the processor time of this program.
//
// Qt's offscreen platform is used unless QT_QPA_PLATFORM names another.

#include <libpq-fe.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QString>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/date_time.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "archive/archive.h"
#include "tests/test_archive_server.h"
#include "ui/archive_commands.h"
#include "ui/archive_dialog.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace {

using bt::bench::Fixed;
using bt::bench::PrintRow;
using bt::testutil::PostgresServer;

// A million distinct beacons, every other one heard by a second station: 1.5 million frames.
constexpr std::int64_t kBeacons = 1'000'000;
constexpr std::size_t kBatch = 50'000;
// 2025-01-01 00:00:00 UTC; beacons 31 s apart span about 359 days.
constexpr std::int64_t kFirstSecond = 1'735'689'600;
constexpr std::int64_t kSpacing = 31;
constexpr std::int64_t kSecondStationDelay = 4;
// Two weeks from the middle of the year: some 39000 beacons, about half of each satellite.
constexpr std::int64_t kRangeFrom = kFirstSecond + 182LL * 86400;
constexpr std::int64_t kRangeTo = kRangeFrom + 14LL * 86400;

constexpr double kOpenLimitMs = 500.0;
constexpr int kOpenRuns = 5;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::int64_t BeaconTime(std::int64_t index) { return kFirstSecond + kSpacing * index; }

// The satellite of beacon number index as the generated payload names it.
std::string SatelliteOf(std::int64_t index) {
  const std::vector<std::uint8_t> payload = bt::bench::BeaconPayload(static_cast<int>(index));
  return std::string(bt::SatelliteName(std::string_view(reinterpret_cast<const char*>(payload.data()) + 8, 6)));
}

// Beacons first received in the range, of the satellite named (empty: every one).
std::int64_t BeaconsInRange(const std::string& satellite) {
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < kBeacons; ++i) {
    const std::int64_t t = BeaconTime(i);
    if (t >= kRangeFrom && t < kRangeTo && (satellite.empty() || SatelliteOf(i) == satellite)) ++count;
  }
  return count;
}

// Station "A" hears every beacon; station "B" every other one, a few seconds later.
std::string Fill(bt::Archive& archive) {
  std::vector<bt::Beacon> batch;
  batch.reserve(kBatch + 1);
  const bt::SharedText stationA("A"), stationB("B");
  const auto add = [&](std::int64_t index, const char* station, bt::BeaconSource source, std::int64_t delay) {
    bt::Beacon beacon;
    beacon.reception.station = station[0] == 'A' ? stationA : stationB;
    beacon.reception.source = source;
    beacon.reception.utcMillis = (BeaconTime(index) + delay) * 1000;
    const std::vector<std::uint8_t> payload = bt::bench::BeaconPayload(static_cast<int>(index));
    std::copy(payload.begin(), payload.end(), beacon.payload.begin());
    batch.push_back(std::move(beacon));
  };
  for (std::int64_t i = 0; i < kBeacons; ++i) {
    add(i, "A", bt::BeaconSource::KissLog, 0);
    if (i % 2 == 0) add(i, "B", bt::BeaconSource::Download, kSecondStationDelay);
    if (batch.size() >= kBatch) {
      if (std::string error = archive.Store(batch); !error.empty()) return error;
      batch.clear();
    }
  }
  return batch.empty() ? std::string() : archive.Store(batch);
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

// EXPLAIN (ANALYZE, BUFFERS) of the range query with the values the window's load binds.
std::string Plan(const PostgresServer& server, const std::string& database, const char* satellites, int limit) {
  PGconn* c = PQconnectdb(server.Conninfo(database).c_str());
  std::string plan;
  if (PQstatus(c) == CONNECTION_OK) {
    const std::string sql = std::string("EXPLAIN (ANALYZE, BUFFERS) ") + bt::kArchiveRangeQuery;
    const std::string fromText = bt::IsoUtcText(kRangeFrom), toText = bt::IsoUtcText(kRangeTo),
                      count = std::to_string(limit);
    const char* values[] = {fromText.c_str(), toText.c_str(), satellites, count.c_str()};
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

// Counts the paint events of every widget, so a measurement knows when the window has
// painted what the command changed.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

PaintCounter& Paints() {
  static PaintCounter* counter = [] {
    auto* c = new PaintCounter;
    QCoreApplication::instance()->installEventFilter(c);
    return c;
  }();
  return *counter;
}

// Runs the event loop until the window has painted since the paint count `before` and
// nothing is left pending. Returns whether it painted.
bool PaintPending(int before) {
  for (int round = 0; round < 1000 && Paints().paints == before; ++round) {
    QCoreApplication::processEvents();
    if (Paints().paints == before) ::usleep(100);  // a platform may pace its update requests
  }
  QCoreApplication::processEvents();
  return Paints().paints != before;
}

struct OpenResult {
  std::vector<double> ms;  // sorted
  int records = 0;
  QString failure;
  double Median() const { return ms[ms.size() / 2]; }
  double Worst() const { return ms.back(); }
};

// Open from Archive, its dialog answered with the range and satellites, timed from the
// menu command to the painted records, kOpenRuns times in the same window.
OpenResult OpenRuns(bt::MainWindow& window, const std::string& conninfo, std::vector<std::string> satellites) {
  bt::ArchiveCommands& commands = *window.Archive();
  bt::ArchiveRangeChoice choice;
  choice.accepted = true;
  choice.server = conninfo;
  choice.satellites = std::move(satellites);
  choice.from = kRangeFrom;
  choice.to = kRangeTo;
  commands.ChooseRange = [choice](const bt::ArchiveRangeRequest&) { return choice; };
  QAction* open = window.findChild<QAction*>(QStringLiteral("MnuOpenArchive"));
  OpenResult result;
  if (open == nullptr) {
    result.failure = QStringLiteral("no Open from Archive item");
    return result;
  }
  QObject::connect(&commands, &bt::ArchiveCommands::RangeOpened, &commands,
                   [&result](const QString& failure) {
                     if (!failure.isEmpty()) result.failure = failure;
                   });
  for (int run = 0; run < kOpenRuns; ++run) {
    const int before = Paints().paints;
    const auto start = std::chrono::steady_clock::now();
    open->trigger();
    window.WaitForLoad();
    const bool painted = PaintPending(before);
    result.ms.push_back(Seconds(start) * 1e3);
    result.records = window.HoldsRecords() ? window.Records().Count() : 0;
    if (!painted && result.failure.isEmpty()) result.failure = QStringLiteral("the window did not paint");
  }
  QObject::disconnect(&commands, &bt::ArchiveCommands::RangeOpened, &commands, nullptr);
  std::sort(result.ms.begin(), result.ms.end());
  return result;
}

bool Report(const std::string& what, const OpenResult& result) {
  if (!result.failure.isEmpty() || result.ms.empty()) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), result.failure.toStdString().c_str());
    return false;
  }
  std::printf("%s: %d records, runs %s .. %s ms\n", what.c_str(), result.records, Fixed(result.ms.front(), 1).c_str(),
              Fixed(result.Worst(), 1).c_str());
  const bool all = result.records == bt::kRecordCapacity;
  const std::string limit = Fixed(kOpenLimitMs, 0) + " ms";
  PrintRow("Archive window: " + what + ", median", Fixed(result.Median(), 1) + " ms", limit, "<= " + limit,
           result.Median() / kOpenLimitMs, all && result.Median() <= kOpenLimitMs);
  PrintRow("Archive window: " + what + ", worst", Fixed(result.Worst(), 1) + " ms", limit, "<= " + limit,
           result.Worst() / kOpenLimitMs, all && result.Worst() <= kOpenLimitMs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::string why;
  const std::unique_ptr<PostgresServer> server = PostgresServer::Start(why);
  if (!server) {
    std::fprintf(stderr, "no PostgreSQL server for the archive window benchmark: %s\n", why.c_str());
    return 1;
  }
  const std::string database = "bench";
  if (!server->Psql("postgres", "CREATE DATABASE " + database)) {
    std::fprintf(stderr, "cannot make the database\n");
    return 1;
  }
  const std::string conninfo = server->Conninfo(database);

  std::string error;
  {
    const std::unique_ptr<bt::Archive> archive = bt::Archive::Open(conninfo, error);
    if (!archive) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    error = Fill(*archive);
    const double fillSeconds = Seconds(start);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("fill: %lld frames of %lld beacons in batches of %zu through Archive::Store, %.1f s\n",
                static_cast<long long>(kBeacons + kBeacons / 2), static_cast<long long>(kBeacons), kBatch, fillSeconds);
  }
  auto start = std::chrono::steady_clock::now();
  server->Psql(database, "VACUUM ANALYZE");
  std::printf("VACUUM ANALYZE %.1f s\n", Seconds(start));
  std::printf("archive: %s frames, %s beacons\n", Query(*server, database, "SELECT count(*) FROM frames").c_str(),
              Query(*server, database, "SELECT count(*) FROM beacons").c_str());
  std::printf("range %s to %s UTC: %lld beacons of TESK-RN4, %lld of both\n", bt::IsoUtcText(kRangeFrom).c_str(),
              bt::IsoUtcText(kRangeTo).c_str(), static_cast<long long>(BeaconsInRange("TESK-RN4")),
              static_cast<long long>(BeaconsInRange({})));

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("beacon-telemetry"));
  bt::PrepareApplication(app);
  Paints();
  // A folder standing in for the program's, without conf.ini: the dialog names the server.
  const bt::bench::TempFolder folder;
  const auto program = folder.path / "program";
  std::filesystem::create_directory(program);

  bool ok = true;
  {
    bt::MainWindow window(QString::fromStdString(program.string()));
    window.ShowMessage = [](const bt::MessageBoxRequest&) {};
    const int before = Paints().paints;
    window.show();
    PaintPending(before);
    ok = Report("opening 10000 beacons of 1.5 M frames, one satellite",
                OpenRuns(window, conninfo, {"TESK-RN4"})) && ok;
    ok = Report("opening 10000 beacons of 1.5 M frames, both satellites",
                OpenRuns(window, conninfo, {"VALMORA-5", "TESK-RN4"})) && ok;
  }

  // The window's load asks for one beacon beyond what it shows, to tell whether there are more.
  const int limit = bt::kRecordCapacity + 1;
  std::printf("plan of the range query, one satellite:\n%s", Plan(*server, database, "{\"TESK-RN4\"}", limit).c_str());
  std::printf("plan of the range query, both satellites:\n%s",
              Plan(*server, database, "{\"VALMORA-5\",\"TESK-RN4\"}", limit).c_str());
  return ok ? 0 : 1;
}
