/*
 * Carries out the archive menu commands for MainWindow, reaching directly into its records,
 * loader, live view and status line. Opening a range hands an ArchiveRangeReader to the window's
 * load controller and learns the outcome from a one-shot LoadFinished connection. Storing the
 * records on show copies them into a std::thread, which reports back with a queued call and is
 * joined there. Storing live beacons pairs logged beacon lines (LiveLine) with the records the
 * live session then holds (LiveFed) and feeds them to a LiveFeed. Following turns another thread's
 * batches into records, queued to Deliver and appended by AppendPending; payloads sent live are
 * remembered in sent_ so they are not added twice.
 */
#include "ui/archive_commands.h"

#include <QAction>
#include <QDateTime>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/date_time.h"
#include "archive/archive.h"
#include "archive/archive_follower.h"
#include "archive/archive_sink.h"
#include "input/frame_log_line.h"
#include "input/loading.h"
#include "ui/live_connection.h"
#include "ui/live_view.h"
#include "ui/load_controller.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace bt {
namespace {

using Payload = std::array<std::uint8_t, kBeaconPayloadSize>;
using Clock = std::chrono::steady_clock;

// The live feed stores what it holds at every tick; a batch only bounds one Store.
constexpr std::size_t kLiveBatch = 1000;

// Uses the explicit length, so the view need not end in a null.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Gives "a", "a and b" or "a, b and c": only the separator before the last name is " and ". An
// empty list gives an empty string.
std::string AndList(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Takes exactly the 19 characters WriteDateTime writes into the buffer, with no terminating null
// expected. Gives an empty string when the write fails.
std::string UtcText(std::int64_t seconds) {
  char text[19];
  return WriteDateTime(seconds, text) ? std::string(text, sizeof text) : std::string();
}

// Beacons handed on, made records of a store.
struct RecordsOf : BeaconSink {
  RecordStore& store;
  explicit RecordsOf(RecordStore& into) : store(into) {}
  // Each beacon is appended as a record made from its payload and its reception text.
  void OnBeacon(const Beacon& beacon) override { store.Append(BeaconPayload(beacon.payload), beacon.reception.text); }
};

// Reads the range chosen into a store of its own and hands it over only when it is whole,
// so a failure leaves the records on show as they were.
class ArchiveRangeReader final : public LogReader {
 public:
  // The limit is clamped to 1..kRecordCapacity, so limit_ + 1 in ReadFile asks for at most one
  // beacon beyond what a store holds.
  ArchiveRangeReader(ArchiveRangeChoice choice, int limit, std::shared_ptr<std::string> failure)
      : choice_(std::move(choice)), limit_(std::clamp(limit, 1, kRecordCapacity)), failure_(std::move(failure)) {}

  ReadResult ReadFile(RecordStore& store, ReadCarry&, const std::string&, const ReadSink& sink) override {
    std::string error;
    // The carry and the file name are not used; the server, range and satellites all come from the
    // choice.
    const std::unique_ptr<Archive> archive = Archive::Open(choice_.server, error);
    if (!archive) return Fail(error);
    // Cancellation is checked after each slow step: first after connecting, then after the query.
    if (sink.Cancelled()) return {ReadStatus::Cancelled, 0};
    // One beacon beyond the limit tells whether the range holds more.
    RecordStore fresh;
    RecordsOf records(fresh);
    // The choice holds seconds but the range is passed in milliseconds; for example, 60 s becomes
    // 60000.
    error = archive->LoadRange(choice_.from * 1000, choice_.to * 1000, choice_.satellites, records, limit_ + 1);
    if (!error.empty()) return Fail(error);
    if (sink.Cancelled()) return {ReadStatus::Cancelled, 0};
    // Count plus Dropped is taken as the number loaded. With limit 10000 and 10001 beacons loaded,
    // more_ is true and count_ is 10000.
    more_ = fresh.Count() + fresh.Dropped() > limit_;
    count_ = std::min(fresh.Count(), limit_);
    server_ = archive->Server();
    // With more, only fresh[1]..fresh[count_] are copied, so the extra beacon that only signalled
    // more is left out. Otherwise the whole fresh store replaces the target.
    if (more_) {
      store.Clear();
      for (int r = 1; r <= count_; ++r) store.Append(fresh[r]);
    } else {
      store = std::move(fresh);
    }
    // Set only after a full read, so a failed or cancelled read asks for no finish step and gives
    // no notes.
    read_ = true;
    return {};
  }
  // Only to tell the counts after the records are shown.
  bool NeedsFinish() const override { return read_; }
  std::string Notes() const override {
    if (!read_) return {};
    // For example, "2 beacons of X and Y from host", with ", the earliest of more" added when the
    // range held more than the limit.
    std::string text = std::to_string(count_) + (count_ == 1 ? " beacon" : " beacons") + " of " +
                       AndList(choice_.satellites) + " from " + server_;
    if (more_) text += ", the earliest of more";
    return text;
  }

 private:
  // The message goes into the string shared with OpenRange's LoadFinished handler, which treats a
  // non-empty one as failure. The load itself reports only CannotOpen.
  ReadResult Fail(const std::string& error) {
    *failure_ = error;
    return {ReadStatus::CannotOpen, 0};
  }

  ArchiveRangeChoice choice_;
  int limit_;
  std::shared_ptr<std::string> failure_;
  std::string server_;
  int count_ = 0;
  bool more_ = false;
  bool read_ = false;
};

// Tells the window's status line from a worker thread; a text the same as the last one
// told is not told again.
class StatusTeller {
 public:
  explicit StatusTeller(ArchiveCommands* owner, std::function<void(const QString&)> show)
      : owner_(owner), show_(std::move(show)) {}
  // A text equal to the last one posted is dropped, so the same message repeated, for example on
  // each retry, reaches the status line once.
  void Tell(const std::string& text) {
    if (text == last_) return;
    last_ = text;
    // The text is converted before posting and the lambda holds its own copies of it and of show_.
    // The queued connection then runs show on owner_'s thread, not on the worker's.
    QMetaObject::invokeMethod(owner_, [show = show_, message = Text(text)] { show(message); }, Qt::QueuedConnection);
  }

 private:
  ArchiveCommands* owner_;
  std::function<void(const QString&)> show_;
  std::string last_;
};

}  // namespace

// ---- Storing live beacons ---------------------------------------------------------------

// The archive's own sink: a bounded hand-off and a thread of its own; what it tells goes
// to the status line.
struct ArchiveCommands::LiveFeed {
  // teller_ is declared before sink_, so it is built first and is ready when the sink's callback
  // reaches it through this.
  LiveFeed(ArchiveCommands* owner, std::string conninfo, std::string station)
      : teller_(owner, [owner](const QString& text) { owner->ShowStatus(text); }),
        sink_(std::move(conninfo), std::move(station), [this](const std::string& text) { teller_.Tell(text); },
              Options()) {}
  // Destroying the feed, by unchecking the item or destroying the commands, calls Finish with the
  // current time before sink_ goes away.
  ~LiveFeed() { sink_.Finish(Clock::now()); }
  // Runs on the window's thread; each beacon is handed to the sink in order.
  void Add(const std::vector<Beacon>& beacons) {
    for (const Beacon& beacon : beacons) sink_.OnBeacon(beacon);
  }

