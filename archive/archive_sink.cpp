/*
 * Stores beacons in the archive from a bounded queue without holding up the caller. OnBeacon
 * queues them under mutex_. The Run thread moves up to a batch of them into pending_, restations
 * them, connects when needed and stores them. While the archive fails, pending_ is kept and tried
 * again after pauses that double between firstRetry and lastRetry; beacons past the bound are
 * dropped and counted. A Watch thread shuts the socket of a store call that outlasts callLimit or
 * Finish's deadline. Finish stops Run first and the watchdog second.
 */
#include "archive/archive_sink.h"

#include <sys/socket.h>

#include <algorithm>

#include "archive/archive.h"

namespace bt {

namespace {

using Clock = std::chrono::steady_clock;

// How long the thread lets a batch fill before storing what it has.
constexpr std::chrono::milliseconds kGather{100};

// Whether a batch the server refused may be stored on a later try: the connection or the
// server's state was at fault (lost connection, a statement cut by its time limit, a full
// disk, a conflict with another writer), not the beacons.
bool WorthRetrying(const std::string& state) {
  // An empty state is a failure with no SQLSTATE, such as a lost connection. The rest are
  // PostgreSQL error classes: "57014" (statement cancelled) gives "57" and a retry, while "23505"
  // gives "23" and no retry.
  const std::string_view cls = std::string_view(state).substr(0, 2);
  return state.empty() || cls == "08" || cls == "57" || cls == "53" || cls == "40" || cls == "55" || cls == "58";
}

}  // namespace

ArchiveSink::ArchiveSink(std::string conninfo, std::string station, std::function<void(const std::string&)> tell)
    : ArchiveSink(std::move(conninfo), std::move(station), std::move(tell), Options{}) {}

ArchiveSink::ArchiveSink(std::string conninfo, std::string station, std::function<void(const std::string&)> tell,
                         Options options)
    : conninfo_(std::move(conninfo)),
      station_(std::move(station)),
      tell_(std::move(tell)),
      options_(options),
      stationText_(station_) {
  // Both threads start only after every member they read is set.
  thread_ = std::thread([this] { Run(); });
  watchdog_ = std::thread([this] { Watch(); });
}

// A deadline of now makes Run leave at its next check and lets the watchdog cut any call in
// progress at once; whatever was not stored stays counted as held.
ArchiveSink::~ArchiveSink() { Finish(Clock::now()); }

void ArchiveSink::OnBeacon(const Beacon& beacon) {
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    // With waitForRoom, a full queue blocks the caller instead of dropping beacons. This is not
    // done while failing or finished, where room may never come. The storing thread is woken first
    // so that it takes a batch and frees room.
    if (options_.waitForRoom && queue_.size() + pending_size_ >= options_.bound && !failing_ && !finished_) {
      wake_.notify_one();
      room_.wait(lock, [this] { return queue_.size() + pending_size_ < options_.bound || failing_ || finished_ || stop_; });
    }
    if (beacon.reception.source == BeaconSource::Archive) {
      ++counts_.fromArchive;
      return;
    }
    ++counts_.asked;
    if (!beacon.reception.utcMillis) {
      ++counts_.untimed;
      return;
    }
    // full_ marks a run of drops, and only its first drop sets fullToTell_, so the message is told
    // once until a successful store clears full_.
    if (queue_.size() + pending_size_ >= options_.bound || finished_) {
      ++counts_.dropped;
      if (!full_) fullToTell_ = true;
      full_ = true;
      wake = fullToTell_;
    } else {
      queue_.push_back(beacon);
      // A full batch wakes the storing thread at once; smaller amounts are taken when its kGather
      // wait runs out.
      wake = queue_.size() >= options_.batch;
    }
  }
  if (wake) wake_.notify_one();
}

ArchiveSinkCounts ArchiveSink::Counts() const {
  const std::lock_guard lock(mutex_);
  ArchiveSinkCounts counts = counts_;
  // Held covers both the queue and the batch being stored.
  counts.held = static_cast<std::int64_t>(queue_.size() + pending_size_);
  return counts;
}

