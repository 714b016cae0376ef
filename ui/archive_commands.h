// The window's commands on the shared archive: File > Open from Archive and Store Loaded
// Logs in Archive, Live > Store in Archive and Follow Archive. Every connection to the
// archive and every query runs on a worker thread, never on the window's: opening a range
// is a load of the load controller, storing the records on show is a thread of its own, and
// storing live beacons and following what other stations store are each a thread that
// lives while its item is checked. Records reach the window's store only on the window's
// thread.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/record_store.h"
#include "core/telemetry.h"
#include "ui/follow_range.h"
#include "ui/archive_dialog.h"

class QAction;
class QMenu;

namespace bt {

class MainWindow;

class ArchiveCommands : public QObject {
  Q_OBJECT

 public:
  // How long a worker waits for the server before it tries again: doubling from 1 s up to
  // 30 s, as the KISS client does.
  static constexpr int kFirstRetrySeconds = 1;
  static constexpr int kMaxRetrySeconds = 30;
  // Live beacons held while the server cannot be reached; those beyond are dropped.
  static constexpr std::size_t kMaxHeldBeacons = 100000;

  explicit ArchiveCommands(MainWindow& window);
  // Stops the workers and waits for them.
  ~ArchiveCommands() override;
  ArchiveCommands(const ArchiveCommands&) = delete;
  ArchiveCommands& operator=(const ArchiveCommands&) = delete;

  // The items, in the File menu right after the frame downloads and in the Live menu.
  void AddFileItems(QMenu* file);
  void AddLiveItems(QMenu* live);
  // conf.ini's ARCHIVE and STATION_CALLSIGN; empty when it names none.
  void Configure(std::string archive, std::string station);
  const std::string& ArchiveSetting() const { return archive_; }
  // Which items act now: storing the records needs records and an archive, storing live
  // beacons a connection.
  void UpdateEnabled();

  // The dialog; tests replace it.
  std::function<ArchiveRangeChoice(const ArchiveRangeRequest& request)> ChooseRange;
  // Tests open fewer than a store's beacons.
  void SetRangeLimit(int limit) { rangeLimit_ = limit; }

  // The commands.
  void OpenRange();
  void StoreLoaded();
  void SetStoringLive(bool on);
  void SetFollowing(bool on);
  bool StoringLoaded() const { return storeWorker_.joinable(); }
  bool StoringLive() const { return liveFeed_ != nullptr; }
  bool Following() const { return follower_ != nullptr; }
  // How many followed beacons were added to the window's records since start-up.
  std::int64_t FollowedBeacons() const { return followedBeacons_; }

  // The live session logged a line; beacons' lines are held until the session's records
  // have them (LiveFed).
  void LiveLine(std::string_view line);
  // The live session has taken what it was fed: its beacons are records now.
  void LiveFed();

 signals:
  // A load of the archive ended; failure is empty after a success.
  void RangeOpened(const QString& failure);
  // Storing the records on show ended; the status line tells how.
  void LoadedStored();
  // Followed beacons were added to the window's records.
  void Followed();

 private:
  struct LiveFeed;
  struct Follower;
  void ShowStatus(const QString& text);
  void Deliver(std::vector<TelemetryRecord> records);
  void AppendPending();

  MainWindow& window_;
  std::string archive_;
  std::string station_;
  int rangeLimit_ = kRecordCapacity;
  QAction* openAction_ = nullptr;
  QAction* storeAction_ = nullptr;
  QAction* storeLiveAction_ = nullptr;
  QAction* followAction_ = nullptr;
  // Storing the records on show.
  std::thread storeWorker_;
  // Live beacons whose lines came and whose records have not been seen yet.
  std::deque<std::array<std::uint8_t, kBeaconPayloadSize>> liveLines_;
  std::unique_ptr<LiveFeed> liveFeed_;
  std::unique_ptr<Follower> follower_;
  // Followed records that came while a load held the window's records.
  std::vector<TelemetryRecord> pending_;
  // The range on show, while the records are those it opened: following keeps to its
  // satellites and counts the beacons it adds from outside it.
  std::optional<FollowRange> followRange_;
  int addedOutsideRange_ = 0;
  std::int64_t followedBeacons_ = 0;
  // The payloads this window sent to the archive lately: announced back, they are
  // not shown a second time.
  std::set<std::array<std::uint8_t, kBeaconPayloadSize>> sent_;
  std::deque<std::array<std::uint8_t, kBeaconPayloadSize>> sentOrder_;
  bool newlyFollowing_ = false;  // the view is yet to follow the newest followed record
};

}  // namespace bt
