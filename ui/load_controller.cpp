#include "ui/load_controller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "ui/dialogs.h"
#include "ui/frame_log_view.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// How often the progress indicator follows the worker.
constexpr int kProgressMilliseconds = 50;

QString Megabytes(std::uint64_t bytes) {
  return QString::number(static_cast<double>(bytes) / 1e6, 'f', bytes < 10'000'000 ? 1 : 0) + QStringLiteral(" MB");
}

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

bool SomethingRead(const ReadResult& result) {
  return result || result.status == ReadStatus::ReadError || result.status == ReadStatus::Cancelled;
}

}  // namespace

struct LoadController::Run {
  Run(std::unique_ptr<LogReader> r, QStringList p, LoadHooks& h) : paths(std::move(p)), reader(std::move(r)), hooks(h) {}
  // Stops the worker and waits for it, then gives the window back what it held.
  ~Run() {
    cancel.store(true);
    if (worker.joinable()) {
      worker.join();
      GiveBack();
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void Borrow() { held = hooks.lend(); }
  void GiveBack() {
    if (!held.store) return;
    hooks.takeBack(std::move(held));
    held = LoadHoldings{};
  }

  QStringList paths;
  bool files = true;  // the paths name files, which the window's log path follows
  int next = 0;  // index of the file to read next
  std::unique_ptr<LogReader> reader;
  LoadHooks& hooks;
  // With the worker during a step; here between steps only until given back.
  LoadHoldings held;
  std::string path;  // the file read now, as bytes
  // One step at a time: a file, or the reader's finishing step.
  std::thread worker;
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> size{0};
  // Written by the worker during a step, read by the window after it.
  std::string loadInfo;
  bool hasLoadInfo = false;
  std::size_t logged = 0;
  QTimer progressTimer;
  // Set once the reader's finishing step runs, with the status line shown before it.
  bool finishing = false;
  QString finishStatus;
  // The result of the last step and the records dropped by then.
  ReadResult result;
  std::int64_t dropped = 0;
};

LoadController::LoadController(QMainWindow& window, const MainControls& controls, LoadHooks hooks)
    : window_(window), controls_(controls), hooks_(std::move(hooks)) {}

LoadController::~LoadController() {
  if (!run_) return;
  run_.reset();
  // The busy pointer is the load's: it goes with it.
  QApplication::restoreOverrideCursor();
}

void LoadController::Start(LogKind kind, const QStringList& paths) {
  if (paths.isEmpty() || run_) return;
  run_ = std::make_unique<Run>(MakeLogReader(kind), paths, hooks_);
  Begin();
}

void LoadController::Start(std::unique_ptr<LogReader> reader, const QString& name) {
  if (run_ || !reader) return;
  run_ = std::make_unique<Run>(std::move(reader), QStringList{name}, hooks_);
  run_->files = false;
  Begin();
}

void LoadController::Begin() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  hooks_.enableCommands(false);
  qApp->installEventFilter(this);
  connect(&run_->progressTimer, &QTimer::timeout, this, &LoadController::ShowProgress);
  run_->progressTimer.start(kProgressMilliseconds);
  ReadNextFile();
}

void LoadController::ReadNextFile() {
  Run& run = *run_;
  const QString path = run.paths[run.next++];
  run.path = PathBytes(path);
  if (run.files) hooks_.fileStarted(run.path);
  controls_.StatusLine->setText(path);
  controls_.LoadProgress->hide();  // shown once the file is under way
  run.done = 0;
  run.size = 0;
  run.hasLoadInfo = false;
  run.logged = 0;

  run.Borrow();
  run.worker = std::thread([this, &run] {
    ReadSink sink{[&run](std::string_view line) {
                    run.held.frameLog.Append(line);
                    run.logged += line.size();
                  },
                  [&run](std::string_view text) {
                    run.loadInfo.assign(text);
                    run.hasLoadInfo = true;
                  },
                  [&run](std::uint64_t done, std::uint64_t size) {
                    run.done.store(done, std::memory_order_relaxed);
                    run.size.store(size, std::memory_order_relaxed);
                  },
                  &run.cancel};
    run.result = run.reader->ReadFile(*run.held.store, run.held.carry, run.path, sink);
    WakeWindow();
  });
}

void LoadController::WakeWindow() {
  // By the slot's name: the call then carries nothing the worker wrote. Everything the
  // step leaves is in the run, read only after the worker has been joined.
  QMetaObject::invokeMethod(this, "StepDone", Qt::QueuedConnection);
}

void LoadController::StepDone() {
  if (!run_ || !run_->worker.joinable()) return;
  run_->worker.join();
  if (run_->finishing) {
    FinishRead();
  } else {
    FileRead();
  }
}

void LoadController::FileRead() {
  Run& run = *run_;
  const ReadResult& result = run.result;
  if (run.hasLoadInfo) controls_.LoadInfoLabel->setText(Latin1Text(run.loadInfo));
  // The view takes what the read added to the frame log in one go, at a cost of the
  // lines added (never more than the log's cap), not of the log's length.
  if (SomethingRead(result) && run.logged > 0) controls_.FrameLog->Show(run.held.frameLog);
  run.dropped = run.held.store->Dropped();
  run.GiveBack();
  FileShown();
}

void LoadController::FileShown() {
  Run& run = *run_;
  const ReadResult result = run.result;
  const QString path = PathText(run.path);
  if (SomethingRead(result)) hooks_.showRecords();
  if (result && run.dropped > 0) {
    controls_.StatusLine->setText(
        QStringLiteral("%1 (%2 %3 beyond %4 dropped)")
            .arg(path)
            .arg(run.dropped)
            .arg(run.dropped == 1 ? QStringLiteral("beacon") : QStringLiteral("beacons"))
            .arg(kRecordCapacity));
  }
  if (!result) {
    // A file that cannot be read ends the command; the files before it stay shown. A
    // missing text log ends it quietly, as its length cannot be read.
    if (result.status != ReadStatus::CannotReadLength) {
      const std::string failure = ReadFailureText(result);
      controls_.StatusLine->setText(path + (result.status == ReadStatus::Cancelled ? QStringLiteral(": ")
                                                                                   : QStringLiteral(" ")) +
                                    QString::fromLocal8Bit(failure.data(), static_cast<qsizetype>(failure.size())));
    }
  } else if (run.next < run.paths.size()) {
    ReadNextFile();
    return;
  }

  if (run.reader->NeedsFinish()) {
    // The reader's finishing step runs on the worker as well; its end ends the load.
    run.finishing = true;
    run.finishStatus = controls_.StatusLine->text();
    run.logged = 0;
    run.Borrow();
      run.worker = std::thread([this, &run] {
      ReadSink sink{[&run](std::string_view line) {
                      run.held.frameLog.Append(line);
                      run.logged += line.size();
                    },
                    {}, {}, &run.cancel};
      run.reader->Finish(*run.held.store, sink);
      WakeWindow();
    });
    return;
  }
  EndLoad();
}

void LoadController::FinishRead() {
  Run& run = *run_;
  const QString& status = run.finishStatus;
  if (run.logged > 0) controls_.FrameLog->Show(run.held.frameLog);
  run.GiveBack();
  hooks_.showRecords();
  // What the reader has to tell (merged duplicates, say) follows the last path, unless a
  // failure is being told.
  const std::string notes = run.reader->Notes();
  controls_.StatusLine->setText(notes.empty() || !run.result ? status
                                                             : QStringLiteral("%1 (%2)").arg(run.paths.last(), PathText(notes)));
  EndLoad();
}

void LoadController::EndLoad() {
  qApp->removeEventFilter(this);
  controls_.LoadProgress->hide();
  run_.reset();
  hooks_.enableCommands(true);
  QApplication::restoreOverrideCursor();
  hooks_.ended();
}

void LoadController::ShowProgress() {
  if (!run_) return;
  const std::uint64_t done = run_->done.load(std::memory_order_relaxed);
  const std::uint64_t size = run_->size.load(std::memory_order_relaxed);
  QProgressBar* bar = controls_.LoadProgress;
  if (size > 0) {
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::min<std::uint64_t>(done, size) * 1000 / size));
    bar->setFormat(Megabytes(done) + QStringLiteral(" of ") + Megabytes(size));
  } else {
    bar->setRange(0, 0);  // size unknown: a busy indicator, the bytes read as its text
    bar->setFormat(Megabytes(done));
  }
  bar->show();
}

void LoadController::Cancel() {
  if (run_) run_->cancel.store(true);
}

// During a load the client area takes no input, so no command can start; Escape cancels.
// The records are with the worker meanwhile, so nothing there could read them.
bool LoadController::eventFilter(QObject* watched, QEvent* event) {
  if (run_ && watched->isWidgetType() && IsUserInput(event->type())) {
    auto* widget = static_cast<QWidget*>(watched);
    QMenuBar* menus = window_.menuBar();
    if (widget->window() == &window_ && !menus->isAncestorOf(widget) && widget != menus) {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) Cancel();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace bt
