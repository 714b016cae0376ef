// The loading command: what the dialog returns, how the files are read one after the
// other, what the view shows after each, and how a cancel, a too-long selection and an
// unreadable file end it. Also the open dialog itself.
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QtTest/QTest>
#include <QAction>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QToolTip>
#include <fcntl.h>
#include <qcustomplot.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <utility>

#include "test_support.h"
#include "test_ui_command_fixture.h"
#include "ui/frame_log_view.h"
#include "ui/ui_support.h"

namespace bt::test {
namespace {

class LoadingTest : public CommandTest {
 protected:
  // What the view shows each time the status line turns to the next file, that is after
  // the refresh of the file before it: "RecordCount/selector maximum/counter".
  void WatchEachFile() {
    QObject::connect(Controls().StatusLine, &QLineEdit::textChanged, [this] {
      seenBeforeEachFile_.append(QStringLiteral("%1/%2/%3")
                                     .arg(Records().Count())
                                     .arg(Window().RecordSelectorMaximum())
                                     .arg(Controls().RecordCounter->text()));
    });
  }

  QStringList ValueTexts() {
    QStringList texts;
    for (QLineEdit* box : Controls().ValueBox) texts.append(box->text());
    return texts;
  }

  bool ValueBoxesEmpty() { return ValueTexts().join(QString()).isEmpty(); }

  QStringList seenBeforeEachFile_;
};

const QStringList kShownBeacon = {QStringLiteral("0xA5"),    QStringLiteral("7.62"),    QStringLiteral("900.00"),
                                  QStringLiteral("800.00"),  QStringLiteral("1100.00"), QStringLiteral("1800.00"),
                                  QStringLiteral("-5"),      QStringLiteral("20"),      QStringLiteral("-128")};

TEST_F(LoadingTest, OneKissFileIsReadAndShown) {
  const QString path = WriteLog(QStringLiteral("pass1.kss"), KissLog(2));
  OpenKiss({path});

  ASSERT_EQ(dialogKinds_, std::vector<LogKind>{LogKind::Kiss});
  EXPECT_EQ(FileListEntries(), QStringList{path});
  EXPECT_EQ(Window().CurrentLogPath(), PathBytes(path));
  EXPECT_EQ(Status(), path);
  EXPECT_EQ(Records().Count(), 2);
  EXPECT_EQ(Window().RecordSelectorMaximum(), 2);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 2"));
  EXPECT_TRUE(Controls().ChannelSelector[1]->isChecked());
  EXPECT_EQ(Window().SelectedChannel(), 1);
  EXPECT_EQ(Window().Chart().RowCount(), 2);
  EXPECT_EQ(Window().Chart().RowLabel(1), QStringLiteral("08:15:30"));
  EXPECT_EQ(ValueTexts(), kShownBeacon);
  EXPECT_EQ(Controls().SatelliteLabel->text(), QStringLiteral("VZ4QLP (VALMORA-5)"));
  // One line per frame: the time frame and two beacons.
  const QString log = Controls().FrameLog->Text();
  EXPECT_EQ(log.count(QStringLiteral("20 | 323031362D30362D3139")), 1) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("24 | 00")), 2) << log.toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy pointer is gone";
  EXPECT_TRUE(messages_.empty());
}

struct SeveralFilesCase {
  const char* name;
  LogKind kind;
  std::vector<int> beacons;  // per file
  QStringList seen;          // RecordCount/maximum/counter before files 2, 3, ...
  int finalCount;
};

void PrintTo(const SeveralFilesCase& c, std::ostream* os) { *os << c.name; }

class SeveralFilesTest : public LoadingTest, public ::testing::WithParamInterface<SeveralFilesCase> {};

