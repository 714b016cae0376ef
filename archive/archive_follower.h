// Following the archive: a thread of its own listens for the beacons other stations store
// and hands each announced batch on, reconnecting after a pause that doubles up to a
// limit while the server cannot be reached. A plain object: what it finds and what it
// has to tell go to the functions it is given, on its thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/beacon.h"

namespace bt {

class ArchiveFollower {
 public:
  struct Options {
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds lastRetry{30000};
  };
  // beacons gets each announced batch in time order; tell each status text.
  ArchiveFollower(std::string conninfo, std::function<void(std::vector<Beacon>)> beacons,
                  std::function<void(const std::string&)> tell, Options options);
  // Stops the thread and waits for it (at most one wait for news, 200 ms).
  ~ArchiveFollower();
  ArchiveFollower(const ArchiveFollower&) = delete;
  ArchiveFollower& operator=(const ArchiveFollower&) = delete;

 private:
  void Run();

  const std::string conninfo_;
  const std::function<void(std::vector<Beacon>)> beacons_;
  const std::function<void(const std::string&)> tell_;
  const Options options_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bt
