#include "export/sids_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <vector>

#include "core/version.h"

namespace bt {
namespace {

constexpr std::size_t kAnswerKept = 200;

std::once_flag curlReady;

struct Transfer {
  std::string answer;
  const std::atomic<bool>* cancel = nullptr;
};

extern "C" std::size_t KeepAnswer(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer->answer.size() < kAnswerKept) {
    transfer->answer.append(data, std::min(n, kAnswerKept - transfer->answer.size()));
  }
  return n;
}

extern "C" int WatchCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->cancel != nullptr && transfer->cancel->load() ? 1 : 0;
}

}  // namespace

SidsPostResult PostForm(const std::string& url, const std::string& body, std::chrono::milliseconds timeout,
                        const std::atomic<bool>* cancel) {
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  SidsPostResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = "cannot start a transfer";
    return result;
  }
  Transfer transfer;
  transfer.cancel = cancel;
  char errorText[CURL_ERROR_SIZE] = {};
  const std::string agent = "beacon-telemetry/" + std::string(kVersion);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: we are on a thread
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchCancel);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  } else {
    result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
  }
  result.answer = std::move(transfer.answer);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

SidsVerdict JudgePost(const SidsPostResult& result) {
  if (result.status >= 200 && result.status < 300) return SidsVerdict::Sent;
  if (result.status == 0 || result.status >= 500 || result.status == 408 || result.status == 429) {
    return SidsVerdict::Retry;
  }
  return SidsVerdict::Drop;
}

std::string PostResultText(const SidsPostResult& result) {
  if (result.status == 0) return result.error;
  std::string text = "HTTP " + std::to_string(result.status);
  std::string answer;
  for (const char c : result.answer) answer += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  if (!answer.empty()) text += ": " + answer;
  return text;
}

SidsSender::SidsSender(SidsQueue& queue, SidsSenderOptions options)
    : queue_(queue), options_(std::move(options)), thread_([this] { Run(); }) {}

SidsSender::~SidsSender() { Stop(); }

void SidsSender::Wake() {
  {
    const std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

bool SidsSender::WaitEmpty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return queue_.Waiting() == 0 || done_; });
  return queue_.Waiting() == 0;
}

void SidsSender::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// WaitEmpty looks at the queue under the lock: taking it before notifying means the
// waiter either sees the change or is already waiting for the notice.
void SidsSender::Notify() {
  { const std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

void SidsSender::Run() {
  const auto tell = [this](const std::string& message) {
    if (options_.log) options_.log(message);
  };
  const auto tellDropped = [this, &tell](const std::string& message) {
    tell(message);
    if (options_.dropped) options_.dropped(message);
  };
  while (!stop_) {
    const auto now = std::chrono::steady_clock::now();
    std::optional<SidsQueue::Entry> next;
    std::optional<std::chrono::steady_clock::time_point> soonest;
    for (SidsQueue::Entry& entry : queue_.Entries()) {
      const auto it = backoff_.find(entry.url);
      if (it == backoff_.end() || it->second.until <= now) {
        next = std::move(entry);
        break;
      }
      soonest = soonest ? std::min(*soonest, it->second.until) : it->second.until;
    }
    if (!next) {
      std::unique_lock lock(mutex_);
      const auto ready = [this] { return stop_ || woken_; };
      if (soonest) {
        changed_.wait_until(lock, *soonest, ready);
      } else {
        changed_.wait(lock, ready);
      }
      woken_ = false;
      continue;
    }

    const std::optional<std::string> body = queue_.ReadBody(*next);
    if (!body) {
      tellDropped("a queued frame for " + next->url + " cannot be read and is dropped");
      queue_.Remove(*next);
      Notify();
      continue;
    }
    const SidsPostResult result = PostForm(next->url, *body, options_.requestTimeout, &stop_);
    switch (JudgePost(result)) {
      case SidsVerdict::Sent:
        backoff_.erase(next->url);
        queue_.Remove(*next);
        break;
      case SidsVerdict::Drop:
        tellDropped("the telemetry server " + next->url + " refused a frame, which is dropped: " + PostResultText(result));
        queue_.Remove(*next);
        break;
      case SidsVerdict::Retry: {
        if (stop_) break;  // cut short by Stop(): the entry stays for the next run
        Backoff& backoff = backoff_[next->url];
        backoff.delay = backoff.delay.count() == 0 ? options_.firstRetry
                                                   : std::min(backoff.delay * 2, options_.lastRetry);
        backoff.until = std::chrono::steady_clock::now() + backoff.delay;
        tell("cannot send to the telemetry server " + next->url + ": " + PostResultText(result) + "; trying again in " +
             std::to_string(backoff.delay.count()) + " ms");
        break;
      }
    }
    Notify();
  }
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  changed_.notify_all();
}

SidsForwarder::SidsForwarder(SidsStation station, std::vector<std::string> urls, std::string queueFolder,
                             SidsSenderOptions options)
    : station_(std::move(station)), urls_(std::move(urls)), queue_(std::move(queueFolder)) {
  openError_ = queue_.Open();
  if (openError_.empty()) sender_.emplace(queue_, std::move(options));
}

std::string SidsForwarder::Post(const SidsFrame& frame) {
  if (!openError_.empty()) return openError_;
  const std::optional<FormFields> fields = SidsFormFields(frame, station_);
  if (!fields) return std::string(kSidsNoNumber);
  const std::string body = FormEncode(*fields);
  for (const std::string& url : urls_) {
    if (std::string error = queue_.Append(url, body); !error.empty()) return error;
  }
  sender_->Wake();
  return {};
}

}  // namespace bt