TEST_P(SeveralFilesTest, FilesAreReadInOrderAndRefreshedAfterEach) {
  const SeveralFilesCase& c = GetParam();
  QStringList paths;
  for (std::size_t i = 0; i < c.beacons.size(); ++i) {
    const QString name = QStringLiteral("pass%1.%2").arg(i + 1).arg(c.kind == LogKind::Kiss ? QStringLiteral("kss") : QStringLiteral("txt"));
    paths.append(WriteLog(name, c.kind == LogKind::Kiss ? KissLog(c.beacons[i]) : TextLog(c.beacons[i])));
  }
  WatchEachFile();
  Choose(paths);
  Open(c.kind);

  EXPECT_EQ(FileListEntries(), paths);
  // The first entry is the status line turning to file 1, before anything was read.
  ASSERT_EQ(seenBeforeEachFile_.size(), paths.size());
  EXPECT_EQ(seenBeforeEachFile_.mid(1), c.seen);
  EXPECT_EQ(Records().Count(), c.finalCount);
  EXPECT_EQ(Window().RecordSelectorMaximum(), c.finalCount);
  EXPECT_EQ(Window().CurrentLogPath(), PathBytes(paths.last()));
  EXPECT_EQ(Status(), paths.last());
}

const SeveralFilesCase kSeveralFiles[] = {
    {"KissAccumulates", LogKind::Kiss, {10, 5}, {QStringLiteral("10/10/#1 / 10")}, 15},
    {"ThreeKissFiles", LogKind::Kiss, {1, 2, 3}, {QStringLiteral("1/1/#1 / 1"), QStringLiteral("3/3/#1 / 3")}, 6},
    {"TextLogStartsAgain", LogKind::Text, {10, 5}, {QStringLiteral("10/10/#1 / 10")}, 5},
};

INSTANTIATE_TEST_SUITE_P(Loading, SeveralFilesTest, ::testing::ValuesIn(kSeveralFiles),
                         [](const ::testing::TestParamInfo<SeveralFilesCase>& test) { return std::string(test.param.name); });

TEST_F(LoadingTest, TextLogReportsItsSizeAndLastLine) {
  const std::string text = TextLog(1);
  Choose({WriteLog(QStringLiteral("pass.txt"), text)});
  Open(LogKind::Text);
  EXPECT_EQ(Controls().LoadInfoLabel->text(), QStringLiteral("%1 | 6").arg(text.size()));
  EXPECT_EQ(ValueTexts(), kShownBeacon);
}

TEST_F(LoadingTest, SelectorAboveTheNewCountComesDown) {
  OpenKiss({WriteLog(QStringLiteral("big.kss"), KissLog(5))});
  Controls().RecordSelector->setValue(5);
  OpenKiss({WriteLog(QStringLiteral("small.kss"), KissLog(std::vector<std::uint8_t>{0x00, 0x40}))});
  EXPECT_EQ(Controls().RecordSelector->value(), 2);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#2 / 2"));
  EXPECT_EQ(Controls().ValueBox[0]->text(), QStringLiteral("0x40"));
}

TEST_F(LoadingTest, LoadWithoutBeaconsShowsNoRecord) {
  OpenKiss({WriteLog(QStringLiteral("one.kss"), KissLog(1))});
  OpenKiss({WriteLog(QStringLiteral("none.kss"), KissLog(0))});
  EXPECT_EQ(Records().Count(), 0);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 0"));
  EXPECT_TRUE(ValueBoxesEmpty());
  EXPECT_TRUE(Controls().ChannelSelector[1]->isChecked());
}

// A log read as the wrong kind gives no beacon, and the status line says what it may be.
TEST_F(LoadingTest, ALogOfTheWrongKindSaysWhatItMayBe) {
  const QString text = WriteLog(QStringLiteral("pass.txt"), TextLog(1));
  Choose({text});
  Open(LogKind::Kiss);
  EXPECT_EQ(Status(), text + QStringLiteral(": no KISS frame found: is it a text log?"));
  const QString kiss = WriteLog(QStringLiteral("pass.kss"), KissLog(1));
  Choose({kiss});
  Open(LogKind::Text);
  EXPECT_EQ(Status(), kiss + QStringLiteral(": no beacon found: is it a KISS log?"));
  // A log with beacons keeps the status it had.
  Choose({kiss});
  Open(LogKind::Kiss);
  EXPECT_EQ(Status(), kiss);
}

