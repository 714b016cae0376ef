// The few POSIX socket calls the command line needs to follow a KISS TCP server.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace bt {

struct TcpConnection {
  int fd = -1;             // the connected socket (blocking); -1 on failure
  std::string error;       // why it failed, for the user
  bool cancelled = false;  // cancelFd became readable before a connection was made
};

// Connects to the first address of host:port that accepts, giving up with "timed out" once
// limit has passed in all: a server whose backlog is full drops the handshake rather than
// refusing it, so a plain connect would wait for the system's minutes of retries. Returns
// at once, cancelled, when cancelFd (if not -1) becomes readable, such as a signal's
// self-pipe. Name resolution itself is not cut short.
TcpConnection ConnectTcp(const std::string& host, const std::string& port, std::chrono::milliseconds limit,
                         int cancelFd = -1);

// Ends a connection normally: shutdown for writing, then close. Never an abortive reset,
// which some servers answer by dropping every client.
void CloseTcp(int fd);

}  // namespace bt
