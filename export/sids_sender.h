// Sends the queued forms to their telemetry servers, a thread and a kept-alive connection
// for each server, so that reception only ever hands frames over and a slow or silent
// server never holds another up.
//
// The rules for an answer:
// - 2xx: sent; the entry leaves the queue.
// - 5xx, 408 (request timeout), 429 (too many requests): the entry stays, its attempt is
//   counted, and it is tried again after a pause of its own that doubles from firstRetry
//   up to lastRetry; later entries go on meanwhile. After attemptLimit attempts it is
//   dropped, and the reason is told.
// - No answer (no connection, a timeout): the server is tried again after a back-off
//   that doubles from firstRetry up to lastRetry and starts over after a success; no
//   entry's attempt is counted, since the frame is not what failed.
// - 307 and 308 to http or https are followed; any other redirect (or one to another
//   scheme) keeps the frames, backs off as for no answer, and tells the Location once.
// - Any other answer (a 4xx: the server will never take this form) drops the entry, and
//   the reason is told.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "export/sids_form.h"
#include "export/sids_queue.h"

namespace bt {

// One POST's outcome: the HTTP status (0 when none came) and, without one, why.
struct SidsPostResult {
  long status = 0;
  std::string error;
  std::string answer;    // the start of the answer's body, for the reason of a refusal
  std::string location;  // where a redirect not followed points
};

// The most of an answer's body that is read; a longer answer is cut off there.
inline constexpr std::size_t kSidsAnswerLimit = 16 * 1024;

// One server's connection: a libcurl handle kept from post to post, so the connection
// stays open between them. One thread at a time.
class SidsConnection {
 public:
  explicit SidsConnection(std::string url);
  ~SidsConnection();
  SidsConnection(const SidsConnection&) = delete;
  SidsConnection& operator=(const SidsConnection&) = delete;

  // POSTs body (application/x-www-form-urlencoded), certificates checked, giving up after
  // timeout. cancel, when set from another thread, ends it early.
  SidsPostResult Post(const std::string& body, std::chrono::milliseconds timeout,
                      const std::atomic<bool>* cancel = nullptr);

 private:
  std::string url_;
  void* curl_ = nullptr;
  void* headers_ = nullptr;
};

// A single POST on a connection of its own.
SidsPostResult PostForm(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* cancel = nullptr);

enum class SidsVerdict { Sent, Retry, Unreached, Drop };
SidsVerdict JudgePost(const SidsPostResult& result);
// "HTTP 400: bad frame" or the transfer's error, for messages.
std::string PostResultText(const SidsPostResult& result);

struct SidsSenderOptions {
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds firstRetry = std::chrono::seconds(2);
  std::chrono::milliseconds lastRetry = std::chrono::minutes(5);
  int attemptLimit = 10;
  // Servers whose entries are kept though nothing is posted to them here (conf.ini's,
  // when --sids names others).
  std::vector<std::string> keep;
  // What the sender has to tell (a form dropped, a server failing), called on its threads.
  std::function<void(std::string_view message)> log;
  // The same messages when a form is dropped for good, for a caller that tells only
  // those; on the sender's threads.
  std::function<void(std::string_view message)> dropped;
};

class SidsSender {
 public:
  // servers: the URLs in the order the queue was opened with.
  SidsSender(SidsQueue& queue, const std::vector<std::string>& servers, SidsSenderOptions options);
  ~SidsSender();
  SidsSender(const SidsSender&) = delete;
  SidsSender& operator=(const SidsSender&) = delete;

  // Looks at the queue again now: call after appending to it.
  void Wake();
  // Ends the threads, a request under way included; what is left stays queued.
  void Stop();

 private:
  struct Server;
  void Run(Server& server);
  void Tell(const std::string& message, bool dropped);

  SidsQueue& queue_;
  SidsSenderOptions options_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Server>> servers_;
};

// Post()'s reason for a beacon whose satellite has no NORAD number.
inline constexpr std::string_view kSidsNoNumber = "its satellite has no NORAD number";

// What reception needs: the station, the servers, the queue and its sender. Post() is
// the only call on the receiving side: it hands the form to a thread of the forwarder's
// own, which writes what was handed over to the queue in one transaction, so reception
// never waits for the disk.
class SidsForwarder {
 public:
  // How many frames may wait to be written to the queue; more are dropped and counted.
  static constexpr std::size_t kHandOffBound = 100000;
  // The most frames written in one transaction.
  static constexpr std::size_t kBatch = 1000;

  SidsForwarder(SidsStation station, std::vector<std::string> urls, std::string queueFolder,
                SidsSenderOptions options);
  ~SidsForwarder();
  SidsForwarder(const SidsForwarder&) = delete;
  SidsForwarder& operator=(const SidsForwarder&) = delete;

  // The reason when the queue cannot be opened; nothing is sent then.
  const std::string& OpenError() const { return openError_; }
  // What opening the queue found worth telling once.
  const std::vector<std::string>& Notes() const { return queue_.Notes(); }
  // Hands the frame over for every server. The reason when it is not queued (its
  // satellite has no number, the queue cannot be written, too many wait), empty when
  // it is on its way. Any thread.
  std::string Post(const SidsFrame& frame);
  // Frames handed over or queued that not every server has taken yet.
  std::size_t Waiting() const;
  // Waits until nothing waits or limit has passed; true when nothing waits.
  bool WaitEmpty(std::chrono::milliseconds limit);
  // Writes what was handed over to the queue, then ends sending; what is left stays queued.
  void Stop();
  // Frames handed over that could not be queued, and the last reason why.
  std::size_t NotQueued() const;
  std::string WriteError() const;

 private:
  void WriteQueue();

  SidsStation station_;
  std::vector<std::string> urls_;
  SidsQueue queue_;
  std::string openError_;
  std::unique_ptr<SidsSender> sender_;

  mutable std::mutex mutex_;
  std::condition_variable handed_;
  std::vector<std::string> pending_;  // forms handed over, not yet written
  std::size_t writing_ = 0;            // taken by the writer, not yet written
  std::size_t notQueued_ = 0;
  std::string writeError_;   // the newest write's failure, cleared by a success
  std::string lastFailure_;  // the last reason a frame was not queued
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace bt
