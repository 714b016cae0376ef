// The loading command: Open KISS File, Open Text File and Open SatNOGS Frames. The files
// are read on a worker thread, one step at a time, while the window repaints; between two
// steps the window shows what the last one read.
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <optional>

#include "ui/main_window.h"
#include "ui/live_connection.h"
#include "ui/load_run.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// How often the progress indicator follows the worker.
constexpr int kProgressMilliseconds = 50;

// The frame log widget takes text in slices of this many characters, one per turn of the
// event loop, so that the window keeps repainting while a large log goes in.
constexpr qsizetype kLogSliceChars = 128 * 1024;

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

}  // namespace

void MainWindow::MnuOpenKISSFile_Click() { OpenLogFiles(LogKind::Kiss); }

void MainWindow::MenuFileOpen_Click() { OpenLogFiles(LogKind::Text); }

void MainWindow::MnuOpenSatnogs_Click() { OpenLogFiles(LogKind::Satnogs); }

void MainWindow::OpenLogFiles(LogKind kind) {
  if (Loading()) return;  // one command at a time
  DisconnectLive();
  ApplyChannelLabels();
  for (QLineEdit* box : controls_.ValueBox) box->clear();
  store_->Clear();

  const FileChoice choice = ChooseLogFiles ? ChooseLogFiles(kind) : FileChoice{};
  switch (choice.outcome) {
    case FileChoice::Outcome::TooLong:
      if (ShowMessage) {
        ShowMessage({QCoreApplication::applicationName(), QString::fromUtf8(kTooManyFilesMessage.data(),
                                                                            static_cast<qsizetype>(kTooManyFilesMessage.size())),
                     QMessageBox::NoIcon});
      }
      return;
    case FileChoice::Outcome::Chosen:
      controls_.FileList->clear();
      controls_.FileList->addItems(choice.paths);
      break;
    case FileChoice::Outcome::Cancelled:
      // The previous selection, whichever command made it, is read again with this
      // command's reader.
      break;
  }

  QStringList paths;
  for (int i = 0; i < controls_.FileList->count(); ++i) paths.append(controls_.FileList->item(i)->text());
  StartLoad(kind, paths);
}

void MainWindow::OpenLogPaths(LogKind kind, const QStringList& paths) {
  if (Loading() || paths.isEmpty()) return;
  ApplyChannelLabels();
  for (QLineEdit* box : controls_.ValueBox) box->clear();
  store_->Clear();
  controls_.FileList->clear();
  controls_.FileList->addItems(paths);
  StartLoad(kind, paths);
}

std::vector<StartupLoad> StartupLoads(const QStringList& arguments, QString& error) {
  std::optional<LogKind> kind;
  QStringList files;
  bool optionsEnded = false;
  for (const QString& argument : arguments) {
    if (!optionsEnded && argument == QLatin1String("--")) {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == QLatin1String("--kiss") || argument == QLatin1String("--text"))) {
      const LogKind named = argument == QLatin1String("--kiss") ? LogKind::Kiss : LogKind::Text;
      if (kind && *kind != named) {
        error = QStringLiteral("--kiss and --text cannot be used together");
        return {};
      }
      kind = named;
    } else if (!optionsEnded && argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
      error = QStringLiteral("unknown option ") + argument;
      return {};
    } else {
      files.append(argument);
    }
  }
  std::vector<StartupLoad> loads;
  for (const QString& file : files) {
    const LogKind fileKind =
        kind ? *kind : file.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) ? LogKind::Text : LogKind::Kiss;
    if (loads.empty() || loads.back().kind != fileKind) loads.push_back({fileKind, {}});
    loads.back().paths.append(file);
  }
  return loads;
}

