#include "input/tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace bt {

namespace {

enum class Wait { Connected, Failed, TimedOut, Cancelled };

// Waits for a non-blocking connect on fd to finish; sets errno when it failed.
Wait AwaitConnect(int fd, int cancelFd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::TimedOut;
    pollfd waits[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    const int ready = ::poll(waits, cancelFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    if (cancelFd >= 0 && waits[1].revents != 0) return Wait::Cancelled;
    if (waits[0].revents == 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Wait::Failed;
    if (error == 0) return Wait::Connected;
    errno = error;
    return Wait::Failed;
  }
}

}  // namespace

TcpConnection ConnectTcp(const std::string& host, const std::string& port, std::chrono::milliseconds limit,
                         int cancelFd) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return {-1, rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)};
  }
  TcpConnection result{-1, "no address"};
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      result.error = std::strerror(errno);
      continue;
    }
    Wait outcome = Wait::Connected;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      outcome = errno == EINPROGRESS || errno == EINTR ? AwaitConnect(fd, cancelFd, deadline) : Wait::Failed;
    }
    if (outcome == Wait::Connected) {
      // The reading that follows expects a blocking socket, as before.
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      result = {fd, {}};
      break;
    }
    result.error = outcome == Wait::TimedOut ? "timed out" : outcome == Wait::Cancelled ? "cancelled" : std::strerror(errno);
    result.cancelled = outcome == Wait::Cancelled;
    ::close(fd);
    if (outcome != Wait::Failed) break;  // the limit is for all addresses together
  }
  ::freeaddrinfo(found);
  return result;
}

void CloseTcp(int fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  // Bytes still unread when the socket closes make the system reset the connection, so
  // what the server sends until it closes its side too is read and dropped, for at most
  // a second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char sink[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
  }
  ::close(fd);
}

}  // namespace bt