 private:
  // kLiveBatch caps how many beacons go into one Store call; the bound and the retry limits come
  // from the class's constants.
  static ArchiveSink::Options Options() {
    ArchiveSink::Options options;
    options.bound = kMaxHeldBeacons;
    options.batch = kLiveBatch;
    options.firstRetry = std::chrono::seconds(kFirstRetrySeconds);
    options.lastRetry = std::chrono::seconds(kMaxRetrySeconds);
    return options;
  }
  StatusTeller teller_;
  ArchiveSink sink_;
};

// ---- Following the archive --------------------------------------------------------------

// The follower is a plain object (archive/archive_follower.h); its batches become records
// on its thread and reach the window's thread queued.
struct ArchiveCommands::Follower {
  // teller_ comes first among the members, so it exists before the follower can report anything.
  Follower(ArchiveCommands* owner, std::string conninfo)
      : teller_(owner, [owner](const QString& text) { owner->ShowStatus(text); }),
        follower_(
            std::move(conninfo),
            [owner](std::vector<Beacon> beacons) {
              // The batch callback runs on the follower's thread. It decodes every beacon into a
              // record there and moves the vector into a queued call, so Deliver and the window's
              // store are only touched on owner's thread.
              std::vector<TelemetryRecord> records(beacons.size());
              for (std::size_t i = 0; i < beacons.size(); ++i) {
                DecodePayload(BeaconPayload(beacons[i].payload), beacons[i].reception.text, records[i]);
              }
              QMetaObject::invokeMethod(
                  owner, [owner, records = std::move(records)]() mutable { owner->Deliver(std::move(records)); },
                  Qt::QueuedConnection);
            },
            [this](const std::string& text) { teller_.Tell(text); }, Options()) {}