void MainWindow::RunStartupLoads(std::vector<StartupLoad> loads) {
  startupLoads_ = std::move(loads);
  if (startupLoads_.empty() || Loading()) return;
  const StartupLoad first = startupLoads_.front();
  startupLoads_.erase(startupLoads_.begin());
  if (!startupLoads_.empty()) {
    // The next load starts once this one has ended, as a user would start it.
    connect(this, &MainWindow::LoadFinished, this, [this] { RunStartupLoads(std::move(startupLoads_)); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  }
  OpenLogPaths(first.kind, first.paths);
}

void MainWindow::StartLoad(LogKind kind, const QStringList& paths) {
  if (paths.isEmpty()) return;
  load_ = std::make_unique<LoadRun>(this, kind, paths);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SetCommandsEnabled(false);
  qApp->installEventFilter(this);
  connect(&load_->progressTimer, &QTimer::timeout, this, &MainWindow::ShowLoadProgress);
  load_->progressTimer.start(kProgressMilliseconds);
  ReadNextFile();
}

void MainWindow::ReadNextFile() {
  LoadRun& run = *load_;
  const QString path = run.paths[run.next++];
  currentLogPath_ = PathBytes(path);
  controls_.StatusLine->setText(path);
  controls_.LoadProgress->hide();  // shown once the file is under way
  run.done = 0;
  run.size = 0;
  run.hasLoadInfo = false;
  run.logBefore = frameLog_.text.size();
  run.logged = 0;

  run.TakeFrom(*this);
  run.worker = std::thread([this, &run, bytes = currentLogPath_] {
    ReadSink sink{[&run](std::string_view line) {
                    run.frameLog.Append(line);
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
    const ReadResult result = run.reader->ReadFile(*run.store, run.carry, bytes, sink);
    QMetaObject::invokeMethod(this, [this, result] { FileRead(result); }, Qt::QueuedConnection);
  });
}

void MainWindow::FileRead(const ReadResult& result) {
  if (!load_) return;
  LoadRun& run = *load_;
  run.worker.join();
  run.GiveBack(*this);
  run.result = result;
  if (run.hasLoadInfo) controls_.LoadInfoLabel->setText(Latin1Text(run.loadInfo));
  const bool somethingRead = result || result.status == ReadStatus::ReadError || result.status == ReadStatus::Cancelled;
  // What the read added to the frame log goes into the widget in one piece per slice: a
  // widget update per frame would make large logs crawl. Only when the log dropped its
  // oldest lines does the widget take it anew.
  run.pendingLog.clear();
  run.pendingAt = 0;
  if (somethingRead && run.logged > 0) {
    run.pendingLog = FrameLogNews(controls_.FrameLog, frameLog_, run.logBefore, run.logged);
  }
  ShowFrameLogSlice();
}

void MainWindow::ShowFrameLogSlice() {
  if (!load_) return;
  LoadRun& run = *load_;
  if (run.pendingAt < run.pendingLog.size()) {
    QTextCursor end(controls_.FrameLog->document());
    end.movePosition(QTextCursor::End);
    end.insertText(run.pendingLog.mid(run.pendingAt, kLogSliceChars));
    run.pendingAt += kLogSliceChars;
    if (run.pendingAt < run.pendingLog.size()) {
      QTimer::singleShot(0, this, &MainWindow::ShowFrameLogSlice);
      return;
    }
  }
  run.pendingLog.clear();
  FileShown();
}

void MainWindow::FileShown() {
  LoadRun& run = *load_;
  const ReadResult result = run.result;
  const QString path = PathText(currentLogPath_);
  const bool somethingRead = result || result.status == ReadStatus::ReadError || result.status == ReadStatus::Cancelled;
  if (somethingRead) RefreshAfterLoad();
  if (result && store_->Dropped() > 0) {
    controls_.StatusLine->setText(QStringLiteral("%1 (%2 beacons beyond %3 dropped)")
                                      .arg(path)
                                      .arg(store_->Dropped())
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
    const QString status = controls_.StatusLine->text();
    run.logBefore = frameLog_.text.size();
    run.logged = 0;
    run.TakeFrom(*this);
    run.worker = std::thread([this, &run, status] {
      ReadSink sink{[&run](std::string_view line) {
                      run.frameLog.Append(line);
                      run.logged += line.size();
                    },
                    {}, {}, &run.cancel};
      run.reader->Finish(*run.store, sink);
      QMetaObject::invokeMethod(
          this,
          [this, status] {
            if (!load_) return;
            load_->worker.join();
            load_->GiveBack(*this);
            if (load_->logged > 0) {
              controls_.FrameLog->setPlainText(Latin1Text(frameLog_.text));
            }
            RefreshAfterLoad();
            // What the reader has to tell (merged duplicates, say) follows the last path,
            // unless a failure is being told.
            const std::string notes = load_->reader->Notes();
            controls_.StatusLine->setText(notes.empty() || !load_->result
                                              ? status
                                              : QStringLiteral("%1 (%2)").arg(load_->paths.last(), PathText(notes)));
            EndLoad();
          },
          Qt::QueuedConnection);
    });
    return;
  }
  EndLoad();
}

void MainWindow::EndLoad() {
  qApp->removeEventFilter(this);
  controls_.LoadProgress->hide();
  load_.reset();
  SetCommandsEnabled(true);
  QApplication::restoreOverrideCursor();
  emit LoadFinished();
}

void MainWindow::ShowLoadProgress() {
  if (!load_) return;
  const std::uint64_t done = load_->done.load(std::memory_order_relaxed);
  const std::uint64_t size = load_->size.load(std::memory_order_relaxed);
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

void MainWindow::CancelLoading() {
  if (load_) load_->cancel.store(true);
}

void MainWindow::WaitForLoad() {
  if (!load_) return;
  QEventLoop loop;
  connect(this, &MainWindow::LoadFinished, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::SetCommandsEnabled(bool enabled) {
  for (QAction* top : menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (menu == nullptr) {
      top->setEnabled(enabled);
      continue;
    }
    for (QAction* item : menu->actions()) {
      if (item == cancelLoadingAction_) {
        item->setEnabled(!enabled);
      } else if (item->objectName() != QLatin1String("MenuFileExit")) {
        item->setEnabled(enabled);
      }
    }
  }
  // Disconnect acts only while a connection is up.
  if (enabled && disconnectAction_ != nullptr) disconnectAction_->setEnabled(live_->Active());
}

// During a load the client area takes no input, so no command can start; Escape cancels.
// The records are with the worker meanwhile, so nothing here can read them.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (load_ && watched->isWidgetType() && IsUserInput(event->type())) {
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() == this && !menuBar()->isAncestorOf(widget) && widget != menuBar()) {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        CancelLoading();
      }
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (Loading()) {
    CancelLoading();
    WaitForLoad();
  }
  QMainWindow::closeEvent(event);
}

void MainWindow::RefreshAfterLoad() {
  ShowRecordCounter(controls_.RecordSelector->value());
  SetRecordSelectorMaximum(store_->Count());
  Option1_Click(1);
  controls_.ChannelSelector[1]->setChecked(true);
  HScroll1_Change();
}

}  // namespace bt