TEST_F(LoadingTest, CancelBeforeAnySelectionReadsNothing) {
  Cancel();
  Open(LogKind::Kiss);
  EXPECT_EQ(dialogKinds_.size(), 1u);
  EXPECT_TRUE(FileListEntries().isEmpty());
  EXPECT_EQ(Records().Count(), 0);
  EXPECT_TRUE(Window().CurrentLogPath().empty());
  EXPECT_TRUE(Status().isEmpty());
  EXPECT_TRUE(ValueBoxesEmpty());
  EXPECT_TRUE(Controls().RecordCounter->text().isEmpty());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(LoadingTest, CancelReadsThePreviousSelectionAgainWithThisCommandsReader) {
  const QStringList paths = {WriteLog(QStringLiteral("a.kss"), KissLog(3)), WriteLog(QStringLiteral("b.kss"), KissLog(2))};
  OpenKiss(paths);
  ASSERT_EQ(Records().Count(), 5);

  Cancel();
  Open(LogKind::Kiss);
  EXPECT_EQ(FileListEntries(), paths);
  EXPECT_EQ(Records().Count(), 5) << "read again from 0, not added to the earlier records";
  EXPECT_EQ(Status(), paths.last());

  // The text reader finds no hex lines in a KISS log.
  Cancel();
  Open(LogKind::Text);
  EXPECT_EQ(dialogKinds_.back(), LogKind::Text);
  EXPECT_EQ(FileListEntries(), paths);
  EXPECT_EQ(Records().Count(), 0);
  EXPECT_TRUE(ValueBoxesEmpty());
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 0"));
}

TEST_F(LoadingTest, TooLongSelectionShowsTheMessageAndReadsNothing) {
  const QString first = WriteLog(QStringLiteral("first.kss"), KissLog(2));
  OpenKiss({first});
  QStringList many;
  for (int i = 0; i < 100; ++i) many.append(WriteLog(QStringLiteral("pass-%1-with-a-long-name.kss").arg(i, 3, 10, QLatin1Char('0')), KissLog(1)));
  Choose(many);
  ASSERT_EQ(choices_.back().outcome, FileChoice::Outcome::TooLong);
  Open(LogKind::Kiss);

  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, QStringLiteral("Es wurden zu viele Dateien ausgew\u00e4hlt!"));
  EXPECT_EQ(messages_[0].title, QCoreApplication::applicationName());
  EXPECT_FALSE(messages_[0].title.isEmpty());
  EXPECT_EQ(messages_[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(FileListEntries(), QStringList{first}) << "the earlier selection stays";
  EXPECT_EQ(Records().Count(), 0);
  EXPECT_TRUE(ValueBoxesEmpty());
  EXPECT_EQ(Status(), first) << "nothing read";
}

class UnreadableFileTest : public LoadingTest, public ::testing::WithParamInterface<LogKind> {};

TEST_P(UnreadableFileTest, EndsTheCommandAfterTheGoodFilesBeforeIt) {
  const LogKind kind = GetParam();
  const auto log = [kind](int beacons) { return kind == LogKind::Kiss ? KissLog(beacons) : TextLog(beacons); };
  const QStringList paths = {WriteLog(QStringLiteral("good.log"), log(3)), logs_.filePath(QStringLiteral("missing.log")),
                             WriteLog(QStringLiteral("never.log"), log(4))};
  WatchEachFile();
  Choose(paths);
  Open(kind);

  EXPECT_EQ(FileListEntries(), paths);
  // The status turns to files 1 and 2, then tells why file 2 ended the command (a KISS log
  // that cannot be opened); the third file is never reached.
  EXPECT_EQ(seenBeforeEachFile_.size(), kind == LogKind::Kiss ? 3 : 2);
  EXPECT_EQ(Records().Count(), 3);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 3"));
  EXPECT_EQ(ValueTexts(), kShownBeacon);
  // A text log whose length cannot be read ends the command quietly, as specified.
  EXPECT_EQ(Status(), kind == LogKind::Kiss ? paths[1] + QStringLiteral(" cannot be opened: No such file or directory")
                                            : paths[1]);
  EXPECT_EQ(Window().CurrentLogPath(), PathBytes(paths[1]));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(messages_.empty());
}

INSTANTIATE_TEST_SUITE_P(Loading, UnreadableFileTest, ::testing::Values(LogKind::Kiss, LogKind::Text),
                         [](const ::testing::TestParamInfo<LogKind>& test) {
                           return std::string(test.param == LogKind::Kiss ? "Kiss" : "Text");
                         });

TEST_F(LoadingTest, ReadErrorIsToldAndTheRecordsBeforeItStay) {
  if (!testutil::EioFileFails()) GTEST_SKIP() << "/proc/self/mem gives no EIO here";
  const QString mem = QStringLiteral("/proc/self/mem");
  for (const LogKind kind : {LogKind::Kiss, LogKind::Text}) {
    SCOPED_TRACE(kind == LogKind::Kiss ? "KISS" : "text");
    const QString good = WriteLog(QStringLiteral("good.log"), kind == LogKind::Kiss ? KissLog(3) : TextLog(3));
    Choose({good, mem, WriteLog(QStringLiteral("never.log"), KissLog(4))});
    Open(kind);
    EXPECT_EQ(Status(), mem + QStringLiteral(" cannot be read: Input/output error"));
    EXPECT_EQ(Records().Count(), 3);
  }
}

TEST_F(LoadingTest, UnopenableKissLogTellsWhy) {
  const QString folder = logs_.filePath(QStringLiteral("folder.kss"));
  ASSERT_TRUE(QDir().mkdir(folder));
  OpenKiss({folder});
  EXPECT_EQ(Status(), folder + QStringLiteral(" cannot be opened: Is a directory"));
}

// A load that does not end by itself: a FIFO without a writer, read after a good log.
class LongLoadTest : public LoadingTest {
 protected:
  void SetUp() override {
    LoadingTest::SetUp();
    fifo_ = logs_.filePath(QStringLiteral("feed.kss"));
    ASSERT_EQ(::mkfifo(PathBytes(fifo_).c_str(), 0600), 0);
    good_ = WriteLog(QStringLiteral("good.kss"), KissLog(3));
  }

  // Starts the load and lets it run a while, the window repainting meanwhile.
  void StartEndlessLoad() {
    Window().show();
    Choose({good_, fifo_});
    Window().OpenLogFiles(LogKind::Kiss);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == fifo_; }, 5000));
    QTest::qWait(120);
    ASSERT_TRUE(Window().Loading());
  }

  QAction* Action(const char* name) { return Window().findChild<QAction*>(QLatin1String(name)); }

  void ExpectCancelled() {
    Window().WaitForLoad();
    EXPECT_FALSE(Window().Loading());
    EXPECT_EQ(Status(), fifo_ + QStringLiteral(": reading cancelled"));
    EXPECT_EQ(Records().Count(), 3) << "the records read before stay";
    EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 3"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Action("MnuOpenKISSFile")->isEnabled());
    EXPECT_FALSE(Action("MnuCancelLoading")->isEnabled());
    EXPECT_TRUE(Controls().LoadProgress->isHidden());
  }

  QString fifo_;
  QString good_;
};

