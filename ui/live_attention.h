// What the window tells the operator beside the live view: how long ago the last beacon
// came (a label in the status row, kept up to date each second while connected), and a
// desktop notification when a beacon turns red (freedesktop Notifications on the session
// bus). It watches the live connection; judging is core's NewRed, by satellite.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/attention.h"
#include "core/limits.h"
#include "core/record_store.h"

class QLabel;

namespace bt {

class LiveConnection;

class LiveAttention : public QObject {
  Q_OBJECT

 public:
  // Milliseconds on a clock that never goes back; tests set their own.
  using Clock = std::function<qint64()>;
  // The store the live beacons go to; null while a load's worker holds it.
  using RecordsAccess = std::function<const RecordStore*()>;

  static constexpr int kTickMs = 1000;

  // label shows the time since the last beacon; it is hidden while not connected.
  LiveAttention(QLabel* label, QObject* parent);
  ~LiveAttention() override;
  LiveAttention(const LiveAttention&) = delete;
  LiveAttention& operator=(const LiveAttention&) = delete;

  // Follows live's beacons and phases from now on.
  void Watch(const LiveConnection& live, RecordsAccess records);

  // The limits beacons are judged by; without any only the CRITICAL mode is red.
  void SetLimits(const Limits& limits) { limits_ = limits; }
  // conf.ini's NOTIFICATIONS: when off, beacons are not judged at all.
  void SetNotificationsEnabled(bool enabled) { notify_ = enabled; }
  bool NotificationsEnabled() const { return notify_; }
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // Shows the label's text for the clock's time now.
  void ShowAge();
  // Whole seconds since the last beacon of this session, none before the first.
  std::optional<std::int64_t> SecondsSinceBeacon() const;

 private:
  void OnFed();
  void OnStatusChanged();
  void Restart();
  void Judge(const TelemetryRecord& record);
  void Notify(const RedNotice& notice);

  QLabel* label_;
  const LiveConnection* live_ = nullptr;
  RecordsAccess records_;
  Limits limits_;
  bool notify_ = true;
  Clock clock_;
  QTimer tick_;
  RedWatch watch_;
  bool idle_ = true;                   // no session under way: the next Connecting starts one
  std::int64_t beaconsSeen_ = 0;       // the session's beacons looked at, dropped ones too
  std::int64_t droppedSeen_ = 0;       // the store's dropped beacons then
  std::optional<qint64> lastBeaconMs_;
  QString busName_;                    // this window's own connection to the session bus
  bool busTried_ = false;
};

}  // namespace bt
