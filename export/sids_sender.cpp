/*
 * Carries forms from reception to telemetry servers over HTTP POST with libcurl.
 * SidsForwarder::Post queues a frame's encoded body in pending_, and a writer thread appends it to
 * SidsQueue once per server, in batches, then wakes SidsSender. SidsSender runs one thread per
 * server. Each thread claims entries, posts them on its own SidsConnection, and, going by
 * JudgePost, removes the entry, retries it later, or pauses the whole server. Stop must write what
 * was handed over before the sender ends, so entries are queued before the senders are told to
 * finish.
 */
#include "export/sids_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>

#include "core/version.h"
#include "export/sids_setup.h"

namespace bt {
namespace {

// Only this much of an answer's body is kept in SidsPostResult::answer, though up to
// kSidsAnswerLimit bytes are read.
constexpr std::size_t kAnswerKept = 200;   // of the body, for a refusal's reason
// hop starts at 0 and a redirect is followed only while hop < 5, so one Post makes at most six
// requests.
constexpr int kRedirectsFollowed = 5;      // 307 and 308 only
// The per-thread line is refilled only once it is empty, so a thread holds at most this many
// claimed entries that it has not yet posted.
constexpr std::size_t kClaimed = 64;       // entries claimed at once
constexpr auto kIdleLook = std::chrono::seconds(1);        // the other program may have queued some
constexpr auto kDeadOwnerLook = std::chrono::seconds(5);   // claims of a program that died

// curl_global_init is not thread-safe, and every server thread builds a connection, so it runs
// once per process.
std::once_flag curlReady;

// A fresh Transfer is made for each hop, so the byte count and kept answer of a redirect never
// carry into the next request.
struct Transfer {
  std::string answer;
  std::size_t read = 0;
  const std::atomic<bool>* cancel = nullptr;
};

// Keeps the start of the answer and reads no more than the limit: a server that answers
// without end is cut off (the transfer then fails with a write error, its status known).
extern "C" std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
  // For example, chunks of 10000 and then 7000 bytes: read becomes 17000, which is above 16384, so
  // 0 is returned and libcurl stops with CURLE_WRITE_ERROR; answer holds the first 200 bytes only.
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer->answer.size() < kAnswerKept) {
    transfer->answer.append(data, std::min(n, kAnswerKept - transfer->answer.size()));
  }
  transfer->read += n;
  return transfer->read > kSidsAnswerLimit ? 0 : n;
}

// A nonzero return makes libcurl abort the transfer. It is called only because the constructor
// sets NOPROGRESS to 0.
extern "C" int WatchCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

// Used only to decide whether a 307 or 308 Location may be followed; the prefix must sit at the
// very start of url.
bool HttpScheme(std::string_view url) {
  const auto starts = [url](std::string_view prefix) {
    return url.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  };
  return starts("http://") || starts("https://");
}

}  // namespace

SidsConnection::SidsConnection(std::string url) : url_(std::move(url)) {
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // If this fails, curl_ stays null and every Post answers "cannot start a transfer" with status
  // 0, which JudgePost treats as Unreached.
  CURL* curl = curl_easy_init();
  curl_ = curl;
  if (curl == nullptr) return;
  // libcurl keeps the pointer from c_str(), so the string is static and outlives every handle.
  static const std::string agent = "beacon-telemetry/" + std::string(kVersion);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  headers_ = headers;
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: we are on a thread
  // FOLLOWLOCATION is never set, so libcurl does not follow redirects itself; Post decides which
  // ones to follow.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepAnswer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchCancel);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// Both libcurl calls accept null, so a handle that failed to start is torn down the same way.
SidsConnection::~SidsConnection() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
  curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

SidsPostResult SidsConnection::Post(const std::string& body, std::chrono::milliseconds timeout,
                                    const std::atomic<bool>* cancel) {
  SidsPostResult result;
  auto* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) {
    result.error = "cannot start a transfer";
    return result;
  }
  // Redirects change only this copy; url_ stays the configured address for the next Post.
  std::string url = url_;
  for (int hop = 0;; ++hop) {
    Transfer transfer;
    transfer.cancel = cancel;
    // The buffer lives on the stack for one hop, so ERRORBUFFER is reset right after the perform
    // to keep libcurl from holding a dangling pointer.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // POSTFIELDS is not copied by libcurl; body must stay alive through curl_easy_perform, which
    // it does as the caller's reference.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // Cleared on each hop, so an earlier redirect's status or location never shows in the final
    // result.
    result = {};
    // A write error of our own making (an answer past the limit) still has its status.
    const bool cut = code == CURLE_WRITE_ERROR && transfer.read > kSidsAnswerLimit;
    if (code == CURLE_OK || cut) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    } else {
      result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
      // The URL is in some of libcurl's texts; a password must not be.
      if (const std::size_t at = result.error.find(url); at != std::string::npos) {
        result.error.replace(at, url.size(), SafeUrl(url));
      }
    }
    result.answer = std::move(transfer.answer);
    if (result.status >= 300 && result.status < 400) {
      char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) result.location = location;
      // Only these two keep the method and the form; and only to the web.
      if ((result.status == 307 || result.status == 308) && hop < kRedirectsFollowed && HttpScheme(result.location)) {
        url = result.location;
        continue;
      }
    }
    return result;
  }
}