TEST_F(LongLoadTest, WhileItRunsOnlyCancelAndExitAct) {
  StartEndlessLoad();
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  for (const char* name : {"MnuOpenKISSFile", "MenuFileOpen", "WriteCSVFile", "WriteTLMFile", "MnuInfo"}) {
    EXPECT_FALSE(Action(name)->isEnabled()) << name;
  }
  EXPECT_TRUE(Action("MenuFileExit")->isEnabled());
  EXPECT_TRUE(Action("MnuCancelLoading")->isEnabled());
  EXPECT_TRUE(Controls().LoadProgress->isVisible()) << "the progress shows in the status row";
  // The records are with the worker: the window shows those of the file before and holds none.
  EXPECT_FALSE(Window().HoldsRecords());
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 3"));
  // The client area takes no input: a click on a channel option changes nothing.
  QTest::mouseClick(Controls().ChannelSelector[4], Qt::LeftButton);
  EXPECT_TRUE(Controls().ChannelSelector[1]->isChecked());

  Action("MnuCancelLoading")->trigger();
  ExpectCancelled();
}

TEST_F(LongLoadTest, EscapeCancels) {
  StartEndlessLoad();
  QTest::keyClick(Controls().RecordSelector, Qt::Key_Escape);
  ExpectCancelled();
}

