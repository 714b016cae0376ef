// Open SatNOGS Frames: downloads of several files merged and ordered into one set of
// records, what the status line tells about them, and the command's dialog.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QtTest/QTest>
#include <sys/stat.h>

#include <string>

#include "test_support.h"
#include "test_ui_command_fixture.h"
#include "ui/frame_log_view.h"
#include "ui/ui_support.h"

namespace bt::test {
namespace {

// A download line of the test beacon with the given flags.
std::string CsvLine(const char* time, std::uint8_t flags) {
  // One line of a CSV download: the time, a bar, then the payload as two hex digits per byte,
  // ended by CR LF; with a 19-character time the hex starts at index 20.
  std::string line = std::string(time) + "|";
  for (std::uint8_t b : Payload(flags)) line += HexByte(b);
  return line + "\r\n";
}

// The same payload as CsvLine, written as one object of a JSON download with timestamp, frame and
// observer fields.
std::string JsonObject(const char* time, std::uint8_t flags) {
  std::string hex;
  for (std::uint8_t b : Payload(flags)) hex += HexByte(b);
  return std::string(R"({"timestamp": ")") + time + R"(", "frame": ")" + hex + R"(", "observer": "ZZ0ZZ"})";
}

class SatnogsWindowTest : public CommandTest {
 protected:
  // Choose sets the paths the open dialog hands back, and the menu action starts the load; the
  // checks that follow expect it finished once WaitForLoad returns.
  void OpenSatnogs(const QStringList& paths) {
    Choose(paths);
    Window().findChild<QAction*>(QStringLiteral("MnuOpenSatnogs"))->trigger();
    Window().WaitForLoad();
  }

  // Flags of each record, as the view shows them one after the other.
  QStringList ShownFlags() {
    QStringList flags;
    for (int r = 1; r <= Records().Count(); ++r) {
      Window().ShowRecord(r);
      flags.append(Controls().ValueBox[0]->text());
    }
    return flags;
  }
};

TEST_F(SatnogsWindowTest, FilesOfOneCommandAreMergedOrderedAndShown) {
  // Three KISS records are loaded first, to show that the SatNOGS command replaces them and does
  // not add to them.
  OpenKiss({WriteLog(QStringLiteral("earlier.kss"), KissLog(3))});
  // The lines are out of time order on purpose; "garbage" cannot be read, and the short A1B2C3
  // frame is read but gives no beacon record.
  const QString csv = WriteLog(QStringLiteral("frames.csv"),
                               CsvLine("2021-03-21 19:24:40", 0x03) + CsvLine("2021-03-21 19:24:31", 0x01) +
                                   CsvLine("2021-03-21 19:24:50", 0x04) + "garbage\r\n" +
                                   "2021-03-21 19:24:45|A1B2C3\r\n");
  // The first object repeats the 0x04 payload of the CSV's 19:24:50 line at an earlier time; the
  // two merge into one frame kept at 19:24:30, which is why the chart's first row reads 19:24:30.
  const QString json = WriteLog(QStringLiteral("page.json"),
                                R"({"next": null, "results": [)" + JsonObject("2021-03-21T19:24:30.7Z", 0x04) + ", " +
                                    JsonObject("2021-03-21T19:24:35Z", 0x02) + "]}");
  OpenSatnogs({csv, json});

  EXPECT_EQ(dialogKinds_.back(), LogKind::Satnogs);
  EXPECT_EQ(FileListEntries(), (QStringList{csv, json}));
  // The status line and the current log path both name the last file of the command.
  EXPECT_EQ(Window().CurrentLogPath(), PathBytes(json));
  EXPECT_EQ(Status(), json + QStringLiteral(" (1 duplicate frame merged, 1 unreadable line skipped)"));
  EXPECT_EQ(Records().Count(), 4) << "the earlier KISS records are gone";
  EXPECT_EQ(Window().RecordSelectorMaximum(), 4);
  EXPECT_EQ(Window().Chart().RowCount(), 4);
  EXPECT_EQ(Window().Chart().RowLabel(1), QStringLiteral("19:24:30"));
  // In time order: 0x4 at 19:24:30.7, 0x1 at :31, 0x2 at :35, 0x3 at :40; six frames, less one
  // duplicate and the A1B2C3 frame, leave these four.
  EXPECT_EQ(ShownFlags(), (QStringList{QStringLiteral("0x4"), QStringLiteral("0x1"), QStringLiteral("0x2"),
                                       QStringLiteral("0x3")}));
  // With the 19:24:50 duplicate merged away, A1B2C3 at 19:24:45 is the latest frame, so it ends
  // the frame log.
  EXPECT_TRUE(Controls().FrameLog->Text().endsWith(QStringLiteral("4 | A1B2C3\n")))
      << Controls().FrameLog->Text().right(200).toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SatnogsWindowTest, StatusTellsWhatCouldNotBeReadOrWasDropped) {
  struct Case {
    const char* name;
    std::string content;
    QString suffix;
    int records;
  };
  // Broken JSON still yields the complete object before the unfinished one; an empty download is
  // no error and adds no note to the status.
  const Case cases[] = {
      {"clean", CsvLine("2021-03-21 19:24:31", 1), QString(), 1},
      {"nothing readable", "no frames here\n", QStringLiteral(" (1 unreadable line skipped, nothing readable in d.csv)"), 0},
      {"broken JSON", "[" + JsonObject("2021-03-21T19:24:31Z", 1) + ", {",
       QStringLiteral(" (1 unreadable object skipped)"), 1},
      {"empty download", "", QString(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = WriteLog(QStringLiteral("d.csv"), c.content);
    OpenSatnogs({path});
    EXPECT_EQ(Status(), path + c.suffix);
    EXPECT_EQ(Records().Count(), c.records);
  }
}

TEST_F(SatnogsWindowTest, BeaconsBeyondTheStoreAreTheLatestAndDropped) {
  std::string lines;
  // Lines run from i = 10001 down to 0, each i seconds after midnight, so a store of 10000 keeps
  // the earliest, i = 0 to 9999.
  for (int i = kRecordCapacity + 1; i >= 0; --i) {  // latest first
    char time[32];
    std::snprintf(time, sizeof time, "2022-01-01 %02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
    std::string line = CsvLine(time, 0xA5);
    // Index 20 is the first hex digit, so this overwrites payload bytes 6 and 7 with i, high byte
    // first; each beacon then differs and none merges as a duplicate.
    line.replace(20 + 12, 4, HexByte(static_cast<std::uint8_t>(i >> 8)) + HexByte(static_cast<std::uint8_t>(i)));
    lines += line;
  }
  const QString path = WriteLog(QStringLiteral("long.csv"), lines);
  OpenSatnogs({path});
  EXPECT_EQ(Records().Count(), kRecordCapacity);
  EXPECT_EQ(Status(), path + QStringLiteral(" (2 beacons beyond 10000 dropped)"));
  EXPECT_EQ(Records()[1].RxTime, "2022-01-01 00:00:00");
  // The two beyond the store, i = 10000 and 10001, are the latest and are dropped; the last kept,
  // i = 9999, is 02:46:39.
  EXPECT_EQ(Records()[kRecordCapacity].RxTime, "2022-01-01 02:46:39");
}

TEST_F(SatnogsWindowTest, AFileThatCannotBeReadEndsTheCommandWithTheFilesBeforeItShown) {
  const QStringList paths = {WriteLog(QStringLiteral("good.csv"), CsvLine("2021-03-21 19:24:31", 0xA5)),
                             logs_.filePath(QStringLiteral("missing.csv")),
                             WriteLog(QStringLiteral("never.csv"), CsvLine("2021-03-21 19:24:20", 0x01))};
  OpenSatnogs(paths);
  EXPECT_EQ(FileListEntries(), paths);
  // The missing middle file stops the command: never.csv is listed but never read, so only
  // good.csv's record shows.
  EXPECT_EQ(Records().Count(), 1);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 1"));
  EXPECT_EQ(Controls().ValueBox[0]->text(), QStringLiteral("0xA5"));
  EXPECT_EQ(Status(), paths[1] + QStringLiteral(" cannot be opened: No such file or directory"));
  // The file that failed becomes the current log path, not the last file in the list.
  EXPECT_EQ(Window().CurrentLogPath(), PathBytes(paths[1]));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SatnogsWindowTest, ReadErrorEndsTheCommandWithTheBeaconsBeforeItShown) {
  // The case needs a file whose read fails with EIO; where /proc/self/mem does not, there is
  // nothing to test.
  if (!testutil::EioFileFails()) GTEST_SKIP() << "/proc/self/mem gives no EIO here";
  const QString mem = QStringLiteral("/proc/self/mem");
  OpenSatnogs({WriteLog(QStringLiteral("good.csv"), CsvLine("2021-03-21 19:24:31", 0xA5)), mem,
               WriteLog(QStringLiteral("never.csv"), CsvLine("2021-03-21 19:24:20", 0x01))});
  EXPECT_EQ(Status(), mem + QStringLiteral(" cannot be read: Input/output error"));
  EXPECT_EQ(Records().Count(), 1);
  EXPECT_EQ(Controls().ValueBox[0]->text(), QStringLiteral("0xA5"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A download that does not end by itself, read after a good one: a FIFO without a writer,
// or a device that never ends.
class EndlessDownloadTest : public SatnogsWindowTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SatnogsWindowTest::SetUp();
    // true makes a FIFO with mode 0600 in the log folder; false uses /dev/zero. In both cases
    // good.csv is read first, so there are beacons from before the endless input.
    if (GetParam()) {
      endless_ = logs_.filePath(QStringLiteral("feed.csv"));
      ASSERT_EQ(::mkfifo(PathBytes(endless_).c_str(), 0600), 0);
    } else {
      endless_ = QStringLiteral("/dev/zero");
    }
    good_ = WriteLog(QStringLiteral("good.csv"), CsvLine("2021-03-21 19:24:31", 0xA5));
  }

  void StartEndlessLoad() {
    // The window is shown so the progress bar can be visible, and OpenLogFiles is called without
    // WaitForLoad, because the load must still be running.
    Window().show();
    Choose({good_, endless_});
    Window().OpenLogFiles(LogKind::Satnogs);
    // The status names the endless input once the load reaches it; the short wait after lets it
    // read on before the test checks that it is still loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == endless_; }, 5000));
    QTest::qWait(120);
    ASSERT_TRUE(Window().Loading());
  }

  QString endless_;
  QString good_;
};

TEST_P(EndlessDownloadTest, CancelEndsItWithTheBeaconsBeforeItShown) {
  StartEndlessLoad();
  EXPECT_TRUE(Controls().LoadProgress->isVisible()) << "the progress shows in the status row";
  Window().findChild<QAction*>(QStringLiteral("MnuCancelLoading"))->trigger();
  Window().WaitForLoad();
  EXPECT_FALSE(Window().Loading());
  EXPECT_EQ(Status(), endless_ + QStringLiteral(": reading cancelled"));
  EXPECT_EQ(Records().Count(), 1) << "the beacons read before stay";
  EXPECT_EQ(Controls().ValueBox[0]->text(), QStringLiteral("0xA5"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(Controls().LoadProgress->isHidden());
}

TEST_P(EndlessDownloadTest, ClosingTheWindowCancelsFirst) {
  StartEndlessLoad();
  // No wait after close: the load is already over when close returns, with the cancelled status
  // set.
  Window().close();
  EXPECT_FALSE(Window().Loading());
  EXPECT_EQ(Status(), endless_ + QStringLiteral(": reading cancelled"));
}

INSTANTIATE_TEST_SUITE_P(Satnogs, EndlessDownloadTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           // Names the two instances after the kind of endless input.
                           return std::string(test.param ? "Fifo" : "DevZero");
                         });

TEST(SatnogsDialogTest, FiltersOnDownloadsAndAllFiles) {
  QFileDialog dialog;
  // Downloads come first and are the chosen filter; all files come second.
  PrepareOpenDialog(dialog, LogKind::Satnogs);
  EXPECT_EQ(dialog.nameFilters(), (QStringList{QStringLiteral("SatNOGS Frames (*.csv *.json)"), QStringLiteral("All Files (*)")}));
  EXPECT_EQ(dialog.selectedNameFilter(), QStringLiteral("SatNOGS Frames (*.csv *.json)"));
}

}  // namespace
}  // namespace bt::test
