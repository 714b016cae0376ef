/*
 * Keeps one thread following the archive from construction until destruction. Run opens an
 * Archive, starts listening, then waits for announcements in 200 ms ticks, loads the announced ids
 * and hands each non-empty batch to the beacons function. Any error drops the connection, and a
 * new one is tried after a pause that doubles from firstRetry up to lastRetry. The destructor sets
 * stop_ and joins the thread, which sees the flag between steps. Status texts go to tell_, and one
 * equal to the last text told is skipped.
 */
#include "archive/archive_follower.h"

#include <algorithm>

#include "archive/archive.h"

namespace bt {

namespace {

// How long the thread waits for news before it looks whether it should stop.
constexpr std::chrono::milliseconds kTick{200};

// Gathers what LoadBeacons hands over, so that a whole announcement batch reaches the beacons
// function in one call.
struct Collect : BeaconSink {
  std::vector<Beacon> beacons;
  void OnBeacon(const Beacon& beacon) override { beacons.push_back(beacon); }
};

// Truncates, so 1500 ms is told as "1".
std::string WholeSeconds(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

}  // namespace

ArchiveFollower::ArchiveFollower(std::string conninfo, std::function<void(std::vector<Beacon>)> beacons,
                                 std::function<void(const std::string&)> tell, Options options)
    : conninfo_(std::move(conninfo)), beacons_(std::move(beacons)), tell_(std::move(tell)), options_(options) {
  // Started in the body, so every member Run reads is already set.
  thread_ = std::thread([this] { Run(); });
}

ArchiveFollower::~ArchiveFollower() {
  // Run checks this flag only between its steps, so the join waits for the step in progress to
  // finish.
  stop_.store(true);
  thread_.join();
}

void ArchiveFollower::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<Archive> archive;
  std::chrono::milliseconds wait = options_.firstRetry;
  Clock::time_point nextTry = Clock::now();
  std::string last;  // a text the same as the last one told is not told again
  const auto tell = [&](const std::string& text) {
    if (text == last) return;
    last = text;
    if (tell_) tell_(text);
  };
  // Tells the current pause, then doubles it for the next failure; with 1000 and 30000 ms the
  // pauses run 1, 2, 4, 8, 16, 30, 30 s.
  const auto lost = [&](const std::string& error) {
    tell(error + "; trying again in " + WholeSeconds(wait) + " s");
    archive.reset();
    nextTry = Clock::now() + wait;
    wait = std::min(wait * 2, options_.lastRetry);
  };
  std::vector<ArchiveNotice> notices;
  while (!stop_.load()) {
    if (!archive) {
      if (Clock::now() < nextTry) {
        // Short sleeps, so a stop request is noticed within about 50 ms even during a 30 s pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      std::string error;
      archive = Archive::Open(conninfo_, error);
      if (archive) error = archive->Listen();
      if (!error.empty()) {
        lost(error);
        continue;
      }
      // After a successful connection, the next loss starts again at the shortest pause.
      wait = options_.firstRetry;
      tell("following the archive " + archive->Server());
    }
    notices.clear();
    // While connected and idle, the kTick limit brings the loop back to the stop check at least
    // every 200 ms.
    if (std::string error = archive->WaitForNotices(kTick, notices); !error.empty()) {
      lost(error);
      continue;
    }
    if (notices.empty()) continue;
    std::vector<std::int64_t> ids;
    ids.reserve(notices.size());
    for (const ArchiveNotice& notice : notices) ids.push_back(notice.beaconId);
    Collect found;
    if (std::string error = archive->LoadBeacons(ids, found); !error.empty()) {
      lost(error);
      continue;
    }
    if (beacons_) beacons_(std::move(found.beacons));
  }
}

}  // namespace bt