TEST_F(LongLoadTest, ClosingTheWindowCancelsFirst) {
  StartEndlessLoad();
  Window().close();
  EXPECT_FALSE(Window().Loading());
  EXPECT_EQ(Status(), fifo_ + QStringLiteral(": reading cancelled"));
}

// Writes bytes into a FIFO from a thread of its own, a burst at a time with a pause after
// each, so that a load of the FIFO lasts as long as the feed does.
class SlowFeed {
 public:
  SlowFeed(std::string fifo, std::string bytes, std::size_t bursts, std::chrono::milliseconds pause)
      : fifo_(std::move(fifo)), bytes_(std::move(bytes)) {
    thread_ = std::thread([this, bursts, pause] {
      // A reader that went away must not end the test program with SIGPIPE.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      const int fd = ::open(fifo_.c_str(), O_WRONLY);  // waits for the reader
      if (fd < 0) return;
      const std::size_t burst = (bytes_.size() + bursts - 1) / bursts;
      for (std::size_t at = 0; at < bytes_.size() && !stop_; at += burst) {
        const std::size_t end = std::min(bytes_.size(), at + burst);
        for (std::size_t from = at; from < end;) {
          const ssize_t n = ::write(fd, bytes_.data() + from, end - from);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          from += static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(pause);
      }
      ::close(fd);
    });
  }
  // Stops the feed early if it still runs; a feeder still waiting for a reader gets one.
  ~SlowFeed() {
    stop_ = true;
    const int unblock = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    thread_.join();
    if (unblock >= 0) ::close(unblock);
  }
  SlowFeed(const SlowFeed&) = delete;
  SlowFeed& operator=(const SlowFeed&) = delete;

 private:
  std::string fifo_;
  std::string bytes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Hovering the chart during a load: the pointer moves over the bars of the load before
// and asks for their tool tips while the worker fills the store, fed slowly through a
// FIFO. The window must read nothing the worker writes (ThreadSanitizer tells), and the
// load must still give every record whole.
TEST_F(LoadingTest, HoveringTheChartDuringALoadLeavesTheRecordsWhole) {
  constexpr int kShown = 40;
  constexpr int kBeacons = 1000;
  OpenKiss({WriteLog(QStringLiteral("shown.kss"), KissLog(kShown))});
  ASSERT_EQ(Window().Chart().RowCount(), kShown);
  // The tool tips of the records shown read their reception time; keeping it alive spares
  // AddressSanitizer a read of freed text while the worker replaces it.
  const SharedText shownTime = Records()[1].RxTime;
  Window().show();
  QTest::qWait(50);  // laid out and painted at its size
  QCustomPlot* plot = Window().Chart().Plot();
  const auto rowPoint = [plot](int row) {
    return QPoint(static_cast<int>(std::lround(plot->xAxis->coordToPixel(row))), plot->axisRect()->rect().center().y());
  };
  ASSERT_EQ(Window().Chart().RowAt(rowPoint(kShown)), kShown);

  const QString fifo = logs_.filePath(QStringLiteral("feed.kss"));
  ASSERT_EQ(::mkfifo(PathBytes(fifo).c_str(), 0600), 0);
  std::vector<std::uint8_t> flags(kBeacons);
  for (int i = 0; i < kBeacons; ++i) flags[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
  // 40 bursts 10 ms apart: the load lasts some 400 ms however fast the reader is.
  SlowFeed feed(PathBytes(fifo), KissLog(flags), 40, std::chrono::milliseconds(10));
  Choose({fifo});
  Window().OpenLogFiles(LogKind::Kiss);
  ASSERT_TRUE(Window().Loading());

  int hovers = 0;
  int tipsShown = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int row = 1; Window().Loading() && std::chrono::steady_clock::now() < deadline; row = row % kShown + 1) {
    const QPoint at = rowPoint(row);
    const QPoint global = plot->mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(global), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    QHelpEvent tip(QEvent::ToolTip, at, global);
    QApplication::sendEvent(plot, &tip);
    ++hovers;
    if (QToolTip::isVisible() && !QToolTip::text().isEmpty()) ++tipsShown;
    QTest::qWait(1);
  }
  Window().WaitForLoad();
  QToolTip::hideText();
  EXPECT_GE(hovers, 10) << "the load ended before the pointer did much";
  EXPECT_GT(tipsShown, 0) << "no tool tip told a record while the store filled";

  EXPECT_FALSE(Window().Loading());
  EXPECT_EQ(Status(), fifo);
  ASSERT_EQ(Records().Count(), kBeacons);
  for (int i = 0; i < kBeacons; ++i) {
    const TelemetryRecord& record = Records()[i + 1];
    ASSERT_EQ(record.Values[0], flags[static_cast<std::size_t>(i)]) << "record " << i + 1;
    ASSERT_EQ(record.RxTime, "2016-06-19 08:15:30") << "record " << i + 1;
    ASSERT_EQ(record.Callsign, "VZ4QLP") << "record " << i + 1;
    ASSERT_EQ(record.Values[1], 7.62) << "record " << i + 1;
  }
  EXPECT_EQ(Window().Chart().RowCount(), kBeacons);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / %1").arg(kBeacons));
}

TEST_F(LoadingTest, TextLoadShowsTheBusyPointerToo) {
  Choose({WriteLog(QStringLiteral("pass.txt"), TextLog(2))});
  Window().OpenLogFiles(LogKind::Text);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  Window().WaitForLoad();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Records().Count(), 2);
}

TEST(StartupLoadsTest, KindFromTheOptionOrFromEachFilesName) {
  struct Case {
    const char* name;
    QStringList arguments;
    std::vector<std::pair<LogKind, QStringList>> loads;
    QString error;
  };
  const QString a = QStringLiteral("a.kss"), b = QStringLiteral("b.TXT"), c = QStringLiteral("c.txt"), d = QStringLiteral("d");
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"by name", {a, b, c, d}, {{LogKind::Kiss, {a}}, {LogKind::Text, {b, c}}, {LogKind::Kiss, {d}}}, {}},
      {"--kiss for all", {QStringLiteral("--kiss"), b, a}, {{LogKind::Kiss, {b, a}}}, {}},
      {"--text for all", {a, QStringLiteral("--text"), d}, {{LogKind::Text, {a, d}}}, {}},
      {"after --", {QStringLiteral("--"), QStringLiteral("--kiss")}, {{LogKind::Kiss, {QStringLiteral("--kiss")}}}, {}},
      {"both kinds", {QStringLiteral("--kiss"), QStringLiteral("--text"), a}, {}, QStringLiteral("--kiss and --text cannot be used together")},
      {"unknown", {QStringLiteral("--fast"), a}, {}, QStringLiteral("unknown option --fast")},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    QString error;
    const std::vector<StartupLoad> loads = StartupLoads(t.arguments, error);
    EXPECT_EQ(error, t.error);
    ASSERT_EQ(loads.size(), t.loads.size());
    for (std::size_t i = 0; i < loads.size(); ++i) {
      EXPECT_EQ(loads[i].kind, t.loads[i].first);
      EXPECT_EQ(loads[i].paths, t.loads[i].second);
    }
  }
}