// Builds a connection that is discarded after one request, so nothing is kept alive.
SidsPostResult PostForm(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* cancel) {
  SidsConnection connection(url);
  return connection.Post(body, timeout, cancel);
}

// For example: 0 or 301 gives Unreached, 503, 408 or 429 gives Retry, and 404 gives Drop.
SidsVerdict JudgePost(const SidsPostResult& result) {
  if (result.status >= 200 && result.status < 300) return SidsVerdict::Sent;
  if (result.status == 0 || (result.status >= 300 && result.status < 400)) return SidsVerdict::Unreached;
  if (result.status >= 500 || result.status == 408 || result.status == 429) return SidsVerdict::Retry;
  return SidsVerdict::Drop;
}

// Control characters become spaces and trailing spaces are trimmed, so an answer of "bad
// frame\r\n" with status 400 reads "HTTP 400: bad frame".
std::string PostResultText(const SidsPostResult& result) {
  if (result.status == 0) return result.error;
  std::string text = "HTTP " + std::to_string(result.status);
  if (result.status >= 300 && result.status < 400) {
    return text + (result.location.empty() ? ", a redirect without a Location" : ", moved to " + SafeUrl(result.location));
  }
  std::string answer;
  for (const char c : result.answer) answer += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  if (!answer.empty()) text += ": " + answer;
  return text;
}

// ---- The sender -----------------------------------------------------------------------

struct SidsSender::Server {
  std::size_t index = 0;
  std::string url;
  std::string shown;  // the URL for messages
  std::mutex mutex;
  std::condition_variable woken;
  // Set under mutex by Wake and cleared by the thread after each wait, so a Wake that comes during
  // a post makes the next wait return at once.
  bool wake = false;
  std::thread thread;
};

SidsSender::SidsSender(SidsQueue& queue, const std::vector<std::string>& servers, SidsSenderOptions options)
    : queue_(queue), options_(std::move(options)) {
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto server = std::make_unique<Server>();
    server->index = i;
    server->url = servers[i];
    server->shown = SafeUrl(servers[i]);
    servers_.push_back(std::move(server));
  }
  // Threads start only after servers_ holds every Server; each thread receives the stable pointer
  // kept in its unique_ptr.
  for (const auto& server : servers_) server->thread = std::thread([this, s = server.get()] { Run(*s); });
}

SidsSender::~SidsSender() { Stop(); }

// The flag is set under the lock, so a thread that is about to wait sees it and no wakeup is lost;
// notifying after unlocking avoids waking a thread into a held lock.
void SidsSender::Wake() {
  for (const auto& server : servers_) {
    {
      const std::lock_guard lock(server->mutex);
      server->wake = true;
    }
    server->woken.notify_all();
  }
}

// stop_ is set before Wake so every waiting predicate sees it. The joinable check lets the
// destructor call this again without harm.
void SidsSender::Stop() {
  stop_ = true;
  Wake();
  for (const auto& server : servers_) {
    if (server->thread.joinable()) server->thread.join();
  }
}

void SidsSender::Tell(const std::string& message, bool dropped) {
  const std::lock_guard lock(mutex_);  // one message at a time, whichever server's thread
  if (options_.log) options_.log(message);
  if (dropped && options_.dropped) options_.dropped(message);
}