ArchiveSinkCounts ArchiveSink::Finish(Clock::time_point deadline) {
  {
    const std::lock_guard lock(mutex_);
    // A second call leaves the first call's deadline in place.
    if (!finished_) {
      finishing_ = true;
      deadline_ = deadline;
    }
  }
  wake_.notify_one();
  {
    // Notified under callMutex_, so the watchdog either is waiting and wakes, or has not yet read
    // finishing_ and will see it set.
    const std::lock_guard lock(callMutex_);
    watchWake_.notify_one();
  }
  // The storing thread is joined while the watchdog still runs, so a call that outlasts the
  // deadline can still be cut.
  if (thread_.joinable()) thread_.join();
  {
    const std::lock_guard lock(callMutex_);
    watchStop_ = true;
  }
  watchWake_.notify_one();
  if (watchdog_.joinable()) watchdog_.join();
  // Released only after both threads, which use it, have ended.
  archive_.reset();
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  room_.notify_all();
  return Counts();
}

void ArchiveSink::SetFailing(bool failing) {
  {
    const std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  room_.notify_all();
}

void ArchiveSink::Tell(const std::string& text) {
  if (tell_) tell_(text);
}

void ArchiveSink::CallStarts(int socket) {
  const std::lock_guard lock(callMutex_);
  callSocket_ = socket;
  // Each call gets its own callLimit from its start, and clearing cut_ lets this call be cut.
  callDeadline_ = Clock::now() + options_.callLimit;
  cut_ = false;
  watchWake_.notify_one();
}

void ArchiveSink::CallEnds() {
  const std::lock_guard lock(callMutex_);
  callSocket_ = -1;
  callDeadline_ = Clock::time_point::max();
}

// Cuts a call the server does not answer in time (a server stopped, or a network that
// swallows packets): its socket shut, libpq's wait ends with the connection lost.
void ArchiveSink::Watch() {
  std::unique_lock lock(callMutex_);
  while (!watchStop_) {
    Clock::time_point finishBy;
    {
      const std::lock_guard state(mutex_);
      finishBy = finishing_ ? deadline_ : Clock::time_point::max();
    }
    const Clock::time_point limit = std::min(callDeadline_, finishBy);
    // cut_ keeps a socket from being shut twice in one call.
    if (callSocket_ >= 0 && Clock::now() >= limit && !cut_) {
      ::shutdown(callSocket_, SHUT_RDWR);
      cut_ = true;
    }
    watchWake_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

bool ArchiveSink::Connect() {
  std::string error;
  // libpq counts its connect_timeout in whole seconds, 2 at the least.
  const auto seconds = std::max<long long>(
      2, std::chrono::duration_cast<std::chrono::seconds>(options_.callLimit + std::chrono::milliseconds(999)).count());
  archive_ = Archive::Open(conninfo_, error, kArchiveSchemaVersion, options_.callLimit,
                           std::chrono::seconds(seconds));
  if (archive_) {
    pause_ = std::chrono::milliseconds(0);
    return true;
  }
  // pause_ is 0 after a success, so the clamp makes the first failure's pause firstRetry; after
  // that it doubles up to lastRetry.
  pause_ = std::clamp(pause_ * 2, options_.firstRetry, options_.lastRetry);
  nextTry_ = Clock::now() + pause_;
  // Told only on the change to failing, so retries do not repeat the message.
  if (!failing_) Tell(error + "; frames wait in memory until the archive is back");
  SetFailing(true);
  return false;
}

void ArchiveSink::StorePending() {
  StoreCounts stored;
  std::string state;
  CallStarts(archive_->Socket());
  std::string error = archive_->Store(pending_, &stored, &state);
  CallEnds();
  if (error.empty()) {
    {
      const std::lock_guard lock(mutex_);
      counts_.stored += stored.receptions;
      counts_.newBeacons += stored.newBeacons;
      counts_.newReceptions += stored.newReceptions;
      counts_.failed += stored.refused;
      // Clearing the count under the lock gives producers their room back; clearing full_ lets a
      // later overflow be told again.
      pending_size_ = 0;
      full_ = false;
    }
    pending_.clear();
    if (failing_) {
      // Stays failing until nothing is held, so "is back" is told only when the waiting frames are
      // all stored.
      const bool empty = Counts().held == 0;
      if (empty) {
        Tell("the archive " + archive_->Server() + " is back; the frames that waited are stored");
        SetFailing(false);
      }
    }
    return;
  }
  // The batch is kept for a retry. The connection is dropped only when it is lost, so a connection
  // that is still open (say, after a timed-out statement) is reused.
  if (!archive_->Connected() || WorthRetrying(state)) {
    if (!failing_) Tell(error + "; frames wait in memory until the archive is back");
    SetFailing(true);
    if (!archive_->Connected()) archive_.reset();
    pause_ = std::clamp(pause_ * 2, options_.firstRetry, options_.lastRetry);
    nextTry_ = Clock::now() + pause_;
    return;
  }
  // The beacons themselves were refused: trying again would fail again.
  Tell(error + "; " + std::to_string(pending_.size()) + " beacons were not archived");
  {
    const std::lock_guard lock(mutex_);
    counts_.failed += static_cast<std::int64_t>(pending_.size());
    pending_size_ = 0;
  }
  pending_.clear();
}

void ArchiveSink::Run() {
  for (;;) {
    bool finishing = false;
    bool tellFull = false;
    bool taken = false;
    Clock::time_point deadline;
    {
      std::unique_lock lock(mutex_);
      // A new batch is taken only once the last one is stored or given up, so a failed batch is
      // retried before newer beacons.
      if (pending_.empty()) {
        wake_.wait_for(lock, kGather,
                       [this] { return finishing_ || queue_.size() >= options_.batch || fullToTell_; });
        const std::size_t n = std::min(queue_.size(), options_.batch);
        pending_.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          pending_.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        pending_size_ = pending_.size();
        taken = n > 0;
        if (taken) room_.notify_all();
      } else if (Clock::now() < nextTry_) {
        // A pause before the server is tried again; Finish ends it at its deadline.
        const bool before = finishing_;
        // When finishing, the pause is cut short at the deadline; the wait also ends when Finish
        // starts or an overflow message waits.
        wake_.wait_until(lock, finishing_ ? std::min(nextTry_, deadline_) : nextTry_,
                         [&] { return finishing_ != before || fullToTell_; });
      }
      finishing = finishing_;
      deadline = deadline_;
      tellFull = fullToTell_;
      fullToTell_ = false;
      if (finishing && (Clock::now() >= deadline || (pending_.empty() && queue_.empty()))) break;
    }
    if (tellFull) {
      Tell("the frames waiting for the archive fill the memory set aside (" + std::to_string(options_.bound) +
           " beacons): newer beacons are not archived");
    }
    if (taken) Restation();
    // During a pause no store is tried, unless Finish's deadline falls before the pause ends: with
    // nextTry_ 10 s away and a deadline 2 s away, the store is tried now.
    if (pending_.empty() || (Clock::now() < nextTry_ && !(finishing && nextTry_ > deadline))) continue;
    if (!archive_ && !Connect()) continue;
    StorePending();
  }
  // Whatever is left stays counted as held.
}

// Each beacon under the station that received it; the local station's own, and those
// whose source names no station or one that cannot be stored, under this sink's.
void ArchiveSink::Restation() {
  // Runs without the lock: only this thread touches pending_. The message about a name that cannot
  // be stored is told once for the life of the sink.
  std::int64_t replaced = 0;
  for (Beacon& beacon : pending_) {
    Reception& reception = beacon.reception;
    if (HeardLocally(reception.source) || reception.station.view().empty()) {
      reception.station = stationText_;
    } else if (!IsStorableStation(reception.station.view())) {
      if (!restationTold_) {
        Tell("a reception's station name cannot be stored (a control character, not UTF-8, or longer than 64 bytes),"
             " received " + std::string(reception.text.view()) + ": stored as " + station_ + " instead");
        restationTold_ = true;
      }
      reception.station = stationText_;
      ++replaced;
    }
  }
  if (replaced > 0) {
    const std::lock_guard lock(mutex_);
    counts_.restationed += replaced;
  }
}

}  // namespace bt