TEST_F(LoadingTest, CommandLineFilesAreLoadedAsTheOpenCommandsWould) {
  const QString kiss1 = WriteLog(QStringLiteral("a.kss"), KissLog(2));
  const QString kiss2 = WriteLog(QStringLiteral("b.kss"), KissLog(3));
  QString error;
  Window().RunStartupLoads(StartupLoads({kiss1, kiss2}, error));
  Window().WaitForLoad();
  EXPECT_TRUE(dialogKinds_.empty()) << "no dialog";
  EXPECT_EQ(FileListEntries(), (QStringList{kiss1, kiss2}));
  EXPECT_EQ(Records().Count(), 5);
  EXPECT_EQ(Status(), kiss2);

  // A text log after them is its own load, which starts the records again.
  const QString text = WriteLog(QStringLiteral("c.txt"), TextLog(1));
  Window().RunStartupLoads(StartupLoads({kiss1, text}, error));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().Loading() && FileListEntries() == QStringList{text}; }, 5000));
  Window().WaitForLoad();
  EXPECT_EQ(Records().Count(), 1);
  EXPECT_EQ(Controls().LoadInfoLabel->text(), QStringLiteral("%1 | 6").arg(TextLog(1).size()));
}

TEST_F(LoadingTest, FrameLogKeepsEveryLoadOfTheSession) {
  OpenKiss({WriteLog(QStringLiteral("a.kss"), KissLog(2)), WriteLog(QStringLiteral("b.kss"), KissLog(3))});
  OpenKiss({WriteLog(QStringLiteral("c.kss"), KissLog(1))});
  EXPECT_EQ(Controls().FrameLog->Text().count(QStringLiteral("24 | ")), 6);
}