void SidsSender::Run(Server& server) {
  using Clock = std::chrono::steady_clock;
  struct Later {
    SidsQueue::Item item;
    Clock::time_point due;
  };
  SidsConnection connection(server.url);
  std::deque<SidsQueue::Item> line;  // claimed, oldest first
  std::vector<Later> later;          // failed, each waiting for its own time
  // Pause for the whole server, shared by Unreached and Retry and cleared by a success. It is
  // separate from each failed entry's own delay.
  std::chrono::milliseconds backoff{0};
  Clock::time_point resume{};
  Clock::time_point lookedForDead{};
  bool movedTold = false;
  bool lastFailed = false;  // the last post was answered with a 5xx, 408 or 429
  // With firstRetry 2 s and lastRetry 5 min: 0 becomes 2 s, then 4 s, 8 s, and so on, capped at
  // 300 s.
  const auto grow = [this](std::chrono::milliseconds delay) {
    return delay.count() == 0 ? options_.firstRetry : std::min(delay * 2, options_.lastRetry);
  };
  const auto sleepUntil = [&server, this](std::optional<Clock::time_point> until) {
    std::unique_lock lock(server.mutex);
    const auto ready = [&server, this] { return stop_.load() || server.wake; };
    if (until) {
      server.woken.wait_until(lock, *until, ready);
    } else {
      server.woken.wait(lock, ready);
    }
    server.wake = false;
  };

  while (!stop_) {
    const Clock::time_point now = Clock::now();
    if (now < resume) {
      sleepUntil(resume);
      continue;
    }
    std::optional<SidsQueue::Item> next;
    // The failed entry whose own delay ends soonest, if there is one.
    auto due = std::min_element(later.begin(), later.end(), [](const Later& a, const Later& b) { return a.due < b.due; });
    const bool dueNow = due != later.end() && due->due <= now;
    // After a failure the next entry goes first, so that a frame the server fails for
    // ever never keeps the others waiting; after a success, a due retry does.
    if (dueNow && !lastFailed) {
      next = std::move(due->item);
      later.erase(due);
    } else {
      if (line.empty()) {
        for (SidsQueue::Item& item : queue_.Claim(server.index, kClaimed)) line.push_back(std::move(item));
      }
      if (!line.empty()) {
        next = std::move(line.front());
        line.pop_front();
      } else if (dueNow) {
        next = std::move(due->item);
        later.erase(due);
      }
    }
    if (!next) {
      // Nothing to post now: what is left is this thread's own for later, or claimed by
      // the other program, whose claims go back when it has died.
      if (later.empty()) {
        // Recount reads the database. Dead owners are looked for at most every 5 s, and only when
        // entries remain that this thread could not claim; the loop then tries to claim again.
        const std::size_t left = queue_.Recount(server.index);
        if (left > 0 && now - lookedForDead >= kDeadOwnerLook) {
          lookedForDead = now;
          queue_.ReleaseDeadOwners();
          continue;
        }
      }
      std::optional<Clock::time_point> until = now + kIdleLook;
      if (due != later.end()) until = std::min(*until, due->due);
      sleepUntil(until);
      continue;
    }

    // &stop_ lets Stop cut short a post in progress through WatchCancel.
    const SidsPostResult result = connection.Post(next->body, options_.requestTimeout, &stop_);
    const SidsVerdict verdict = JudgePost(result);
    // The entry stays claimed in the database; the Release after the loop gives it back.
    if (stop_ && verdict != SidsVerdict::Sent) break;  // cut short: the entry stays queued
    lastFailed = verdict == SidsVerdict::Retry;
    switch (verdict) {
      case SidsVerdict::Sent:
        backoff = {};
        movedTold = false;
        if (const std::string failure = queue_.Remove(server.index, next->id); !failure.empty()) Tell(failure, false);
        break;
      case SidsVerdict::Drop:
        Tell("the telemetry server " + server.shown + " refused a frame, which is dropped: " + PostResultText(result),
             true);
        queue_.Remove(server.index, next->id);
        break;
      case SidsVerdict::Unreached:
        // The server, not the frame: it is tried again first once the server answers.
        line.push_front(std::move(*next));
        backoff = grow(backoff);
        resume = Clock::now() + backoff;
        // A nonzero status here means a redirect that was not followed; it is told once until the
        // next success resets movedTold.
        if (result.status != 0) {
          if (!movedTold) {
            Tell("the telemetry server " + server.shown + " answers " + PostResultText(result) +
                     "; its frames are kept until SIDS_URL or --sids names where it went",
                 false);
          }
          movedTold = true;
        } else {
          Tell("cannot send to the telemetry server " + server.shown + ": " + PostResultText(result) +
                   "; trying again in " + std::to_string(backoff.count()) + " ms",
               false);
        }
        break;
      case SidsVerdict::Retry: {
        // The database count carries over between runs; the local attempts mirrors it from the
        // value read at claim time.
        queue_.CountAttempt(next->id);
        const int attempts = next->attempts + 1;
        if (attempts >= options_.attemptLimit) {
          Tell("the telemetry server " + server.shown + " failed a frame " + std::to_string(attempts) +
                   " times, which is dropped: " + PostResultText(result),
               true);
          queue_.Remove(server.index, next->id);
          break;
        }
        backoff = grow(backoff);
        resume = Clock::now() + backoff;
        std::chrono::milliseconds own = options_.firstRetry;
        // With firstRetry 2 s and attempts 3: i=1 gives 4 s and i=2 gives 8 s, so own is
        // firstRetry·2^(attempts−1), capped at lastRetry.
        for (int i = 1; i < attempts && own < options_.lastRetry; ++i) own = std::min(own * 2, options_.lastRetry);
        next->attempts = attempts;
        later.push_back({std::move(*next), Clock::now() + own});
        Tell("cannot send to the telemetry server " + server.shown + ": " + PostResultText(result) +
                 "; trying again in " + std::to_string(backoff.count()) + " ms",
             false);
        break;
      }
    }
  }
  // What this thread claimed goes back for whichever program sends next.
  queue_.Release(server.index);
}

