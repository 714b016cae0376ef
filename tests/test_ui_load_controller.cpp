// The load controller on its own, with plain widgets and hooks in place of a window: the
// records pass to the worker for each step and come back before anything shows them, and
// a controller that goes during a load gives them back.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>

#include "test_ui_command_fixture.h"
#include "ui/frame_log_view.h"
#include "ui/load_controller.h"
#include "ui/ui_support.h"

namespace bt::test {
namespace {

// Builds a bare window holding only the status line, progress bar, info label and frame log, and a
// LoadController whose hooks record each call in events_. The hooks also pass the record holdings
// in and out of held_, so an empty held_.store means the worker has them.
class LoadControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logs_.isValid());
    auto* client = new QWidget(&window_);
    window_.setCentralWidget(client);
    controls_.StatusLine = new QLineEdit(client);
    controls_.LoadProgress = new QProgressBar(client);
    controls_.LoadInfoLabel = new QLabel(client);
    controls_.FrameLog = new FrameLogView(client);
    // The fixture owns the records until a step lends them, so each test can tell from held_.store
    // who holds them now.
    held_.store = std::make_unique<RecordStore>();

    LoadHooks hooks;
    // Moving held_ out leaves held_.store null until takeBack refills it, so a second lend before
    // a give-back fails the EXPECT.
    hooks.lend = [this] {
      EXPECT_TRUE(held_.store) << "lent twice";
      events_.append(QStringLiteral("lend"));
      return std::move(held_);
    };
    hooks.takeBack = [this](LoadHoldings held) {
      EXPECT_FALSE(held_.store) << "given back twice";
      events_.append(QStringLiteral("back"));
      held_ = std::move(held);
    };
    hooks.fileStarted = [this](const std::string& path) {
      events_.append(QStringLiteral("file ") + QDir(logs_.path()).relativeFilePath(QString::fromStdString(path)));
    };
    hooks.showRecords = [this] {
      EXPECT_TRUE(held_.store) << "shown while the worker holds the records";
      // -1 in the event marks a show that found no store, which the EXPECT above also reports.
      events_.append(QStringLiteral("show %1").arg(held_.store ? held_.store->Count() : -1));
    };
    hooks.enableCommands = [this](bool on) { events_.append(on ? QStringLiteral("commands on") : QStringLiteral("commands off")); };
    hooks.ended = [this] {
      events_.append(QStringLiteral("ended"));
      ended_ = true;
    };
    controller_ = std::make_unique<LoadController>(window_, controls_, std::move(hooks));
  }

  // Writes the bytes unchanged into the temporary folder and returns the full path; a failed open
  // is reported, but the path is still returned.
  QString WriteLog(const QString& name, const std::string& bytes) {
    const QString path = logs_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }

  // Pumps the event loop in 10 ms slices, so the controller's work can reach the hooks, until
  // ended is seen or 20 s pass; the ASSERT then fails a load that never ended.
  void RunToEnd() {
    QElapsedTimer waited;
    waited.start();
    while (!ended_ && waited.elapsed() < 20'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(ended_);
    EXPECT_FALSE(controller_->Loading());
  }

  QTemporaryDir logs_;
  QMainWindow window_;
  MainControls controls_;
  LoadHoldings held_;
  QStringList events_;
  bool ended_ = false;
  std::unique_ptr<LoadController> controller_;
};

// The two KISS logs hold 2 and 3 beacons and the store is kept across files, so the shows count 2,
// then 2 + 3 = 5.
TEST_F(LoadControllerTest, EachStepBorrowsTheRecordsAndGivesThemBackBeforeTheyShow) {
  const QString a = WriteLog(QStringLiteral("a.kss"), KissLog(2));
  const QString b = WriteLog(QStringLiteral("b.kss"), KissLog(3));
  controller_->Start(LogKind::Kiss, {a, b});
  EXPECT_TRUE(controller_->Loading());
  EXPECT_FALSE(held_.store) << "the worker holds the records while it reads";
  RunToEnd();
  EXPECT_EQ(events_, (QStringList{QStringLiteral("commands off"), QStringLiteral("file a.kss"), QStringLiteral("lend"),
                                  QStringLiteral("back"), QStringLiteral("show 2"), QStringLiteral("file b.kss"),
                                  QStringLiteral("lend"), QStringLiteral("back"), QStringLiteral("show 5"),
                                  QStringLiteral("commands on"), QStringLiteral("ended")}));
  ASSERT_TRUE(held_.store);
  EXPECT_EQ(held_.store->Count(), 5);
  // After the last file the status line holds that file's path alone.
  EXPECT_EQ(controls_.StatusLine->text(), b);
  EXPECT_FALSE(held_.frameLog.text.empty());
  // The widget shows the lines without their CR.
  EXPECT_EQ(controls_.FrameLog->Text(), Latin1Text(held_.frameLog.text).remove(QLatin1Char('\r')));
  EXPECT_TRUE(controls_.LoadProgress->isHidden());
}

// A folder named like a log cannot be read, so the load stops there: good.kss gives 2 records, and
// never.kss is never started.
TEST_F(LoadControllerTest, AFileThatCannotBeReadEndsTheLoadWithTheRecordsBeforeIt) {
  const QString good = WriteLog(QStringLiteral("good.kss"), KissLog(2));
  const QString folder = logs_.filePath(QStringLiteral("folder.kss"));
  ASSERT_TRUE(QDir().mkdir(folder));
  controller_->Start(LogKind::Kiss, {good, folder, WriteLog(QStringLiteral("never.kss"), KissLog(4))});
  RunToEnd();
  ASSERT_TRUE(held_.store);
  EXPECT_EQ(held_.store->Count(), 2);
  // The status line starts with the failing path and a space, followed by the reason.
  EXPECT_TRUE(controls_.StatusLine->text().startsWith(folder + QLatin1Char(' '))) << controls_.StatusLine->text().toStdString();
  EXPECT_FALSE(events_.contains(QStringLiteral("file never.kss")));
  // Even with the failed step, every lend is matched by a give-back.
  EXPECT_EQ(events_.count(QStringLiteral("lend")), events_.count(QStringLiteral("back")));
}

// The controller is destroyed straight after Start, before any event runs, so its destruction
// alone must return the store.
TEST_F(LoadControllerTest, GoingDuringALoadStopsTheWorkerAndGivesTheRecordsBack) {
  controller_->Start(LogKind::Kiss, {WriteLog(QStringLiteral("a.kss"), KissLog(50))});
  ASSERT_FALSE(held_.store);
  controller_.reset();
  EXPECT_TRUE(held_.store);
  EXPECT_FALSE(ended_) << "no end is told for a load that was dropped";
  // The busy pointer must not outlive the dropped load.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// An empty path list calls no hook at all, so no lend happens and the fixture keeps the store.
TEST_F(LoadControllerTest, NothingStartsWithoutPaths) {
  controller_->Start(LogKind::Kiss, {});
  EXPECT_FALSE(controller_->Loading());
  EXPECT_TRUE(events_.isEmpty());
  EXPECT_TRUE(held_.store);
}

}  // namespace
}  // namespace bt::test