TEST_F(LoadingTest, FrameLogDropsItsOldestLinesBeyondItsCap) {
  // About 8 MB of log lines from the first file, then one more line from the second.
  std::vector<std::uint8_t> flags(160000, 0x11);
  flags.back() = 0xEE;
  OpenKiss({WriteLog(QStringLiteral("long.kss"), KissLog(flags)), WriteLog(QStringLiteral("one.kss"), KissLog(1))});
  const QString log = Controls().FrameLog->Text();
  EXPECT_LE(log.size(), static_cast<qsizetype>(FrameLogBuffer::kDefaultCap));
  EXPECT_GE(log.size(), static_cast<qsizetype>(FrameLogBuffer::kDefaultCap / 4));
  EXPECT_TRUE(log.startsWith(QStringLiteral("24 | 0000000000000100565A34514C5011"))) << "whole lines only";
  const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_GE(lines.size(), 3);
  EXPECT_TRUE(lines[lines.size() - 3].contains(QStringLiteral("4C50EE"))) << "the first file's last beacon";
  EXPECT_TRUE(lines.last().contains(QStringLiteral("4C50A5"))) << "the second file's beacon";
}

TEST_F(LoadingTest, StatusTellsOfBeaconsBeyondAFullStore) {
  const QString path = WriteLog(QStringLiteral("long.kss"), KissLog(kRecordCapacity + 3));
  OpenKiss({path});
  EXPECT_EQ(Records().Count(), kRecordCapacity);
  EXPECT_EQ(Status(), path + QStringLiteral(" (3 beacons beyond 10000 dropped)"));

  OpenKiss({WriteLog(QStringLiteral("short.kss"), KissLog(1))});
  EXPECT_EQ(Status(), logs_.filePath(QStringLiteral("short.kss"))) << "a later load starts the count again";
}

