/*
 * Connects the window to the telemetry-server forwarder. Configure checks conf.ini's settings,
 * builds a SidsForwarder and starts a timer that polls its wait count. Live bytes then go through
 * the KISS framer and SidsLiveFrames into Hand, and SendRecords hands over stored records the same
 * way. Messages reach the status line through Told, and TellOnce uses told_ to hold each message
 * to once per session. problem_ and noServerText_, set by Configure, say why frames are held back
 * or go nowhere.
 */
#include "ui/sids_relay.h"

#include <algorithm>
#include <utility>

#include "export/sids_setup.h"
#include "ui/dialogs.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

// Messages come as text from the core; the status line starts them with a capital.
QString Sentence(std::string_view text) {
  // The length is passed explicitly because a string_view need not be null-terminated; empty text
  // stays empty below.
  QString sentence = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
  return sentence;
}

}  // namespace

SidsRelay::SidsRelay(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("SidsRelay"));
  // The forwarder's own threads change the count, so it is polled here rather than signalled.
  countTimer_.setInterval(kCountRefreshMs);
  connect(&countTimer_, &QTimer::timeout, this, &SidsRelay::ShowWaiting);
}

SidsRelay::~SidsRelay() { Shutdown(); }

// Called by both the destructor and Configure; a second call does nothing more, since forwarder_
// is already null.
void SidsRelay::Shutdown() {
  if (forwarder_) forwarder_->Stop();  // what was handed over is queued first
  forwarder_.reset();
  countTimer_.stop();
}

void SidsRelay::Configure(const Settings& settings, const std::string& settingsPath, const std::string& queueFolder,
                          SidsSenderOptions options) {
  Shutdown();
  // With forwarder_ now null, Waiting() is 0, so a count shown from an earlier configuration is
  // cleared.
  ShowWaiting();
  problem_.clear();
  noServerText_.clear();
  const SidsSetup setup = CheckSidsSetup(settings, {}, queueFolder);
  const QString where = PathText(settingsPath);
  // Each skipped entry is told with the settings file's path in front, even when a stop follows.
  for (const std::string& skipped : setup.skipped) emit Told(where + QStringLiteral(": ") + Latin1Text(skipped));
  switch (setup.stop) {
    case SidsSetup::Stop::None:
      break;
    case SidsSetup::Stop::NoServer:
      // Kept apart from problem_ so that Problem() stays empty without a server; only SendRecords
      // reports this text.
      noServerText_ = QStringLiteral("No telemetry server to send to: conf.ini sets no SIDS_URL");
      return;
    case SidsSetup::Stop::NoStation:
      problem_ =
          QStringLiteral("Nothing is sent to the telemetry servers: %1 lacks %2").arg(where, Latin1Text(setup.missing));
      return;
    case SidsSetup::Stop::NoFolder:
      problem_ = QStringLiteral(
          "Nothing is sent to the telemetry servers: neither XDG_STATE_HOME nor HOME tells where to queue frames");
      return;
  }
  // Frames a server refuses are told; a server that fails is tried again without a word,
  // the count of frames waiting says enough.
  options.log = nullptr;
  // This may run on a sender's thread; Told reaches the window through a queued connection.
  options.dropped = [this](std::string_view message) { emit Told(Sentence(message)); };
  auto forwarder = std::make_unique<SidsForwarder>(*setup.station, setup.servers, setup.queueFolder, std::move(options));
  // On an open error the new forwarder is discarded, so forwarder_ stays null and Forwarding() is
  // false.
  if (!forwarder->OpenError().empty()) {
    problem_ = QStringLiteral("Nothing is sent to the telemetry servers: ") + Sentence(forwarder->OpenError());
    return;
  }
  for (const std::string& note : forwarder->Notes()) emit Told(Sentence(note));
  // Setup stopped at None, so forwarding still starts; only this satellite's frames are held back.
  if (!setup.missing.empty()) {
    problem_ = QStringLiteral(
                   "The frames of a satellite without its NORAD number are not sent to the telemetry servers: %1 lacks %2")
                   .arg(where, Latin1Text(setup.missing));
  }
  forwarder_ = std::move(forwarder);
  countTimer_.start();
  // Shows at once what an earlier run left in the queue.
  ShowWaiting();
}

void SidsRelay::SessionStarted() {
  // A new session clears told_, so each message may be told again, and drops any partial frame
  // bytes.
  told_.clear();
  framer_ = KissFramer{};
  liveFrames_.ConnectionStarted();
  if (!problem_.isEmpty()) TellOnce(problem_);
}

void SidsRelay::Feed(std::span<const std::uint8_t> bytes) {
  if (!forwarder_) return;
  FeedKissFrames(framer_, bytes, [this](const KissFrame& frame) {
    // OnFrame yields a frame only for some of the frames; each one is stamped with the current UTC
    // time.
    if (std::optional<SidsFrame> beacon = liveFrames_.OnFrame(frame, UtcNowMs())) Hand(*beacon);
  });
}

QString SidsRelay::SendRecords(std::span<const TelemetryRecord> records) {
  // Before any Configure both texts are empty, so an empty string is returned.
  if (!forwarder_) return problem_.isEmpty() ? noServerText_ : problem_;
  const SidsRecordFrames found = SidsFramesOfRecords(records);
  for (const SidsFrame& frame : found.frames) Hand(frame);
  const std::size_t handed = found.frames.size();
  // For example, 3 frames give "3 records queued for the telemetry servers" and 1 gives "1 record
  // queued …".
  QString text = QStringLiteral("%1 %2 for the telemetry servers")
                     .arg(handed)
                     .arg(handed == 1 ? QStringLiteral("record queued") : QStringLiteral("records queued"));
  if (found.untimed > 0) {
    text += QStringLiteral("; %1 without a readable reception time left out").arg(found.untimed);
  }
  return text;
}

void SidsRelay::Hand(const SidsFrame& frame) {
  // Post returns an empty string when the frame is taken, otherwise the reason it is refused.
  const std::string reason = forwarder_->Post(frame);
  // A satellite whose number conf.ini lacks is told by Problem() already.
  if (reason.empty() || (reason == kSidsNoNumber && !problem_.isEmpty())) return;
  TellOnce(QStringLiteral("A beacon is not sent to the telemetry servers: ") + Latin1Text(reason));
}

void SidsRelay::TellOnce(const QString& text) {
  // A linear search; told_ holds only the current session's distinct messages.
  if (std::find(told_.begin(), told_.end(), text) != told_.end()) return;
  told_.push_back(text);
  emit Told(text);
}

void SidsRelay::ShowWaiting() {
  const std::size_t waiting = Waiting();
  // Compared first so that the 250 ms timer emits only when the count moves.
  if (waiting == shownWaiting_) return;
  shownWaiting_ = waiting;
  // For example, 0 gives an empty text, 1 gives "1 frame to send" and 5 gives "5 frames to send".
  emit WaitingChanged(waiting == 0   ? QString()
                      : waiting == 1 ? QStringLiteral("1 frame to send")
                                     : QStringLiteral("%1 frames to send").arg(waiting));
}

}  // namespace bt