// ---- The forwarder --------------------------------------------------------------------

SidsForwarder::SidsForwarder(SidsStation station, std::vector<std::string> urls, std::string queueFolder,
                             SidsSenderOptions options)
    : station_(std::move(station)), urls_(std::move(urls)), queue_(std::move(queueFolder)) {
  // On failure neither sender nor writer starts; Post then returns openError_, and Stop does
  // nothing.
  openError_ = queue_.Open(urls_, options.keep);
  if (!openError_.empty()) return;
  sender_ = std::make_unique<SidsSender>(queue_, urls_, std::move(options));
  writer_ = std::thread([this] { WriteQueue(); });
}

SidsForwarder::~SidsForwarder() { Stop(); }

std::string SidsForwarder::Post(const SidsFrame& frame) {
  if (!openError_.empty()) return openError_;
  const std::optional<FormFields> fields = SidsFormFields(frame, station_);
  if (!fields) return std::string(kSidsNoNumber);
  std::string body = FormEncode(*fields);
  std::string reason;
  {
    const std::lock_guard lock(mutex_);
    // Once the hand-off holds kHandOffBound bodies, the frame is refused and counted in notQueued_
    // instead of growing memory without limit.
    if (pending_.size() >= kHandOffBound) {
      ++notQueued_;
      lastFailure_ = "more than " + std::to_string(kHandOffBound) + " frames waited to be queued";
      return "more than " + std::to_string(kHandOffBound) + " frames wait to be queued";
    }
    pending_.push_back(std::move(body));
    // Returns the newest batch's write failure, empty after a success, even though this frame
    // itself is handed over and may still be written.
    reason = writeError_;
  }
  handed_.notify_one();
  return reason;
}

// The writer's thread: what was handed over goes to the queue in transactions of up to
// kBatch frames, so that one sync of the disk serves many frames.
void SidsForwarder::WriteQueue() {
  std::vector<std::string> work;
  std::vector<SidsQueue::Form> forms;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // When stopped, it returns only once pending_ is empty, so everything handed over is written
      // first.
      handed_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;
      // The swap leaves pending_ with work's emptied buffer, and the lock is released during the
      // writes so Post never waits on the disk.
      work.swap(pending_);
      writing_ = work.size();
    }
    for (std::size_t start = 0; start < work.size(); start += kBatch) {
      const std::size_t end = std::min(work.size(), start + kBatch);
      forms.clear();
      for (std::size_t i = start; i < end; ++i) {
        // Each frame becomes one form per server: with 2 URLs, a batch of 1000 frames is 2000
        // forms in one Append.
        for (std::size_t s = 0; s < urls_.size(); ++s) forms.push_back({s, work[i]});
      }
      const std::string failure = queue_.Append(forms);
      {
        const std::lock_guard lock(mutex_);
        writing_ -= end - start;
        if (failure.empty()) {
          writeError_.clear();
        } else {
          writeError_ = failure;
          lastFailure_ = failure;
          notQueued_ += end - start;
        }
      }
      // Only a successful append wakes the senders; a failed batch is counted in notQueued_ and
      // not retried.
      if (failure.empty()) sender_->Wake();
    }
    work.clear();
  }
}

std::size_t SidsForwarder::Waiting() const {
  std::size_t handed = 0;
  {
    const std::lock_guard lock(mutex_);
    handed = pending_.size() + writing_;
  }
  // Handed-over frames are counted once per server to match the queue's per-server entries: 3
  // pending, 2 URLs and 4 queued give 10.
  return handed * urls_.size() + queue_.Waiting();
}

bool SidsForwarder::WaitEmpty(std::chrono::milliseconds limit) {
  if (!openError_.empty()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Waiting() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Polls every 5 ms; queue_.Waiting() is updated by the queue's own appends and removals, so no
    // database read is made here.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SidsForwarder::Stop() {
  if (writer_.joinable()) {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    handed_.notify_all();
    // Joined before the sender stops, so that the senders stay running until every handed-over
    // frame is in the queue.
    writer_.join();  // what was handed over is queued first
  }
  if (sender_) sender_->Stop();
}

std::size_t SidsForwarder::NotQueued() const {
  const std::lock_guard lock(mutex_);
  return notQueued_;
}

std::string SidsForwarder::WriteError() const {
  const std::lock_guard lock(mutex_);
  // Returns lastFailure_, which a later success does not clear, unlike writeError_.
  return lastFailure_;
}

}  // namespace bt
