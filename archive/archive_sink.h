// The archive as one of the outputs a reader feeds: beacons are handed over at once into
// a bounded hand-off and stored in batches by a thread of the sink's own, so that a slow,
// stalled or absent server never holds the reader up nor changes a reception time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/beacon.h"

namespace bt {

class Archive;

struct ArchiveSinkCounts {
  std::int64_t asked = 0;          // beacons handed over to be stored
  std::int64_t stored = 0;         // of them stored, or found stored already
  std::int64_t newBeacons = 0;     // beacons the archive did not hold before
  std::int64_t newReceptions = 0;  // receptions the archive did not hold before
  std::int64_t held = 0;           // still waiting at the end
  std::int64_t dropped = 0;        // past the bound, never stored
  std::int64_t failed = 0;         // in batches the server refused
  std::int64_t untimed = 0;        // without a readable reception time: cannot be stored
  std::int64_t restationed = 0;    // stored under the sink's station: theirs could not be
  std::int64_t fromArchive = 0;    // opened from the archive: not stored again
  // Beacons asked to be stored that were not: held, dropped or refused by the server.
  std::int64_t NotStored() const { return held + dropped + failed; }
};

class ArchiveSink : public BeaconSink {
 public:
  struct Options {
    std::size_t bound = 100000;  // beacons held at most; those beyond are dropped
    std::size_t batch = 5000;    // beacons stored in one transaction at most
    // Every call to the server: connecting (whole seconds, 2 at least), each statement
    // (the server's statement_timeout), and a call the server never answers at all (cut
    // by a watchdog).
    std::chrono::milliseconds callLimit{10000};
    // The pause before trying a server again doubles from the first to the last.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds lastRetry{30000};
    // A file's reader waits for room rather than drop beacons, while the server takes
    // them; live reception never waits.
    bool waitForRoom = false;
  };

  // conninfo as Archive::Open takes it; station names the local station's own receptions
  // and those whose source names none or one that cannot be stored. tell gets each
  // message as it arises, on the sink's thread. Starts at once, whether or not the server
  // can be reached.
  ArchiveSink(std::string conninfo, std::string station, std::function<void(const std::string&)> tell);
  ArchiveSink(std::string conninfo, std::string station, std::function<void(const std::string&)> tell,
              Options options);
  // Finishes at once if Finish was not called.
  ~ArchiveSink() override;
  ArchiveSink(const ArchiveSink&) = delete;
  ArchiveSink& operator=(const ArchiveSink&) = delete;

  // Never waits on the server: the beacon is queued, or dropped and counted past the bound.
  void OnBeacon(const Beacon& beacon) override;

  // Stores what it can until everything handed over is stored or the deadline passes, then
  // stops the thread. The counts at the end; a second call gives them again.
  ArchiveSinkCounts Finish(std::chrono::steady_clock::time_point deadline);
  // The counts so far.
  ArchiveSinkCounts Counts() const;

 private:
  void Run();
  void Watch();
  bool Connect();
  void StorePending();
  void Restation();
  void SetFailing(bool failing);
  void Tell(const std::string& text);
  // A call to the server starts or ends: the watchdog cuts it once it overruns.
  void CallStarts(int socket);
  void CallEnds();

  const std::string conninfo_;
  const std::string station_;
  const std::function<void(const std::string&)> tell_;
  const Options options_;
  SharedText stationText_;

  mutable std::mutex mutex_;  // guards the hand-off, the counts and the flags below
  std::condition_variable wake_;
  std::condition_variable room_;  // the queue has room again
  std::deque<Beacon> queue_;
  std::size_t pending_size_ = 0;  // pending_'s size, for the counts
  ArchiveSinkCounts counts_;
  bool full_ = false;         // dropping since the last store
  bool fullToTell_ = false;
  bool finishing_ = false;
  bool stop_ = false;
  bool finished_ = false;
  bool failing_ = false;  // told that the server cannot be reached (written by the sink's thread)
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();

  // The sink's thread's own.
  std::unique_ptr<Archive> archive_;
  std::vector<Beacon> pending_;  // taken from the queue, not yet stored
  std::chrono::steady_clock::time_point nextTry_{};
  std::chrono::milliseconds pause_{0};
  bool restationTold_ = false;

  std::mutex callMutex_;  // guards the call's socket and deadline against the watchdog
  std::condition_variable watchWake_;
  int callSocket_ = -1;
  std::chrono::steady_clock::time_point callDeadline_ = std::chrono::steady_clock::time_point::max();
  bool cut_ = false;
  bool watchStop_ = false;

  std::thread thread_;
  std::thread watchdog_;
};

}  // namespace bt
