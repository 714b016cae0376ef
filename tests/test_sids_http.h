// A small HTTP/1.1 server on 127.0.0.1 for the telemetry-server tests: it records each
// request and answers as the test's script says. Connections are kept alive, each served
// by a thread of its own, so a client that keeps one open never holds another up.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bt::testutil {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string contentType;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

class HttpTestServer {
 public:
  // The status of each answer in turn (0: no answer at all, the connection kept open until
  // the client gives up), then `then` for every later request.
  explicit HttpTestServer(std::vector<int> script = {}, int then = 201, std::string answerBody = {})
      : script_(script.begin(), script.end()), then_(then), answerBody_(std::move(answerBody)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 64);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (::pipe(stop_) != 0) std::abort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~HttpTestServer() {
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
    thread_.join();
    for (std::thread& client : clients_) client.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::string Url(std::string_view path = "/api/telemetry") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The status of every request after the script's from now on.
  void SetThen(int status) {
    const std::lock_guard lock(mutex_);
    then_ = status;
  }
  // A status chosen by the request (0: no answer; -1 to leave it to the script); on the
  // serving thread.
  void SetJudge(std::function<int(const HttpRequest&)> judge) {
    const std::lock_guard lock(mutex_);
    judge_ = std::move(judge);
  }
  // A Location header on every answer.
  void SetLocation(std::string location) {
    const std::lock_guard lock(mutex_);
    location_ = std::move(location);
  }
  // A body of so many zero bytes on every answer, sent until the client stops reading.
  void SetHugeBody(std::uint64_t bytes) { hugeBody_ = bytes; }
  std::uint64_t BodyBytesSent() const { return bodySent_; }
  int Connections() const { return connections_; }

  std::vector<HttpRequest> Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until n requests have come, for at most limit.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

 private:
  // Waits for fd or the stop pipe; false when the server is stopping.
  bool WaitReadable(int fd) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0) {
    }
    return waits[1].revents == 0;
  }

  void Serve() {
    while (WaitReadable(listen_)) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      clients_.emplace_back([this, client] {
        while (HandleRequest(client)) {
        }
        ::close(client);
      });
    }
  }

  // One request on a kept-alive connection; false when the connection ends.
  bool HandleRequest(int client) {
    std::string in = TakeBuffered(client);
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (headEnd == std::string::npos) {
        headEnd = in.find("\r\n\r\n");
        if (headEnd != std::string::npos) length = std::strtoul(Header(in, "content-length").c_str(), nullptr, 10);
      }
      if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) break;
      if (!WaitReadable(client)) return false;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    const std::size_t space = in.find(' ');
    request.method = in.substr(0, space);
    request.target = in.substr(space + 1, in.find(' ', space + 1) - space - 1);
    request.contentType = Header(in.substr(0, headEnd + 2), "content-type");
    request.body = in.substr(headEnd + 4, length);
    request.at = std::chrono::steady_clock::now();
    Keep(client, in.substr(headEnd + 4 + length));
    int status = 0;
    std::string location;
    {
      const std::lock_guard lock(mutex_);
      status = then_;
      requests_.push_back(request);
      const int judged = judge_ ? judge_(request) : -1;
      if (!script_.empty()) {
        status = script_.front();
        script_.pop_front();
      }
      if (judged >= 0) status = judged;
      location = location_;
    }
    changed_.notify_all();
    if (status == 0) {  // no answer: wait for the client to give up
      while (WaitReadable(client) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      return false;
    }
    const std::uint64_t huge = hugeBody_;
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
                         std::to_string(huge > 0 ? huge : answerBody_.size()) + "\r\n";
    if (!location.empty()) answer += "Location: " + location + "\r\n";
    answer += "\r\n";
    if (huge == 0) answer += answerBody_;
    if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return false;
    if (huge > 0) {
      const std::string zeros(1 << 16, '\0');
      for (std::uint64_t sent = 0; sent < huge;) {
        const ssize_t n = ::send(client, zeros.data(), std::min<std::uint64_t>(zeros.size(), huge - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::uint64_t>(n);
        bodySent_ += static_cast<std::uint64_t>(n);
      }
    }
    return true;
  }

  // Bytes of the next request that came with this one.
  void Keep(int client, std::string rest) {
    const std::lock_guard lock(mutex_);
    buffered_[client] = std::move(rest);
  }
  std::string TakeBuffered(int client) {
    const std::lock_guard lock(mutex_);
    std::string rest = std::move(buffered_[client]);
    buffered_[client].clear();
    return rest;
  }

  // A header's value (name in lower case), spaces trimmed; empty when absent.
  static std::string Header(const std::string& head, std::string_view name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    const std::size_t at = lower.find("\r\n" + std::string(name) + ":");
    if (at == std::string::npos) return {};
    std::size_t begin = at + 3 + name.size();
    while (begin < head.size() && head[begin] == ' ') ++begin;
    return head.substr(begin, head.find("\r\n", begin) - begin);
  }

  std::deque<int> script_;
  int then_;
  std::string answerBody_;
  std::function<int(const HttpRequest&)> judge_;
  std::string location_;
  std::atomic<std::uint64_t> hugeBody_{0};
  std::atomic<std::uint64_t> bodySent_{0};
  std::atomic<int> connections_{0};
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
  std::map<int, std::string> buffered_;
  std::list<std::thread> clients_;  // the accepting thread only, until it has ended
  std::thread thread_;
};

}  // namespace bt::testutil