// The limit applies to the dialog's selection text: one path as it is, or the folder and
// a NUL and a name per file.
TEST(ChoiceFromPathsTest, SelectionTextOfAtMost2048CharactersIsChosen) {
  const QString folder = QStringLiteral("/logs");
  // Several files: "/logs" (5) + n * (1 + name length).
  const auto names = [&](int count, int nameLength) {
    QStringList paths;
    for (int i = 0; i < count; ++i) paths.append(folder + QLatin1Char('/') + QString(nameLength - 1, QLatin1Char('a')) + QChar(u'A' + i));
    return paths;
  };
  struct Case {
    const char* name;
    QStringList paths;
    FileChoice::Outcome outcome;
  };
  const Case cases[] = {
      {"nothing chosen", {}, FileChoice::Outcome::Cancelled},
      {"one path of 2048", {QLatin1Char('/') + QString(2047, QLatin1Char('p'))}, FileChoice::Outcome::Chosen},
      {"one path of 2049", {QLatin1Char('/') + QString(2048, QLatin1Char('p'))}, FileChoice::Outcome::TooLong},
      {"several, 5 + 3 * 681 = 2048", names(3, 680), FileChoice::Outcome::Chosen},
      {"several, 5 + 3 * 682 = 2051", names(3, 681), FileChoice::Outcome::TooLong},
      // Characters, not bytes: 2048 characters of which 2047 take two bytes each.
      {"one path of 2048 characters", {QLatin1Char('/') + QString(2047, QChar(0xE4))}, FileChoice::Outcome::Chosen},
      {"one path of 2049 characters", {QLatin1Char('/') + QString(2048, QChar(0xE4))}, FileChoice::Outcome::TooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileChoice choice = ChoiceFromPaths(c.paths);
    EXPECT_EQ(choice.outcome, c.outcome);
    EXPECT_EQ(choice.paths, c.outcome == FileChoice::Outcome::Chosen ? c.paths : QStringList());
  }
}

// The real dialog, shown without blocking and answered through its own controls.
class OpenDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QFile(folder_.filePath(QStringLiteral("a.kss"))).open(QIODevice::WriteOnly);
    QFile(folder_.filePath(QStringLiteral("b.kss"))).open(QIODevice::WriteOnly);
  }

  // Types text into the file-name box, presses Open and returns the chosen paths, or
  // nothing when the dialog stayed open.
  std::optional<QStringList> Answer(const QString& typed) {
    QFileDialog dialog;
    PrepareOpenDialog(dialog, LogKind::Kiss);
    dialog.setDirectory(folder_.path());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (box == nullptr || buttons == nullptr) return QStringList{QStringLiteral("<dialog without its controls>")};
    box->setFocus();
    QTest::keyClicks(box, typed);
    QApplication::processEvents();
    buttons->button(QDialogButtonBox::Open)->click();
    if (dialog.result() != QDialog::Accepted) return std::nullopt;
    return ChosenPaths(dialog);
  }

  QString In(const char* name) { return folder_.filePath(QLatin1String(name)); }

  QTemporaryDir folder_;
};

TEST_F(OpenDialogTest, FiltersOfEachKind) {
  QFileDialog kiss;
  PrepareOpenDialog(kiss, LogKind::Kiss);
  EXPECT_EQ(kiss.nameFilters(), (QStringList{QStringLiteral("Log Files (*.kss)"), QStringLiteral("Text Files (*.txt)"),
                                             QStringLiteral("All Files (*)")}));
  EXPECT_EQ(kiss.selectedNameFilter(), QStringLiteral("Log Files (*.kss)"));
  QFileDialog text;
  PrepareOpenDialog(text, LogKind::Text);
  EXPECT_EQ(text.nameFilters(), (QStringList{QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*)")}));
  for (auto* view : kiss.findChildren<QAbstractItemView*>()) {
    if (view->objectName() == QLatin1String("listView")) {
      EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    }
  }
}

TEST_F(OpenDialogTest, TypedNamesAreAcceptedWhetherOrNotTheyExist) {
  struct Case {
    const char* typed;
    QStringList paths;
  };
  const Case cases[] = {
      {"a.kss", {In("a.kss")}},
      {"missing.kss", {In("missing.kss")}},
      {"\"a.kss\" \"b.kss\"", {In("a.kss"), In("b.kss")}},
      {"\"b.kss\" \"missing.kss\" \"a.kss\"", {In("b.kss"), In("missing.kss"), In("a.kss")}},
      {"~/none.kss", {QDir::homePath() + QStringLiteral("/none.kss")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::optional<QStringList> chosen = Answer(QString::fromUtf8(c.typed));
    ASSERT_TRUE(chosen.has_value()) << "the dialog did not accept";
    EXPECT_EQ(*chosen, c.paths);
  }
}

}  // namespace
}  // namespace bt::test
