#include "ui/sids_relay.h"

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <utility>

#include "ui/dialogs.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// Messages come as text from the core; the status line starts them with a capital.
QString Sentence(std::string_view text) {
  QString sentence = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
  return sentence;
}

}  // namespace

SidsRelay::SidsRelay(QLineEdit* statusLine, QLabel* waitLabel, QObject* parent)
    : QObject(parent), statusLine_(statusLine), waitLabel_(waitLabel) {
  setObjectName(QStringLiteral("SidsRelay"));
  countTimer_.setInterval(kCountRefreshMs);
  connect(&countTimer_, &QTimer::timeout, this, &SidsRelay::ShowWaiting);
  waitLabel_->clear();
  waitLabel_->hide();
}

SidsRelay::~SidsRelay() { Shutdown(); }

void SidsRelay::Shutdown() {
  if (queueing_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    handed_.notify_all();
    queueing_.join();  // what was handed over is queued first
    stop_ = false;
  }
  if (forwarder_) forwarder_->Stop();
  forwarder_.reset();
  countTimer_.stop();
}

void SidsRelay::Configure(const Settings& settings, const std::string& settingsPath, const std::string& queueFolder,
                          SidsSenderOptions options) {
  Shutdown();
  ShowWaiting();
  problem_.clear();
  noServerText_.clear();
  if (settings.sidsUrls.empty()) {
    noServerText_ = QStringLiteral("No telemetry server to send to: conf.ini sets no SIDS_URL");
    return;
  }
  const QString where = PathText(settingsPath);
  const SidsStationSetup setup = SidsStationFromSettings(settings);
  if (!setup.station) {
    problem_ = QStringLiteral("Nothing is sent to the telemetry servers: %1 lacks %2").arg(where, Latin1Text(setup.missing));
    return;
  }
  if (queueFolder.empty()) {
    problem_ = QStringLiteral(
        "Nothing is sent to the telemetry servers: neither XDG_STATE_HOME nor HOME tells where to queue frames");
    return;
  }
  // Frames a server refuses are told; a server that fails is tried again without a word,
  // the count of frames waiting says enough.
  options.log = nullptr;
  options.dropped = [this](std::string_view message) {
    QMetaObject::invokeMethod(this, [this, text = Sentence(message)] { statusLine_->setText(text); },
                              Qt::QueuedConnection);
  };
  auto forwarder = std::make_unique<SidsForwarder>(*setup.station, settings.sidsUrls, queueFolder, std::move(options));
  if (!forwarder->OpenError().empty()) {
    problem_ = QStringLiteral("Nothing is sent to the telemetry servers: ") + Sentence(forwarder->OpenError());
    return;
  }
  if (!setup.missing.empty()) {
    problem_ = QStringLiteral(
                   "The frames of a satellite without its NORAD number are not sent to the telemetry servers: %1 lacks %2")
                   .arg(where, Latin1Text(setup.missing));
  }
  forwarder_ = std::move(forwarder);
  servers_ = settings.sidsUrls.size();
  queueing_ = std::thread([this] { QueueFrames(); });
  countTimer_.start();
  ShowWaiting();
}

std::size_t SidsRelay::Waiting() const {
  if (!forwarder_) return 0;
  const std::lock_guard lock(mutex_);
  return forwarder_->Waiting() + pendingCount_ * servers_;
}

void SidsRelay::SessionStarted() {
  told_.clear();
  framer_ = KissFramer{};
  liveFrames_.ConnectionStarted();
  if (!problem_.isEmpty()) TellOnce(problem_);
}

void SidsRelay::Feed(std::span<const std::uint8_t> bytes) {
  if (!forwarder_) return;
  FeedKissFrames(framer_, bytes, [this](const KissFrame& frame) {
    if (std::optional<SidsFrame> beacon = liveFrames_.OnFrame(frame, UtcNowMs())) batch_.push_back(*beacon);
  });
  if (batch_.empty()) return;
  Hand(std::move(batch_));
  batch_.clear();
}

QString SidsRelay::SendRecords(std::span<const TelemetryRecord> records) {
  if (!forwarder_) return problem_.isEmpty() ? noServerText_ : problem_;
  SidsRecordFrames found = SidsFramesOfRecords(records);
  const std::size_t handed = found.frames.size();
  Hand(std::move(found.frames));
  QString text = QStringLiteral("%1 %2 for the telemetry servers")
                     .arg(handed)
                     .arg(handed == 1 ? QStringLiteral("record queued") : QStringLiteral("records queued"));
  if (found.untimed > 0) {
    text += QStringLiteral("; %1 without a readable reception time left out").arg(found.untimed);
  }
  return text;
}

void SidsRelay::Hand(std::vector<SidsFrame> frames) {
  if (frames.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    pendingCount_ += frames.size();
    if (pending_.empty()) {
      pending_ = std::move(frames);
    } else {
      pending_.insert(pending_.end(), frames.begin(), frames.end());
    }
  }
  handed_.notify_one();
}

// The queueing thread: writes what is handed over to the queue, in the order handed, and
// ends only once nothing is left.
void SidsRelay::QueueFrames() {
  std::vector<SidsFrame> work;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      handed_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;
      work.swap(pending_);
    }
    for (const SidsFrame& frame : work) {
      std::string reason;
      {
        // Queued and no longer pending at once, so the count never holds a frame twice.
        const std::lock_guard lock(mutex_);
        reason = forwarder_->Post(frame);
        --pendingCount_;
      }
      // A satellite whose number conf.ini lacks is told by Problem() already.
      if (reason.empty() || (reason == kSidsNoNumber && !problem_.isEmpty())) continue;
      QMetaObject::invokeMethod(
          this, [this, text = QStringLiteral("A beacon is not sent to the telemetry servers: ") + Latin1Text(reason)] {
            TellOnce(text);
          },
          Qt::QueuedConnection);
    }
    work.clear();
  }
}

void SidsRelay::TellOnce(const QString& text) {
  if (std::find(told_.begin(), told_.end(), text) != told_.end()) return;
  told_.push_back(text);
  statusLine_->setText(text);
}

void SidsRelay::ShowWaiting() {
  const std::size_t waiting = Waiting();
  if (waiting == shownWaiting_) return;
  shownWaiting_ = waiting;
  waitLabel_->setText(waiting == 0   ? QString()
                      : waiting == 1 ? QStringLiteral("1 frame to send")
                                     : QStringLiteral("%1 frames to send").arg(waiting));
  waitLabel_->setVisible(waiting > 0);
}

}  // namespace bt