 private:
  static ArchiveFollower::Options Options() {
    ArchiveFollower::Options options;
    options.firstRetry = std::chrono::seconds(kFirstRetrySeconds);
    options.lastRetry = std::chrono::seconds(kMaxRetrySeconds);
    return options;
  }
  StatusTeller teller_;
  ArchiveFollower follower_;
};

// ---- The commands -----------------------------------------------------------------------

ArchiveCommands::ArchiveCommands(MainWindow& window) : window_(window) {
  setObjectName(QStringLiteral("ArchiveCommands"));
  // OpenRange reaches the dialog only through this member, so assigning another function replaces
  // it.
  ChooseRange = [this](const ArchiveRangeRequest& request) { return RunArchiveDialog(&window_, request); };
  // Followed beacons that came during a load join the records it leaves.
  connect(&window_, &MainWindow::LoadFinished, this, &ArchiveCommands::AppendPending);
}

// Stops the follower and then the live feed, then waits for a running store worker. join is only
// called when the thread is joinable, because joining a thread that was never started throws.
ArchiveCommands::~ArchiveCommands() {
  follower_.reset();
  liveFeed_.reset();
  if (storeWorker_.joinable()) storeWorker_.join();
}

void ArchiveCommands::AddFileItems(QMenu* file) {
  openAction_ = file->addAction(QStringLiteral("Open from &Archive…"));
  openAction_->setObjectName(QStringLiteral("MnuOpenArchive"));
  connect(openAction_, &QAction::triggered, this, &ArchiveCommands::OpenRange);
  storeAction_ = file->addAction(QStringLiteral("Store &Loaded Logs in Archive"));
  storeAction_->setObjectName(QStringLiteral("MnuStoreInArchive"));
  connect(storeAction_, &QAction::triggered, this, &ArchiveCommands::StoreLoaded);
  // Enabled states are recomputed each time the menu is about to open.
  connect(file, &QMenu::aboutToShow, this, &ArchiveCommands::UpdateEnabled);
}

void ArchiveCommands::AddLiveItems(QMenu* live) {
  storeLiveAction_ = live->addAction(QStringLiteral("&Store in Archive"));
  storeLiveAction_->setObjectName(QStringLiteral("MnuStoreLiveInArchive"));
  storeLiveAction_->setCheckable(true);
  connect(storeLiveAction_, &QAction::toggled, this, &ArchiveCommands::SetStoringLive);
  followAction_ = live->addAction(QStringLiteral("&Follow Archive"));
  followAction_->setObjectName(QStringLiteral("MnuFollowArchive"));
  followAction_->setCheckable(true);
  // Unchecking or checking drives SetStoringLive and SetFollowing, which set the check back with
  // signals blocked when they refuse.
  connect(followAction_, &QAction::toggled, this, &ArchiveCommands::SetFollowing);
  connect(live, &QMenu::aboutToShow, this, &ArchiveCommands::UpdateEnabled);
}

void ArchiveCommands::Configure(std::string archive, std::string station) {
  archive_ = std::move(archive);
  station_ = std::move(station);
  // The menus may already exist, so their states follow the new settings at once.
  UpdateEnabled();
}

void ArchiveCommands::UpdateEnabled() {
  if (!window_.live_ || !window_.loader_) return;  // the window is still being made
  const bool idle = !window_.Loading();
  if (storeAction_ != nullptr) {
    // Storing needs no load running, a named archive, records that are held and not empty, and no
    // store worker still running.
    storeAction_->setEnabled(idle && !archive_.empty() && window_.HoldsRecords() && !window_.Records().Empty() &&
                             !StoringLoaded());
  }
  // Checked, it stays enabled, so that it can be unchecked after the connection ended.
  if (storeLiveAction_ != nullptr) storeLiveAction_->setEnabled(storeLiveAction_->isChecked() || window_.Live().Active());
}

// The archive's messages read as a clause ("cannot connect to ..."); the status line starts
// them as a sentence.
void ArchiveCommands::ShowStatus(const QString& text) {
  QString sentence = text;
  // For example, "cannot connect" becomes "Cannot connect"; an empty text stays empty.
  if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
  window_.controls_.StatusLine->setText(sentence);
}

void ArchiveCommands::OpenRange() {
  // Does nothing while a load runs or when ChooseRange has been cleared.
  if (window_.Loading() || !ChooseRange) return;
  // The dialog starts from the configured server and a day that ends at the next whole minute.
  const ArchiveRangeChoice choice = ChooseRange(DefaultArchiveRange(Text(archive_), QDateTime::currentDateTimeUtc()));
  if (!choice.accepted) return;
  // The live connection is dropped before the load replaces the records on show.
  window_.DisconnectLive();
  window_.ApplyChannelLabels();
  auto failure = std::make_shared<std::string>();
  const QString name = QStringLiteral("Archive %1 to %2 UTC").arg(Text(UtcText(choice.from)), Text(UtcText(choice.to)));
  // A one-shot handler for this load's end. It captures recordsSource_ as it was before the load,
  // so a failed load can put it back.
  connect(
      &window_, &MainWindow::LoadFinished, this,
      [this, failure, source = window_.recordsSource_, choice] {
        if (failure->empty()) {
          // Remembers the opened satellites and times so Deliver can check followed beacons
          // against them.
          followRange_ = FollowRange{choice.satellites, choice.from, choice.to};
          addedOutsideRange_ = 0;
          // The records on show come from no file now: nothing to read again or to name
          // the exports after.
          window_.controls_.FileList->clear();
          window_.SetCurrentLogPath({});
        } else {
          window_.recordsSource_ = source;  // the records on show are still those
          ShowStatus(Text(*failure));
          // ShowMessage may be unset, in which case only the status line tells of the failure.
          if (window_.ShowMessage) {
            window_.ShowMessage({QStringLiteral("Open from Archive"), window_.controls_.StatusLine->text(), QMessageBox::Warning});
          }
        }
        UpdateEnabled();
        // Carries the failure text, which is empty on success.
        emit RangeOpened(Text(*failure));
      },
      Qt::SingleShotConnection);
  window_.loadSource_.reset();
  // The reader clamps rangeLimit_ itself, so any value set by SetRangeLimit is usable.
  window_.loader_->Start(std::make_unique<ArchiveRangeReader>(choice, rangeLimit_, failure), name);
}

void ArchiveCommands::StoreLoaded() {
  // The same conditions that enable the menu item, checked again because the command can be called
  // directly.
  if (StoringLoaded() || archive_.empty() || !window_.HoldsRecords() || window_.Records().Empty()) return;
  if (station_.empty()) {
    ShowStatus(QStringLiteral("Nothing stored: conf.ini names no STATION_CALLSIGN to store the records as"));
    return;
  }
  // Without a source the records cannot be given one as receptions; this is the case of records
  // opened from the archive.
  if (!window_.recordsSource_) {
    ShowStatus(QStringLiteral("Nothing stored: the records on show came from the archive"));
    return;
  }
  const std::span<const TelemetryRecord> shown = window_.Records().Records();
  // Copied so the worker never reads the window's store, which may change while it runs.
  std::vector<TelemetryRecord> records(shown.begin(), shown.end());
  ShowStatus(QStringLiteral("Storing %1 %2 in the archive…")
                 .arg(records.size())
                 .arg(records.size() == 1 ? QStringLiteral("record") : QStringLiteral("records")));
  UpdateEnabled();
  // Everything the thread needs is captured by value; only this is shared, and it is used solely
  // in the queued call at the end.
  storeWorker_ = std::thread([this, records = std::move(records), conninfo = archive_, station = station_,
                              source = *window_.recordsSource_] {
    std::string text;
    std::vector<Beacon> beacons;
    std::int64_t unusable = 0;
    const SharedText stationText(station);
    for (const TelemetryRecord& record : records) {
      Beacon beacon;
      // Records whose RxTime yields no seconds are counted and skipped, never stored without a
      // time.
      const std::optional<std::int64_t> seconds = ReceptionSeconds(record.RxTime);
      if (!seconds) {
        ++unusable;
        continue;
      }
      beacon.payload = record.Payload;
      beacon.reception.utcMillis = *seconds * 1000;
      beacon.reception.station = stationText;
      beacon.reception.source = source;
      beacons.push_back(std::move(beacon));
    }
    std::string error;
    const std::unique_ptr<Archive> archive = Archive::Open(conninfo, error);
    // The station's receptions are counted before and after storing, and the difference is how
    // many were new. For example, 40 beacons with before 100 and after 130 gives "stored 30 of 40
    // ..., 10 already there".
    std::int64_t before = 0, after = 0;
    // Each later step runs only while error is still empty.
    if (archive) error = archive->CountReceptions(station, before);
    if (error.empty()) error = archive->Store(beacons);
    if (error.empty()) error = archive->CountReceptions(station, after);
    if (!error.empty()) {
      text = error;
    } else {
      const std::int64_t added = after - before;
      const auto all = static_cast<std::int64_t>(beacons.size());
      text = "stored " + std::to_string(added) + " of " + std::to_string(all) + (all == 1 ? " record" : " records") +
             " in the archive " +
             archive->Server() + " as " + station + ", " + std::to_string(std::max<std::int64_t>(0, all - added)) +
             " already there";
    }
    if (unusable > 0) {
      text += "; " + std::to_string(unusable) + (unusable == 1 ? " record" : " records") +
              " without a readable reception time not stored";
    }
    // Posted to this object's thread, where the finishing thread is joined. That makes
    // StoringLoaded false before UpdateEnabled runs again.
    QMetaObject::invokeMethod(
        this,
        [this, message = Text(text)] {
          storeWorker_.join();
          ShowStatus(message);
          UpdateEnabled();
          emit LoadedStored();
        },
        Qt::QueuedConnection);
  });
}

void ArchiveCommands::SetStoringLive(bool on) {
  // Setting the current state again does nothing, so the running feed is kept.
  if (on == StoringLive()) return;
  // Lines held for the old feed are dropped whenever the state changes.
  liveLines_.clear();
  if (!on) {
    liveFeed_.reset();
    ShowStatus(QStringLiteral("Live beacons are no longer stored in the archive"));
  } else if (archive_.empty() || station_.empty()) {
    ShowStatus(archive_.empty() ? QStringLiteral("Not stored: conf.ini names no ARCHIVE")
                                : QStringLiteral("Not stored: conf.ini names no STATION_CALLSIGN to store live beacons as"));
  } else {
    liveFeed_ = std::make_unique<LiveFeed>(this, archive_, station_);
  }
  if (storeLiveAction_ != nullptr && storeLiveAction_->isChecked() != StoringLive()) {
    // Signals are blocked so that setting the check back does not re-enter this method.
    const QSignalBlocker quiet(storeLiveAction_);
    storeLiveAction_->setChecked(StoringLive());
  }
  UpdateEnabled();
}

void ArchiveCommands::LiveLine(std::string_view line) {
  if (!liveFeed_) return;
  // Lines are held only while a feed exists, and lines that yield no beacon payload are ignored.
  if (const std::optional<Payload> payload = BeaconOfLogLine(line)) liveLines_.push_back(*payload);
}

void ArchiveCommands::LiveFed() {
  if (!liveFeed_ || liveLines_.empty() || !window_.HoldsRecords()) return;
  // Every beacon of a live session becomes a record (its store keeps the newest), in the
  // order of their lines; the newest records are theirs.
  const RecordStore& store = window_.Records();
  // Only as many lines as the store has records can be paired; with 5 lines held and 3 records,
  // only the last 3 lines count.
  const int n = static_cast<int>(std::min<std::size_t>(liveLines_.size(), static_cast<std::size_t>(store.Count())));
  std::vector<Beacon> beacons;
  for (int i = 0; i < n; ++i) {
    const Payload& payload = liveLines_[liveLines_.size() - static_cast<std::size_t>(n - i)];
    const std::optional<std::int64_t> seconds = ReceptionSeconds(store[store.Count() - n + 1 + i].RxTime);
    // A record without a readable time is skipped, and its payload is not remembered as sent.
    if (!seconds) continue;
    Beacon beacon;
    beacon.payload = payload;
    beacon.reception.utcMillis = *seconds * 1000;
    beacon.reception.source = BeaconSource::Live;
    beacons.push_back(beacon);
    // The deque gets a payload only when the set took it as new, so each payload appears once in
    // both.
    if (sent_.insert(payload).second) sentOrder_.push_back(payload);
  }
  liveLines_.clear();
  // Once more than kRecordCapacity payloads are remembered, the oldest are forgotten first.
  while (sentOrder_.size() > static_cast<std::size_t>(kRecordCapacity)) {
    sent_.erase(sentOrder_.front());
    sentOrder_.pop_front();
  }
  liveFeed_->Add(beacons);
}

void ArchiveCommands::SetFollowing(bool on) {
  if (on == Following()) return;
  if (!on) {
    follower_.reset();
    // Followed records still waiting are dropped along with the follower.
    pending_.clear();
    ShowStatus(QStringLiteral("No longer following the archive"));
  } else if (archive_.empty()) {
    ShowStatus(QStringLiteral("Not following: conf.ini names no ARCHIVE"));
  } else {
    follower_ = std::make_unique<Follower>(this, archive_);
    // Makes the next AppendPending move the live view to the newest record.
    newlyFollowing_ = true;
  }
  if (followAction_ != nullptr && followAction_->isChecked() != Following()) {
    const QSignalBlocker quiet(followAction_);
    followAction_->setChecked(Following());
  }
}

void ArchiveCommands::Deliver(std::vector<TelemetryRecord> records) {
  if (!follower_) return;  // stopped since
  // The range applies only while the records on show are those it opened: no log file is current
  // and no live connection is active.
  if (followRange_ && window_.CurrentLogPath().empty() && !window_.Live().Active()) {
    // A positive result adds to the running count of outside beacons, which is shown in full each
    // time.
    if (const int outside = KeepToRange(records, *followRange_); outside > 0) {
      addedOutsideRange_ += outside;
      ShowStatus(QStringLiteral("Following the archive: %1 %2 received outside the opened range added")
                     .arg(addedOutsideRange_)
                     .arg(addedOutsideRange_ == 1 ? QStringLiteral("beacon") : QStringLiteral("beacons")));
    }
  }
  for (TelemetryRecord& record : records) {
    if (sent_.contains(record.Payload)) continue;  // this window's own
    pending_.push_back(std::move(record));
  }
  // Returns at once while the window holds no records; the LoadFinished connection made in the
  // constructor appends them later.
  AppendPending();
}

void ArchiveCommands::AppendPending() {
  if (pending_.empty() || !window_.HoldsRecords()) return;
  RecordStore& store = window_.Records();
  if (store.Keeps() != RecordStore::Keep::Newest) {
    // Followed records roll as live ones do: the newest kRecordCapacity stay.
    RecordStore rolling;
    rolling.Clear(RecordStore::Keep::Newest);
    // Copied oldest first into a store that keeps the newest, so the records keep their order.
    for (const TelemetryRecord& record : store.Records()) rolling.Append(record);
    store = std::move(rolling);
    // A switch to rolling also means the view has to move to the newest.
    newlyFollowing_ = true;
  }
  for (const TelemetryRecord& record : pending_) store.Append(record);
  // Counts every record appended here, after the window's own payloads were skipped in Deliver.
  followedBeacons_ += static_cast<std::int64_t>(pending_.size());
  pending_.clear();
  if (newlyFollowing_) window_.liveView_->NewRecords();  // the view follows the newest from now
  newlyFollowing_ = false;
  window_.liveView_->Fed();
  emit Followed();
}

}  // namespace bt
