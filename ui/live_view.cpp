// Live reception in the window: the Live menu, what its dialog proposes, and the view that
// follows the records as they arrive, refreshed at most ten times a second however fast
// frames come.
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "ui/live_connection.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

constexpr qint64 kLiveRefreshMs = 100;

// Shows what was added to the frame log since the widget last took it: appended when the
// log only grew, taken anew when it dropped its oldest lines meanwhile.
void ShowNewFrameLog(QPlainTextEdit* widget, const FrameLogBuffer& log, std::size_t shown, std::size_t added) {
  if (added == 0) return;
  const QString news = FrameLogNews(widget, log, shown, added);
  QTextCursor end(widget->document());
  end.movePosition(QTextCursor::End);
  end.insertText(news);
}

}  // namespace

void MainWindow::BuildLiveMenu(QMenuBar* bar) {
  QMenu* live = bar->addMenu(QStringLiteral("Live"));
  live->setObjectName(QStringLiteral("MnuLive"));
  QAction* connectAction = live->addAction(QStringLiteral("Connect to KISS Server"));
  connectAction->setObjectName(QStringLiteral("MnuConnectKISSServer"));
  connect(connectAction, &QAction::triggered, this, &MainWindow::MnuConnectKISSServer_Click);
  disconnectAction_ = live->addAction(QStringLiteral("Disconnect"));
  disconnectAction_->setObjectName(QStringLiteral("MnuDisconnect"));
  disconnectAction_->setEnabled(false);
  connect(disconnectAction_, &QAction::triggered, this, &MainWindow::MnuDisconnect_Click);
}

void MainWindow::StartLiveView() {
  const ReadSink sink{[this](std::string_view line) {
                        frameLog_.Append(line);
                        liveLogAdded_ += line.size();
                      },
                      [this](std::string_view text) { controls_.LoadInfoLabel->setText(Latin1Text(text)); }};
  live_ = std::make_unique<LiveConnection>([this]() -> RecordStore& { return *store_; }, sink);
  connect(live_.get(), &LiveConnection::Fed, this, &MainWindow::LiveFed);
  // Changes of the connection are rare and shown at once.
  connect(live_.get(), &LiveConnection::StatusChanged, this, [this] {
    disconnectAction_->setEnabled(live_->Active());
    RefreshLiveView();
  });
  liveRefresh_.setSingleShot(true);
  connect(&liveRefresh_, &QTimer::timeout, this, &MainWindow::RefreshLiveView);
  ChooseKissServer = [this](const ConnectRequest& request) { return RunConnectDialog(this, request); };
}

ConnectRequest MainWindow::LiveDefaults() const {
  ConnectRequest request;
  request.server = kissServer_.isEmpty() ? QLatin1String(kDefaultKissServer) : kissServer_;
  QString folder = QDir::homePath();
  if (!currentLogPath_.empty()) {
    const QString logFolder = QFileInfo(PathText(currentLogPath_)).absolutePath();
    if (QDir(logFolder).exists()) folder = logFolder;
  }
  request.recordPath = DefaultRecordingPath(folder, QDateTime::currentDateTime());
  return request;
}

void MainWindow::MnuConnectKISSServer_Click() {
  if (!ChooseKissServer) return;
  const ConnectChoice choice = ChooseKissServer(LiveDefaults());
  if (!choice.accepted) return;
  if (!choice.server.Valid()) {
    controls_.StatusLine->setText(choice.server.error);
    return;
  }
  ConnectLive(choice.server, choice.recordPath);
}

void MainWindow::MnuDisconnect_Click() { DisconnectLive(); }

void MainWindow::DisconnectLive() { live_->Stop(); }

void MainWindow::ConnectLive(const ServerAddress& server, const QString& recordPath) {
  DisconnectLive();
  // A new set of records, as a load starts one; the exports and the snapshot are named
  // after the recording. Without one there is no log to name them after.
  ApplyChannelLabels();
  for (QLineEdit* box : controls_.ValueBox) box->clear();
  store_->Clear();
  currentLogPath_ = PathBytes(recordPath);
  controls_.FileList->clear();
  if (!recordPath.isEmpty()) controls_.FileList->addItem(recordPath);
  RefreshAfterLoad();
  liveShownCount_ = 0;
  liveLogShown_ = frameLog_.text.size();
  liveLogAdded_ = 0;
  liveStatusShown_.clear();
  live_->Start(server, currentLogPath_);
}

void MainWindow::LiveFed() {
  if (liveRefresh_.isActive()) return;
  // The first news after a quiet spell is shown at once (after the reads already queued);
  // news within kLiveRefreshMs of a refresh waits for the next.
  const qint64 since = sinceLiveRefresh_.isValid() ? sinceLiveRefresh_.elapsed() : kLiveRefreshMs;
  liveRefresh_.start(static_cast<int>(std::clamp<qint64>(kLiveRefreshMs - since, 0, kLiveRefreshMs)));
}

void MainWindow::RefreshLiveView() {
  liveRefresh_.stop();
  sinceLiveRefresh_.restart();
  ShowNewFrameLog(controls_.FrameLog, frameLog_, liveLogShown_, liveLogAdded_);
  liveLogShown_ = frameLog_.text.size();
  liveLogAdded_ = 0;

  const int count = store_->Count();
  if (count != liveShownCount_) {
    QScrollBar* selector = controls_.RecordSelector;
    // The view follows the newest record while the selector stands at the last one; a
    // user who moved it back (or holds it) keeps the record chosen.
    const bool follow =
        liveShownCount_ == 0 || (selector->value() >= recordSelectorMaximum_ && !selector->isSliderDown());
    liveShownCount_ = count;
    SetRecordSelectorMaximum(count);
    if (follow && selector->value() != count) {
      selector->setValue(count);  // shows it, through the change event
    } else if (follow) {
      HScroll1_Change();
    } else {
      ShowRecordCounter(selector->value());
    }
    PlotChannel(selectedChannel_);
  }

  // Set only when it changes, so that what a command said (an export written) stays
  // until the connection has news.
  const QString status = live_->StatusText();
  if (status != liveStatusShown_) {
    liveStatusShown_ = status;
    controls_.StatusLine->setText(status);
  }
}

}  // namespace bt
