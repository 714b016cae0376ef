// A KISS server's address as the user types it, in the Connect dialog and on the command
// line alike: "host:port", "a.b.c.d:port" or "[ipv6]:port", the port 1..65535.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bt {

struct HostPort {
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string error;  // why the text names no server; empty when it does

  bool Valid() const { return error.empty(); }
  // "HOST:PORT" as status lines show it, an IPv6 address in brackets.
  std::string Text() const;
};

// Blanks around the text are ignored. A host is a name or an IPv4 address of letters,
// digits, '-', '.' and '_', or an IPv6 address in brackets.
HostPort ParseHostPort(std::string_view text);

}  // namespace bt
