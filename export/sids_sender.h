// Sends the queued forms to their telemetry servers on a thread of its own, so that
// reception only ever appends to the queue.
//
// An entry leaves the queue after a 2xx answer. A timeout, a failed connection, a 5xx, 408
// (request timeout) or 429 (too many requests) keeps it, and its server is tried again
// after a back-off that doubles from firstRetry up to lastRetry and starts over after a
// success; the other servers' entries go on meanwhile. Any other answer (a 4xx: the
// server will never take this form) drops the entry, and the reason is told.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "export/sids_form.h"
#include "export/sids_queue.h"

namespace bt {

// One POST's outcome: the HTTP status (0 when none came) and, without one, why.
struct SidsPostResult {
  long status = 0;
  std::string error;
  std::string answer;  // the start of the answer's body, for the reason of a refusal
};

// POSTs body (application/x-www-form-urlencoded) to url with libcurl, certificates checked,
// giving up after timeout. cancel, when set from another thread, ends it early.
SidsPostResult PostForm(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* cancel = nullptr);

enum class SidsVerdict { Sent, Retry, Drop };
SidsVerdict JudgePost(const SidsPostResult& result);
// "HTTP 400: bad frame" or the transfer's error, for messages.
std::string PostResultText(const SidsPostResult& result);

struct SidsSenderOptions {
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds firstRetry = std::chrono::seconds(2);
  std::chrono::milliseconds lastRetry = std::chrono::minutes(5);
  // What the sender has to tell (a form dropped, a server failing), called on its thread.
  std::function<void(std::string_view message)> log;
  // The same messages when a form is dropped for good (refused, or unreadable), for a
  // caller that tells only those; on the sender's thread.
  std::function<void(std::string_view message)> dropped;
};

class SidsSender {
 public:
  SidsSender(SidsQueue& queue, SidsSenderOptions options);
  ~SidsSender();
  SidsSender(const SidsSender&) = delete;
  SidsSender& operator=(const SidsSender&) = delete;

  // Looks at the queue again now: call after appending to it.
  void Wake();
  // Waits until the queue is empty or limit has passed; true when it is empty.
  bool WaitEmpty(std::chrono::milliseconds limit);
  // Ends the thread, a request under way included; what is left stays queued.
  void Stop();

 private:
  struct Backoff {
    std::chrono::milliseconds delay{0};
    std::chrono::steady_clock::time_point until;
  };
  void Run();
  void Notify();

  SidsQueue& queue_;
  SidsSenderOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  bool done_ = false;  // the thread has ended
  std::atomic<bool> stop_{false};
  std::map<std::string, Backoff> backoff_;  // by URL; the sender's thread only
  std::thread thread_;
};

// What reception needs: the station, the servers, the queue and its sender. Post() is the
// only call on the receiving side, and it only writes a small file.
// Post()'s reason for a beacon whose satellite has no NORAD number.
inline constexpr std::string_view kSidsNoNumber = "its satellite has no NORAD number";

class SidsForwarder {
 public:
  SidsForwarder(SidsStation station, std::vector<std::string> urls, std::string queueFolder,
                SidsSenderOptions options);
  // The reason when the queue cannot be opened; nothing is sent then.
  const std::string& OpenError() const { return openError_; }
  // Queues the frame for every server. The reason when it is not queued (its satellite
  // has no number, the queue cannot be written), empty when it is.
  std::string Post(const SidsFrame& frame);
  std::size_t Waiting() const { return queue_.Waiting(); }
  bool WaitEmpty(std::chrono::milliseconds limit) { return sender_ ? sender_->WaitEmpty(limit) : Waiting() == 0; }
  void Stop() {
    if (sender_) sender_->Stop();
  }

 private:
  SidsStation station_;
  std::vector<std::string> urls_;
  SidsQueue queue_;
  std::string openError_;
  std::optional<SidsSender> sender_;
};

}  // namespace bt
