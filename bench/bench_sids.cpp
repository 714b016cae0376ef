// Forwarding to a telemetry server at the speed of the network: frames per second to a
// loopback HTTP server that answers 201 at once, beside a plain Python urllib loop posting
// the same forms to the same server in the same run, and the rate at which a backlog of
// 100,000 frames drains beside that of a 1,000-frame one. Wall time: the figures are
// rates of a network client, whose waits are part of what is measured.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "export/sids_form.h"
#include "export/sids_queue.h"
#include "export/sids_sender.h"

namespace {

using Clock = std::chrono::steady_clock;

// An HTTP/1.1 server on 127.0.0.1 that answers every request with 201 and no body at
// once, keeping connections alive unless the client asks to close; a thread a connection.
class FastServer {
 public:
  FastServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 128);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { Accept(); });
  }
  ~FastServer() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    accepting_.join();
    for (std::thread& t : clients_) t.join();
    ::close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/telemetry"; }
  std::size_t Requests() const { return requests_; }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stop_) return;
        continue;
      }
      const int yes = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      clients_.emplace_back([this, client] {
        Serve(client);
        ::close(client);
      });
    }
  }
  void Serve(int client) {
    static constexpr std::string_view kAnswer = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
    std::string in;
    char buffer[16384];
    for (;;) {
      const std::size_t headEnd = in.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string head = in.substr(0, headEnd + 2);
        for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        std::size_t length = 0;
        if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
          length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        }
        if (in.size() >= headEnd + 4 + length) {
          in.erase(0, headEnd + 4 + length);
          ++requests_;
          if (::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) return;
          if (head.find("\r\nconnection: close") != std::string::npos) return;
          continue;
        }
      }
      pollfd wait{client, POLLIN, 0};
      if (::poll(&wait, 1, 200) == 0) {
        if (stop_) return;
        continue;
      }
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      in.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> requests_{0};
  std::thread accepting_;
  std::list<std::thread> clients_;
};

const bt::SidsStation kStation{"OE3XYZ", 47.5, -12.345, 43017, 43880};

bt::SidsFrame Frame(int i) {
  const std::vector<std::uint8_t> payload = bt::bench::BeaconPayload(i);
  bt::SidsFrame frame;
  std::copy(payload.begin(), payload.end(), frame.bytes.begin());
  frame.receptionMs = 1773475205000 + std::int64_t{i} * 10000;
  return frame;
}

std::string Form(int i) {
  const std::optional<bt::FormFields> fields = bt::SidsFormFields(Frame(i), kStation);
  return fields ? bt::FormEncode(*fields) : std::string();
}

// The plain loop a user would write: urllib.request.urlopen per form, a new connection
// each. Frames per second, timed inside Python around the loop.
double PythonRate(const std::string& url, const std::filesystem::path& folder, int frames) {
  const std::filesystem::path forms = folder / "forms.txt";
  {
    std::ofstream out(forms);
    for (int i = 0; i < frames; ++i) out << Form(i) << '\n';
  }
  const std::filesystem::path script = folder / "post.py";
  {
    std::ofstream out(script);
    out << "import sys, time, urllib.request\n"
           "url = sys.argv[1]\n"
           "forms = [line.rstrip('\\n').encode() for line in open(sys.argv[2])]\n"
           "start = time.perf_counter()\n"
           "for form in forms:\n"
           "    request = urllib.request.Request(url, data=form, "
           "headers={'Content-Type': 'application/x-www-form-urlencoded'})\n"
           "    with urllib.request.urlopen(request) as answer:\n"
           "        answer.read()\n"
           "print(len(forms) / (time.perf_counter() - start))\n";
  }
  const std::string command = "python3 " + script.string() + " " + url + " " + forms.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0.0;
  double rate = 0.0;
  if (std::fscanf(pipe, "%lf", &rate) != 1) rate = 0.0;
  ::pclose(pipe);
  return rate;
}

// Frames per second of the forwarder: handed over one by one as a reader would, written
// to the queue and posted, until the queue is empty.
double ForwarderRate(const std::string& url, const std::filesystem::path& folder, int frames) {
  std::filesystem::remove_all(folder);
  bt::SidsForwarder forwarder(kStation, {url}, folder.string(), {});
  if (!forwarder.OpenError().empty()) {
    std::fprintf(stderr, "%s\n", forwarder.OpenError().c_str());
    return 0.0;
  }
  const auto start = Clock::now();
  for (int i = 0; i < frames; ++i) forwarder.Post(Frame(i));
  if (!forwarder.WaitEmpty(std::chrono::minutes(5))) return 0.0;
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames per second draining a backlog that an earlier run left: from opening the queue
// (its check included) to empty.
double DrainRate(const std::string& url, const std::filesystem::path& folder, int frames) {
  std::filesystem::remove_all(folder);
  {
    bt::SidsQueue queue(folder.string());
    if (const std::string error = queue.Open({url}); !error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 0.0;
    }
    std::vector<bt::SidsQueue::Form> batch;
    for (int i = 0; i < frames; ++i) {
      batch.push_back({0, Form(i)});
      if (batch.size() == 1000 || i + 1 == frames) {
        queue.Append(batch);
        batch.clear();
      }
    }
  }
  const auto start = Clock::now();
  bt::SidsForwarder forwarder(kStation, {url}, folder.string(), {});
  if (!forwarder.WaitEmpty(std::chrono::minutes(10))) return 0.0;
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  namespace bench = bt::bench;
  bench::TempFolder temp;
  FastServer server;
  const std::string url = server.Url();

  const double python = PythonRate(url, temp.path, 3000);
  const double ours = ForwarderRate(url, temp.path / "forwarded", 10000);
  std::printf("python urllib loop: %.0f frames/s; forwarder: %.0f frames/s\n", python, ours);
  bench::PrintRow("Telemetry server: 10000 frames to a loopback server answering 201, frames/s",
                  bench::Fixed(ours, 0) + " /s", "1000 /s", ">= 1000 /s", ours / 1000.0, ours >= 1000.0);
  bench::PrintRow("Telemetry server: the same beside a plain Python urllib loop posting the same forms",
                  bench::Fixed(ours, 0) + " /s", "urllib " + bench::Fixed(python, 0) + " /s", ">= 0.9",
                  python > 0 ? ours / python : 0.0, python > 0 && ours >= 0.9 * python);

  const double small = DrainRate(url, temp.path / "small", 1000);
  const double large = DrainRate(url, temp.path / "large", 100000);
  std::printf("backlog drain: 1000 frames %.0f frames/s; 100000 frames %.0f frames/s\n", small, large);
  bench::PrintRow("Telemetry server: draining a backlog of 100000 frames",
                  bench::Fixed(large, 0) + " /s", "1000-frame backlog " + bench::Fixed(small, 0) + " /s", ">= 0.8",
                  small > 0 ? large / small : 0.0, small > 0 && large >= 0.8 * small);
  std::printf("requests served: %zu\n", server.Requests());
  return 0;
}
