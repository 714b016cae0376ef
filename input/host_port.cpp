/*
 * Turns the server text a user types into a HostPort, or into one whose error says what is wrong.
 * Blanks are trimmed, then a bracketed IPv6 address is split at its closing bracket and any other
 * host at the last colon. The host is checked with inet_pton or a character rule, and the port
 * with from_chars. Text() writes a parsed address back in the same form.
 */
#include "input/host_port.h"

#include <arpa/inet.h>

#include <charconv>

namespace bt {
namespace {

HostPort Refused(std::string error) {
  HostPort address;
  address.error = std::move(error);
  return address;
}

// inet_pton returns 1 only for a well-formed address. It serves both to accept a bracketed host
// and to refuse an unbracketed one, so "::1:8001" gives host "::1" and a hint about brackets.
bool IsIpv6(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// Names and IPv4 addresses; anything else (blanks, slashes, a scheme such as "tcp://") is
// a typing mistake better caught here than by the resolver's vaguer message.
bool IsHostName(std::string_view host) {
  for (const char c : host) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Bytes from 0x80 up pass unchecked.
    if (!letterOrDigit && c != '-' && c != '.' && c != '_' && static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string HostPort::Text() const {
  // A host from ParseHostPort holds a colon only when it is an IPv6 address, because IsHostName
  // refuses ':'.
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

HostPort ParseHostPort(std::string_view text) {
  constexpr std::string_view kExample = ", for example 127.0.0.1:8001";
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  if (text.empty()) return Refused("Enter the server as HOST:PORT" + std::string(kExample));

  std::string host;
  std::string_view port;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return Refused("The IPv6 address has no closing bracket");
    // "[]:80" yields an empty host, which IsIpv6 then refuses.
    host.assign(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty() || rest.front() != ':') {
      return Refused("The port is missing: enter [ADDRESS]:PORT, for example [::1]:8001");
    }
    port = rest.substr(1);
    if (!IsIpv6(host)) return Refused(Quoted(host) + " is no IPv6 address");
  } else {
    // Splitting at the last colon makes "a:b:80" give host "a:b", which IsHostName refuses.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return Refused("The port is missing: enter HOST:PORT" + std::string(kExample));
    host.assign(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (IsIpv6(host)) return Refused("Put an IPv6 address in brackets, for example [::1]:8001");
    if (host.empty()) return Refused("The host is missing: enter HOST:PORT" + std::string(kExample));
    if (!IsHostName(host)) return Refused(Quoted(host) + " is no host name or address");
  }

  // Digits only, and within range: "8001x", "+8001" and 8001 + 65536 are no port.
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // "8001x" fails the end check, "+8001" fails from_chars, and "70000" parses but exceeds 65535.
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535) {
    return Refused("The port must be a number from 1 to 65535");
  }
  HostPort address;
  address.host = std::move(host);
  address.port = static_cast<std::uint16_t>(value);
  return address;
}

}  // namespace bt
