// The window's commands on the shared archive, against a real PostgreSQL server the tests
// start for themselves: opening a range, a server that refuses, storing the records on
// show, and following what other connections store.
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest/QTest>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "test_archive_server.h"
#include "test_ui_command_fixture.h"
#include "ui/archive_commands.h"
#include "ui/follow_range.h"
#include "ui/live_connection.h"

namespace bt::test {
namespace {

using testutil::PostgresServer;

// Every seeded time is an offset from this; OpenRange always asks for kT0 up to kT0 + 100.
constexpr std::int64_t kT0 = 1700000000;  // 2023-11-14 22:13:20 UTC
// The station written to conf.ini by SetUp; stored receptions are counted under it, while
// MakeBeacon's default station differs, so seeded beacons never count as this station's.
constexpr const char* kStation = "ZZ1TST";

// Beacon n of VALMORA-5 (or TESK-RN4): on-board time n, channel bytes that decode to
// values every channel can give back.
Beacon MakeBeacon(std::uint32_t n, std::int64_t time, bool tesk = false, std::string_view station = "OTHER") {
  Beacon beacon;
  // Seconds are turned into the milliseconds the reception holds.
  beacon.reception.utcMillis = time * 1000;
  beacon.reception.station = SharedText(station);
  beacon.reception.source = BeaconSource::KissLog;
  // n goes into payload bytes 4 to 7, most significant byte first: n = 0x01020304 gives 01 02 03
  // 04, the on-board time the records then show.
  for (int i = 0; i < 4; ++i) beacon.payload[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  // Bytes 8 to 13 carry the six-letter callsign that tells the two satellites apart.
  std::memcpy(beacon.payload.data() + 8, tesk ? "VZ8HRW" : "VZ4QLP", 6);
  // Bytes 14 to 22 are n * 7 + i cut to 8 bits, e.g. n = 2 gives 28 at byte 14, so each beacon's
  // channels differ.
  for (std::size_t i = 14; i < 23; ++i) beacon.payload[i] = static_cast<std::uint8_t>(n * 7 + i);
  return beacon;
}

class ArchiveWindowTest : public CommandTest {
 protected:
  // One server for the whole suite; if it cannot start, server_ stays null and why_ holds the
  // reason that SetUp reports for every test. release hands ownership to the raw pointer deleted
  // in TearDownTestSuite.
  static void SetUpTestSuite() { server_ = PostgresServer::Start(why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // A build with the archive runs these: no server is a failure, never a skip.
    ASSERT_NE(server_, nullptr) << "no PostgreSQL server for the archive's window tests: " << why_;
    CommandTest::SetUp();
    // Each test gets its own database, w1, w2 and so on, so stored beacons never leak from one
    // test into the next.
    database_ = "w" + std::to_string(++databases_);
    ASSERT_TRUE(server_->Psql("postgres", "CREATE DATABASE " + database_));
    Configure("ARCHIVE=" + server_->Conninfo(database_) + "\nSTATION_CALLSIGN=" + kStation + "\n");
    // The range dialog is replaced: each request is recorded and choice_, filled by OpenRange
    // beforehand, is returned at once.
    Commands().ChooseRange = [this](const ArchiveRangeRequest& request) {
      requests_.push_back(request);
      return choice_;
    };
  }
  void TearDown() override {
    // The window's workers end before the database goes.
    window_.reset();
    // The checks skip a suite without a server or a SetUp that stopped before naming the database;
    // FORCE drops it even while connections to it remain.
    if (server_ != nullptr && !database_.empty()) server_->Psql("postgres", "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }

  // Replaces the whole of conf.ini and makes the window read it again, so a key left out, as
  // ARCHIVE or STATION_CALLSIGN in later tests, is then unset.
  void Configure(const std::string& conf) {
    QFile file(folder_.filePath(QStringLiteral("conf.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(conf.data(), static_cast<qint64>(conf.size()));
    file.close();
    Window().ReadSettings(folder_.path());
  }

  ArchiveCommands& Commands() { return *Window().Archive(); }
  QAction* Item(const char* name) { return Window().findChild<QAction*>(QLatin1String(name)); }

  // A separate connection, as another station would hold; EXPECT rather than ASSERT lets it return
  // null, which callers then assert on.
  std::unique_ptr<Archive> OpenArchive() {
    std::string error;
    auto archive = Archive::Open(server_->Conninfo(database_), error);
    EXPECT_TRUE(archive) << error;
    return archive;
  }
  void Seed(const std::vector<Beacon>& beacons) {
    const auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    // Store gives an empty string on success and the error text otherwise.
    ASSERT_EQ(archive->Store(beacons), "");
  }

  // Runs File > Open from Archive with the choice and waits for the load to end.
  void OpenRange(std::vector<std::string> satellites, std::string server = {}) {
    choice_.accepted = true;
    choice_.server = server.empty() ? server_->Conninfo(database_) : server;
    choice_.satellites = std::move(satellites);
    choice_.from = kT0;
    choice_.to = kT0 + 100;
    // The action calls ChooseRange, which returns choice_, so the fields set above decide what is
    // opened.
    Item("MnuOpenArchive")->trigger();
    EXPECT_TRUE(Window().Loading()) << "the archive is read on the load's worker";
    Window().WaitForLoad();
  }

  // "HH:MM:SS callsign obc" of each record.
  std::vector<std::string> Shown() {
    std::vector<std::string> rows;
    // substr(11) drops the date and the space after it, leaving the time of day.
    for (const TelemetryRecord& r : Records().Records()) rows.push_back(std::string(r.RxTime.view().substr(11)) + " " + r.Callsign + " " + r.ObcTime);
    return rows;
  }

  void StoreLoaded() {
    // The spy is set up before the trigger so a signal sent at once is not missed.
    QSignalSpy done(&Commands(), &ArchiveCommands::LoadedStored);
    // The enabled state is refreshed first, as it depends on records being on show and on an
    // ARCHIVE setting.
    Commands().UpdateEnabled();
    ASSERT_TRUE(Item("MnuStoreInArchive")->isEnabled());
    Item("MnuStoreInArchive")->trigger();
    // Waits up to 10 seconds for the store to finish.
    ASSERT_TRUE(done.wait(10000));
  }

  // Shared by the whole suite: the server, why it failed to start, and a counter for naming
  // databases.
  static PostgresServer* server_;
  static std::string why_;
  static int databases_;
  std::string database_;
  // What the replaced dialog returns, and every request it was offered in this test.
  ArchiveRangeChoice choice_;
  std::vector<ArchiveRangeRequest> requests_;
};

PostgresServer* ArchiveWindowTest::server_ = nullptr;
std::string ArchiveWindowTest::why_;
int ArchiveWindowTest::databases_ = 0;

TEST_F(ArchiveWindowTest, ItemsSitInTheirMenus) {
  // Opening from the archive and storing follow the frame downloads; the items before stay.
  QStringList file, live;
  // Actions in menu order, by object name, so the position of each item is checked.
  for (QAction* a : Window().findChild<QMenu*>(QStringLiteral("MnuFile"))->actions()) file.append(a->objectName());
  for (QAction* a : Window().findChild<QMenu*>(QStringLiteral("MnuLive"))->actions()) live.append(a->objectName());
  // Load Orbital Elements… comes right after Open from Archive.
  EXPECT_EQ(file.mid(0, 6), (QStringList{QStringLiteral("MnuOpenKISSFile"), QStringLiteral("MenuFileOpen"),
                                         QStringLiteral("MnuOpenSatnogs"), QStringLiteral("MnuOpenArchive"),
                                         QStringLiteral("MnuLoadOrbitalElements"), QStringLiteral("MnuStoreInArchive")}));
  EXPECT_EQ(file.constLast(), QStringLiteral("MenuFileExit"));
  EXPECT_EQ(live.mid(0, 2), (QStringList{QStringLiteral("MnuConnectKISSServer"), QStringLiteral("MnuDisconnect")}));
  EXPECT_TRUE(live.contains(QStringLiteral("MnuStoreLiveInArchive")) && live.contains(QStringLiteral("MnuFollowArchive")));
  EXPECT_EQ(Item("MnuOpenArchive")->text(), QStringLiteral("Open from &Archive…"));
  // Storing needs records; live storing a connection.
  EXPECT_FALSE(Item("MnuStoreInArchive")->isEnabled());
  EXPECT_FALSE(Item("MnuStoreLiveInArchive")->isEnabled());
  EXPECT_TRUE(Item("MnuStoreLiveInArchive")->isCheckable());
  EXPECT_TRUE(Item("MnuFollowArchive")->isCheckable());
  Load(3);
  Commands().UpdateEnabled();
  EXPECT_TRUE(Item("MnuStoreInArchive")->isEnabled());
  // Configure rewrites conf.ini, so this leaves no ARCHIVE at all.
  Configure("STATION_CALLSIGN=ZZ1TST\n");  // no ARCHIVE
  Commands().UpdateEnabled();
  EXPECT_FALSE(Item("MnuStoreInArchive")->isEnabled());
}

// The dialog alone: what it refuses, and a range read in UTC whatever the local zone.
TEST(ArchiveDialogTest, RefusesWhatNamesNoRangeAndReadsTimesInUtc) {
  // The zone goes back for the tests after this one once the guard has put TZ back.
  struct ZoneReset {
    ~ZoneReset() { ::tzset(); }
  } reset;
  // A zone with a half-hour offset makes any reading in local time show up as a shift in the
  // results.
  const ScopedEnv zone("TZ", QStringLiteral("Asia/Kolkata"));
  ::tzset();
  // With the proposal made at 22:13:05, the end rounds up to the next whole minute, 22:14:00, and
  // the start is 24 hours earlier.
  const ArchiveRangeRequest request = DefaultArchiveRange(QStringLiteral("host=db dbname=beacons"),
                                                          QDateTime(QDate(2023, 11, 14), QTime(22, 13, 5), Qt::UTC));
  EXPECT_EQ(request.to, QDateTime(QDate(2023, 11, 14), QTime(22, 14), Qt::UTC));
  EXPECT_EQ(request.from, QDateTime(QDate(2023, 11, 13), QTime(22, 14), Qt::UTC));
  struct Case {
    const char* name;
    std::function<void(ArchiveDialog&)> change;
    const char* problem;  // empty: accepted
  };
  // problem is a piece of text the refusal must contain, an empty one meaning the choice is
  // accepted; a time missing its seconds or naming a day that does not exist is refused.
  const Case cases[] = {
      {"as proposed", [](ArchiveDialog&) {}, ""},
      {"no server", [](ArchiveDialog& d) { d.ServerField()->setText(QStringLiteral("  ")); }, "Server"},
      {"no satellite",
       [](ArchiveDialog& d) {
         d.SatelliteBox(0)->setChecked(false);
         d.SatelliteBox(1)->setChecked(false);
       },
       "satellite"},
      {"empty range", [](ArchiveDialog& d) { d.FromField()->setText(d.ToField()->text()); }, "before"},
      {"no time", [](ArchiveDialog& d) { d.ToField()->setText(QStringLiteral("2023-11-14 22:14")); }, "To: write"},
      {"no such day", [](ArchiveDialog& d) { d.FromField()->setText(QStringLiteral("2023-02-30 00:00:00")); }, "From: write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog for each case, so one case's edits do not carry into the next.
    ArchiveDialog dialog(request);
    c.change(dialog);
    dialog.OpenButton()->click();
    const ArchiveRangeChoice choice = dialog.Choice();
    if (*c.problem == '\0') {
      EXPECT_TRUE(choice.accepted);
      EXPECT_EQ(dialog.Problem(), QString());
    } else {
      EXPECT_FALSE(choice.accepted);
      EXPECT_TRUE(dialog.Problem().contains(QLatin1String(c.problem))) << dialog.Problem().toStdString();
    }
  }
  ArchiveDialog dialog(request);
  // Only the second satellite stays checked.
  dialog.SatelliteBox(0)->setChecked(false);
  dialog.OpenButton()->click();
  const ArchiveRangeChoice choice = dialog.Choice();
  EXPECT_EQ(choice.server, "host=db dbname=beacons");
  EXPECT_EQ(choice.satellites, std::vector<std::string>{"TESK-RN4"});
  // kT0 lies 40 seconds before the rounded end, so the end is kT0 + 40 and the start 86400
  // seconds, one day, earlier.
  EXPECT_EQ(choice.from, kT0 + 40 - 86400);
  EXPECT_EQ(choice.to, kT0 + 40);
  EXPECT_EQ(dialog.FromField()->text().toStdString(), "2023-11-13 22:14:00");
  dialog.close();
}

// Times are taken as typed, key by key, fast or slow; the presets count back from the
// proposed end.
TEST(ArchiveDialogTest, TakesTheTimesAsTypedAndOffersPresets) {
  const ArchiveRangeRequest request = DefaultArchiveRange(QStringLiteral("host=db dbname=beacons"),
                                                          QDateTime(QDate(2023, 11, 14), QTime(22, 13, 5), Qt::UTC));
  // Typed with no pause and with 80 ms between keys, both must give the same text.
  for (const int delayMs : {0, 80}) {
    SCOPED_TRACE(delayMs);
    ArchiveDialog dialog(request);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const std::pair<QLineEdit*, QString> typed[] = {{dialog.FromField(), QStringLiteral("2026-12-11 23:59:59")},
                                                    {dialog.ToField(), QStringLiteral("2026-12-12 23:45:00")}};
    for (const auto& [field, text] : typed) {
      field->setFocus();
      // Ctrl+A selects the proposed text so the typing replaces it.
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field, text, Qt::NoModifier, delayMs);
      EXPECT_EQ(field->text(), text);
    }
    dialog.OpenButton()->click();
    const ArchiveRangeChoice choice = dialog.Choice();
    EXPECT_TRUE(choice.accepted) << dialog.Problem().toStdString();
    EXPECT_EQ(choice.from, QDateTime(QDate(2026, 12, 11), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(choice.to, QDateTime(QDate(2026, 12, 12), QTime(23, 45, 0), Qt::UTC).toSecsSinceEpoch());
  }
  ArchiveDialog dialog(request);
  // Presets 0, 1 and 2 reach back 1, 7 and 30 days from the proposed end.
  const std::pair<int, const char*> presets[] = {{0, "2023-11-13 22:14:00"}, {1, "2023-11-07 22:14:00"}, {2, "2023-10-15 22:14:00"}};
  for (const auto& [index, from] : presets) {
    // From is set far off before each click, so a preset that did nothing would be seen.
    dialog.FromField()->setText(QStringLiteral("2020-01-01 00:00:00"));
    dialog.PresetButton(index)->click();
    EXPECT_EQ(dialog.FromField()->text(), QLatin1String(from)) << index;
    EXPECT_EQ(dialog.ToField()->text(), QStringLiteral("2023-11-14 22:14:00"));
  }
}

// Following after a range was opened keeps to its satellites and counts the beacons from
// outside it.
TEST(FollowRangeTest, KeepsToTheSatellitesAndCountsThoseOutsideTheRange) {
  const auto record = [](const char* callsign, const char* time) {
    TelemetryRecord r;
    r.Callsign = callsign;
    r.RxTime = time;
    return r;
  };
  std::vector<TelemetryRecord> records = {record("VZ4QLP", "2023-11-14 22:13:00"), record("VZ8HRW", "2023-11-14 22:13:10"),
                                          record("VZ4QLP", "2023-11-14 22:20:00"), record("VZ4QLP", "unknown")};
  // Only the first satellite, within 60 seconds either side of kT0.
  const FollowRange range{{"VALMORA-5"}, kT0 - 60, kT0 + 60};
  // Only the other satellite's record is removed; the one 400 seconds after kT0 and the one with
  // an unreadable time stay, and those two are the count returned.
  EXPECT_EQ(KeepToRange(records, range), 2);
  ASSERT_EQ(records.size(), 3u);
  for (const TelemetryRecord& r : records) EXPECT_EQ(r.Callsign, "VZ4QLP");
}

TEST_F(ArchiveWindowTest, OpensTheEarliestBeaconsOfTheRangeAndSatellites) {
  // Beacon 1 lies before the range and 7 at its end, kT0 + 100, so neither is shown while 8 at kT0
  // + 99 is: the end is excluded.
  Seed({MakeBeacon(1, kT0 - 5), MakeBeacon(2, kT0 + 10), MakeBeacon(3, kT0 + 20, true), MakeBeacon(4, kT0 + 30),
        MakeBeacon(5, kT0 + 40, true), MakeBeacon(6, kT0 + 50), MakeBeacon(7, kT0 + 100), MakeBeacon(8, kT0 + 99, true)});
  // The server as the status line names it.
  const std::string server = server_->Name(database_);
  struct Case {
    const char* name;
    std::vector<std::string> satellites;
    int limit;
    std::vector<std::string> shown;
    std::string notes;
  };
  const Case cases[] = {
      {"both",
       {"VALMORA-5", "TESK-RN4"},
       kRecordCapacity,
       {"22:13:30 VZ4QLP 2", "22:13:40 VZ8HRW 3", "22:13:50 VZ4QLP 4", "22:14:00 VZ8HRW 5", "22:14:10 VZ4QLP 6",
        "22:14:59 VZ8HRW 8"},
       "6 beacons of VALMORA-5 and TESK-RN4 from " + server},
      {"one", {"TESK-RN4"}, kRecordCapacity, {"22:13:40 VZ8HRW 3", "22:14:00 VZ8HRW 5", "22:14:59 VZ8HRW 8"},
       "3 beacons of TESK-RN4 from " + server},
      {"capped", {"VALMORA-5", "TESK-RN4"}, 2, {"22:13:30 VZ4QLP 2", "22:13:40 VZ8HRW 3"},
       "2 beacons of VALMORA-5 and TESK-RN4 from " + server + ", the earliest of more"},
      {"cap met exactly", {"VALMORA-5"}, 3, {"22:13:30 VZ4QLP 2", "22:13:50 VZ4QLP 4", "22:14:10 VZ4QLP 6"},
       "3 beacons of VALMORA-5 from " + server},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from two records opened from a KISS log, which the range then replaces.
    OpenKiss({WriteLog(QStringLiteral("before.kss"), KissLog(2))});
    // The capped case keeps the two earliest and says there were more; with exactly three in
    // range, a cap of three adds no such note.
    Commands().SetRangeLimit(c.limit);
    OpenRange(c.satellites);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(Window().RecordSelectorMaximum(), static_cast<int>(c.shown.size()));
    EXPECT_EQ(Status(), QStringLiteral("Archive 2023-11-14 22:13:20 to 2023-11-14 22:15:00 UTC (%1)").arg(QString::fromStdString(c.notes)));
    EXPECT_TRUE(FileListEntries().isEmpty()) << "no file is read again by the next command";
    EXPECT_EQ(Window().CurrentLogPath(), "");
    EXPECT_TRUE(messages_.empty());
    // No wait cursor is left behind after the load.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  // The dialog was offered conf.ini's archive.
  ASSERT_FALSE(requests_.empty());
  EXPECT_EQ(requests_.back().server.toStdString(), server_->Conninfo(database_));
}

TEST_F(ArchiveWindowTest, AFailureNamesTheServerNeverThePasswordAndKeepsTheRecords) {
  const std::string wrong = "Wr0ng-Pw!";
  struct Case {
    const char* name;
    std::string conninfo;
    std::string server;
  };
  const Case cases[] = {
      {"wrong password", server_->Conninfo(database_, wrong), server_->Name(database_)},
      {"missing database", server_->Conninfo("nosuchdb"), server_->Name("nosuchdb")},
      {"no server", "host=" + server_->Dir() + " port=1 user=postgres dbname=x password=" + wrong, server_->Dir() + ":1/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four records are on show before each attempt, and a failed open must leave them.
    Load(4);
    messages_.clear();
    OpenRange({"VALMORA-5", "TESK-RN4"}, c.conninfo);
    EXPECT_EQ(Records().Count(), 4);
    EXPECT_EQ(Records()[1].ObcTime, "1001") << "the records shown before stay";
    const std::string status = Status().toStdString();
    // rfind at position 0 checks that the status begins with this text.
    EXPECT_EQ(status.rfind("Cannot connect to the archive " + c.server + ": ", 0), 0u) << status;
    // Neither the password typed in the connection string nor the server's own may appear in the
    // status.
    EXPECT_EQ(status.find(wrong), std::string::npos) << status;
    EXPECT_EQ(status.find(PostgresServer::kPassword), std::string::npos) << status;
    // A single message box, with the status line's text.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, Status());
  }
}

TEST_F(ArchiveWindowTest, StoringTheRecordsOnShowTwiceAddsNothingTheSecondTime) {
  // Three frames from a KISS log give three records to store.
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(std::vector<std::uint8_t>{0x01, 0x02, 0x03}))});
  const std::string server = server_->Name(database_);
  StoreLoaded();
  EXPECT_EQ(Status().toStdString(), "Stored 3 of 3 records in the archive " + server + " as ZZ1TST, 0 already there");
  // The second store finds all three already held under this station and adds none.
  StoreLoaded();
  EXPECT_EQ(Status().toStdString(), "Stored 0 of 3 records in the archive " + server + " as ZZ1TST, 3 already there");
  std::int64_t count = -1;
  // The archive itself holds three receptions for this station, not six.
  ASSERT_EQ(OpenArchive()->CountReceptions(kStation, count), "");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Records().Count(), 3) << "the records on show stay";

  // Records opened from the archive are not stored again as this station's receptions.
  Seed({MakeBeacon(1, kT0 + 10), MakeBeacon(2, kT0 + 20, true)});
  OpenRange({"VALMORA-5", "TESK-RN4"});
  ASSERT_EQ(Records().Count(), 2);
  Commands().UpdateEnabled();
  Item("MnuStoreInArchive")->trigger();
  // No store is begun at all, and the count below stays 3.
  EXPECT_FALSE(Commands().StoringLoaded());
  EXPECT_EQ(Status(), QStringLiteral("Nothing stored: the records on show came from the archive"));
  ASSERT_EQ(OpenArchive()->CountReceptions(kStation, count), "");
  EXPECT_EQ(count, 3);

  // Without a station nothing is stored, and the status line says why.
  Configure("ARCHIVE=" + server_->Conninfo(database_) + "\n");
  Item("MnuStoreInArchive")->trigger();
  EXPECT_FALSE(Commands().StoringLoaded());
  EXPECT_TRUE(Status().contains(QStringLiteral("STATION_CALLSIGN"))) << Status().toStdString();
}

TEST_F(ArchiveWindowTest, FollowingShowsWhatAnotherStationStoresWithinASecond) {
  // A full set of loaded records: the followed ones roll the oldest off, as live ones do.
  Load(kRecordCapacity);
  // Checking the item starts following; the status tells when it is under way.
  Item("MnuFollowArchive")->setChecked(true);
  ASSERT_TRUE(Commands().Following());
  QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Following the archive")), 10000);

  const auto other = OpenArchive();
  ASSERT_TRUE(other);
  // Beacon 42 belongs to the second satellite, and it is shown as well.
  for (std::uint32_t n : {41u, 42u}) {
    ASSERT_EQ(other->Store(std::vector<Beacon>{MakeBeacon(n, kT0 + n, n == 42)}), "");
    QElapsedTimer shown;
    shown.start();
    // Count plus RolledOff counts every record ever added: capacity + 1 after beacon 41, capacity
    // + 2 after 42.
    const std::int64_t arrived = kRecordCapacity + (n - 40);
    QTRY_COMPARE_WITH_TIMEOUT(Records().Count() + Records().RolledOff(), arrived, 3000);
    // Each beacon must show within a second of being stored.
    EXPECT_LT(shown.elapsed(), 1000);
    EXPECT_EQ(Records().Count(), kRecordCapacity);
    EXPECT_EQ(Records()[kRecordCapacity].ObcTime, std::to_string(n));
  }
  // With the store full from the start, beacons 41 and 42 pushed out records 1 and 2, so the
  // oldest left is the third loaded.
  EXPECT_EQ(Records()[1].ObcTime, "1003") << "the two oldest rolled off";
  // The selector moves to the newest record.
  QTRY_COMPARE_WITH_TIMEOUT(Controls().RecordSelector->value(), kRecordCapacity, 1000);

  // A beacon stored again is no news; unchecked, nothing more comes.
  Item("MnuFollowArchive")->setChecked(false);
  EXPECT_FALSE(Commands().Following());
  // Stored after following stopped, beacon 43 must not appear during the 400 ms wait.
  ASSERT_EQ(other->Store(std::vector<Beacon>{MakeBeacon(43, kT0 + 43)}), "");
  QTest::qWait(400);
  EXPECT_EQ(Records()[kRecordCapacity].ObcTime, "42");
}

TEST_F(ArchiveWindowTest, LiveBeaconsGoToTheArchiveAndWaitWhileItIsDown) {
  // A local listener plays the KISS server, and the window connects to its port.
  QTcpServer kiss;
  ASSERT_TRUE(kiss.listen(QHostAddress::LocalHost));
  Window().ConnectLive(ParseServerAddress(QStringLiteral("127.0.0.1:%1").arg(kiss.serverPort())), QString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return kiss.hasPendingConnections(); }, 5000));
  QTcpSocket* client = kiss.nextPendingConnection();
  // Storing live is enabled only while connected, hence the wait for that phase.
  QTRY_VERIFY_WITH_TIMEOUT(Window().Live().CurrentPhase() == LiveConnection::Phase::Connected, 5000);
  Commands().UpdateEnabled();
  ASSERT_TRUE(Item("MnuStoreLiveInArchive")->isEnabled()) << "enabled while connected";
  Item("MnuStoreLiveInArchive")->setChecked(true);
  ASSERT_TRUE(Commands().StoringLive());
  // Following as well: the window's own beacons, announced back, are not shown twice.
  Item("MnuFollowArchive")->setChecked(true);
  QTRY_VERIFY_WITH_TIMEOUT(Status().startsWith(QStringLiteral("Following the archive")), 10000);

  const auto archive = OpenArchive();
  ASSERT_TRUE(archive);
  const auto received = [&] {
    std::int64_t count = -1;
    EXPECT_EQ(archive->CountReceptions(kStation, count), "");
    return count;
  };
  QElapsedTimer stored;
  stored.start();
  // Two frames from the fake server must reach the archive under this station within 3 seconds,
  // and in under one.
  client->write(QByteArray::fromStdString(KissLog(std::vector<std::uint8_t>{0x11, 0x12})));
  QTRY_COMPARE_WITH_TIMEOUT(received(), 2, 3000);
  EXPECT_LT(stored.elapsed(), 1000);
  // Time for the archive to announce those beacons back to the follower; the count must stay at
  // two.
  QTest::qWait(600);
  EXPECT_EQ(Records().Count(), 2) << "followed copies of the window's own beacons are not added";

  // While the server is down the beacons wait in memory, and go once it is back.
  ASSERT_TRUE(server_->Stop());
  client->write(QByteArray::fromStdString(KissLog(std::vector<std::uint8_t>{0x13})));
  QTRY_COMPARE_WITH_TIMEOUT(Records().Count(), 3, 3000);
  QTest::qWait(500);
  // Once the server is back, the waiting beacon goes in; up to 40 seconds are allowed for
  // reconnecting.
  ASSERT_TRUE(server_->Resume());
  const auto again = OpenArchive();
  ASSERT_TRUE(again);
  std::int64_t count = -1;
  QTRY_VERIFY_WITH_TIMEOUT(again->CountReceptions(kStation, count) == "" && count == 3, 40000);
  Window().DisconnectLive();
}

}  // namespace
}  // namespace bt::test
