// The few POSIX socket calls the command line needs to follow a KISS TCP server.
#pragma once

#include <string>
#include <string_view>

namespace bt {

struct TcpConnection {
  int fd = -1;        // the connected socket; -1 on failure
  std::string error;  // why it failed, for the user
};

// Connects to the first address of host:port that accepts. Blocking.
TcpConnection ConnectTcp(const std::string& host, const std::string& port);

// Ends a connection normally: shutdown for writing, then close. Never an abortive reset,
// which some servers answer by dropping every client.
void CloseTcp(int fd);

}  // namespace bt
