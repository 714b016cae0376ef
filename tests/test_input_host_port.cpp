// A KISS server's address as the Connect dialog and --kiss-tcp take it.
#include <gtest/gtest.h>

#include <string>

#include "input/host_port.h"

namespace bt {
namespace {

TEST(HostPort, TakesHostAndPortApartOrSaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* shown;  // Text() when valid
    const char* error;  // the start of the message otherwise
  };
  const Case cases[] = {
      {"127.0.0.1:8001", "127.0.0.1:8001", nullptr},
      {"  localhost:1 ", "localhost:1", nullptr},
      {"gs-1.example.org:65535", "gs-1.example.org:65535", nullptr},
      {"[::1]:8001", "[::1]:8001", nullptr},
      {"[fe80::1:2]:80", "[fe80::1:2]:80", nullptr},
      {"", nullptr, "Enter the server as HOST:PORT"},
      {"127.0.0.1", nullptr, "The port is missing"},
      {"127.0.0.1:", nullptr, "The port must be a number from 1 to 65535"},
      {"127.0.0.1:0", nullptr, "The port must be a number from 1 to 65535"},
      {"127.0.0.1:65536", nullptr, "The port must be a number from 1 to 65535"},
      {"127.0.0.1:73537", nullptr, "The port must be a number from 1 to 65535"},  // 8001 + 65536
      {"127.0.0.1:99999999999999999999", nullptr, "The port must be a number from 1 to 65535"},
      {"127.0.0.1:+80", nullptr, "The port must be a number from 1 to 65535"},
      {"127.0.0.1:80x", nullptr, "The port must be a number from 1 to 65535"},
      {"127.0.0.1:80 ", "127.0.0.1:80", nullptr},
      {"127.0.0.1: 80", nullptr, "The port must be a number from 1 to 65535"},
      {":8001", nullptr, "The host is missing"},
      {"::1:8001", nullptr, "Put an IPv6 address in brackets"},
      {"[::1]", nullptr, "The port is missing"},
      {"[::1:8001", nullptr, "The IPv6 address has no closing bracket"},
      {"[10.0.0.1]:80", nullptr, "\"10.0.0.1\" is no IPv6 address"},
      {"tcp://host:8001", nullptr, "\"tcp://host\" is no host name or address"},
      {"my host:8001", nullptr, "\"my host\" is no host name or address"},
  };
  for (const Case& c : cases) {
    // ParseHostPort returns a HostPort on success and failure alike; a rejection shows in its
    // error text.
    const HostPort address = ParseHostPort(c.text);
    // A case is valid exactly when shown is set; error is then null and unused.
    if (c.shown != nullptr) {
      EXPECT_TRUE(address.Valid()) << c.text << ": " << address.error;
      EXPECT_EQ(address.Text(), c.shown) << c.text;
    } else {
      // Only the start of the message is compared, so it may go on with more detail. Since every
      // expected start is non-empty, an empty error fails the check.
      EXPECT_TRUE(address.error.starts_with(c.error)) << c.text << ": " << address.error;
    }
  }
}

}  // namespace
}  // namespace bt
