// The last beacon's age in the status row and desktop notifications of beacons turning red.
#include "ui/live_attention.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QStringList>
#include <QVariantMap>
#include <QPalette>
#include <algorithm>
#include <vector>

#include "core/date_time.h"
#include "core/trend_series.h"
#include "ui/live_connection.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr std::uint8_t kUrgencyCritical = 2;

qint64 SteadyMs() {
  static const QElapsedTimer start = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
  }();
  return start.elapsed();
}

// The session bus as the desktop announces it; without an announcement, the per-user bus
// of the runtime folder when there is one. Never a bus started on demand: that would
// hold the window up while a daemon starts.
QString SessionBusAddress() {
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty()) return address;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))) {
    address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
  }
  return address;
}

// The usual step between the reception times of a satellite's records; none with fewer
// than two.
std::optional<double> BeaconIntervalOf(const RecordStore& store, const std::string& callsign) {
  std::vector<double> seconds;
  for (const TelemetryRecord& record : store.Records()) {
    if (record.Callsign != callsign) continue;
    if (const auto time = ReceptionSeconds(record.RxTime.view())) seconds.push_back(static_cast<double>(*time));
  }
  if (seconds.size() < 2) return std::nullopt;
  std::sort(seconds.begin(), seconds.end());
  const double step = UsualStep(seconds);
  if (!(step > 0.0)) return std::nullopt;
  return step;
}

}  // namespace

LiveAttention::LiveAttention(QLabel* label, QObject* parent)
    : QObject(parent),
      label_(label),
      clock_(SteadyMs),
      busName_(QStringLiteral("beacon-telemetry-attention-%1").arg(reinterpret_cast<quintptr>(this), 0, 16)) {
  setObjectName(QStringLiteral("LiveAttention"));
  label_->hide();
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, &LiveAttention::ShowAge);
}

LiveAttention::~LiveAttention() {
  if (busTried_) QDBusConnection::disconnectFromBus(busName_);
}

void LiveAttention::Watch(const LiveConnection& live, RecordsAccess records) {
  live_ = &live;
  records_ = std::move(records);
  connect(&live, &LiveConnection::Fed, this, &LiveAttention::OnFed);
  connect(&live, &LiveConnection::StatusChanged, this, &LiveAttention::OnStatusChanged);
}

std::optional<std::int64_t> LiveAttention::SecondsSinceBeacon() const {
  if (!lastBeaconMs_) return std::nullopt;
  return (clock_() - *lastBeaconMs_) / 1000;
}

void LiveAttention::ShowAge() {
  const std::optional<std::int64_t> age = SecondsSinceBeacon();
  QString text = Latin1Text(LastBeaconText(age));
  if (liveEnded_ && lastBeaconMs_) text += QStringLiteral(", disconnected");
  label_->setText(text);
  FitFont(label_, text, DialogFont(), label_->width());
  const bool late = age && intervalSeconds_ && static_cast<double>(*age) > 2.0 * *intervalSeconds_;
  if (late != late_) {
    late_ = late;
    QPalette palette = label_->palette();
    palette.setColor(QPalette::Window, late ? QColor(255, 191, 0) : QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, late ? QColor(0, 0, 0) : QColor(128, 128, 128));
    label_->setPalette(palette);
  }
}

void LiveAttention::Restart() {
  watch_.Clear();
  beaconsSeen_ = 0;
  droppedSeen_ = 0;
  lastBeaconMs_.reset();
  intervalSeconds_.reset();
  liveEnded_ = false;
  // A session bus that was missing may be there by now.
  if (busTried_) QDBusConnection::disconnectFromBus(busName_);
  busTried_ = false;
}

void LiveAttention::OnStatusChanged() {
  const LiveConnection::Phase phase = live_->CurrentPhase();
  // Start goes from Idle to Connecting; a reconnection of the same session from Waiting.
  if (idle_ && phase == LiveConnection::Phase::Connecting) Restart();
  const bool wasIdle = idle_;
  idle_ = phase == LiveConnection::Phase::Idle;
  if (idle_ && !wasIdle) liveEnded_ = true;
  UpdateVisibility();
}

// Shown while connected, and from a session's first beacon on through reconnects and
// after Disconnect, so the age of the data stays in sight when the link is in trouble.
void LiveAttention::UpdateVisibility() {
  const bool connected = live_ != nullptr && live_->CurrentPhase() == LiveConnection::Phase::Connected;
  const bool shown = connected || lastBeaconMs_.has_value();
  if (shown) {
    ShowAge();
    if (!tick_.isActive()) tick_.start();
  } else {
    tick_.stop();
  }
  label_->setVisible(shown);
}

void LiveAttention::ArchiveBeacons(std::int64_t total) {
  if (total <= archiveSeen_) return;
  const std::int64_t added = total - archiveSeen_;
  archiveSeen_ = total;
  liveEnded_ = false;
  BeaconsCame(added);
  UpdateVisibility();
}

void LiveAttention::OnFed() {
  const std::int64_t beacons = live_->Beacons();
  if (beacons <= beaconsSeen_) return;
  const std::int64_t added = beacons - beaconsSeen_;
  beaconsSeen_ = beacons;
  BeaconsCame(added);
}

void LiveAttention::BeaconsCame(std::int64_t added) {
  lastBeaconMs_ = clock_();
  const RecordStore* store = records_ ? records_() : nullptr;
  if (store != nullptr) {
    // The newest records are the beacons added that the store kept; those it dropped
    // cannot be judged.
    const std::int64_t dropped = store->Dropped() - droppedSeen_;
    droppedSeen_ = store->Dropped();
    const int kept = static_cast<int>(std::clamp<std::int64_t>(added - dropped, 0, store->Count()));
    if (notify_) {
      for (int index = store->Count() - kept + 1; index <= store->Count(); ++index) Judge((*store)[index]);
    }
    if (store->Count() > 0) intervalSeconds_ = BeaconIntervalOf(*store, (*store)[store->Count()].Callsign);
  }
  if (!label_->isHidden()) ShowAge();
}

void LiveAttention::Judge(const TelemetryRecord& record) {
  const RedNews news = watch_.Next(limits_, record);
  if (news.Any()) Notify(DescribeRedNews(limits_, news, record));
}

void LiveAttention::Notify(const RedNotice& notice) {
  if (!busTried_) {
    busTried_ = true;
    const QString address = SessionBusAddress();
    if (!address.isEmpty()) QDBusConnection::connectToBus(address, busName_);
  }
  QDBusConnection bus(busName_);
  if (!bus.isConnected()) return;  // no session bus: nothing to tell it to
  QDBusMessage call =
      QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyCritical));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(BT_APP_ID));
  call << QGuiApplication::applicationDisplayName() << 0u << QStringLiteral(BT_APP_ID) << Latin1Text(notice.summary)
       << Latin1Text(notice.body) << QStringList() << hints << -1;
  // Sent without waiting for an answer: a missing notification service only makes an
  // error reply that nobody reads.
  bus.send(call);
}

}  // namespace bt
