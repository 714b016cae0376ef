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

  // Shows the label's text for the clock's time now: amber once no beacon came for twice
  // the satellite's beacon interval; after Disconnect it says so.
  void ShowAge();
  // Beacons followed from the archive: total is how many have come since following began.
  // They are aged and judged as live ones are.
  void ArchiveBeacons(std::int64_t total);
  // The usual seconds between the last beacon's satellite's beacons; none before two.
  std::optional<double> BeaconInterval() const { return intervalSeconds_; }
  // Whether the label shows the age as late (amber).
  bool Late() const { return late_; }
  // Whole seconds since the last beacon of this session, none before the first.
  std::optional<std::int64_t> SecondsSinceBeacon() const;

 private:
  void OnFed();
  // added beacons came; the newest records of the store are those it kept.
  void BeaconsCame(std::int64_t added);
  void UpdateVisibility();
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
  std::optional<double> intervalSeconds_;
  bool liveEnded_ = false;            // a live session with beacons was disconnected
  bool late_ = false;
  std::int64_t archiveSeen_ = 0;      // followed beacons looked at
  QString busName_;                    // this window's own connection to the session bus
  bool busTried_ = false;
};

}  // namespace bt
