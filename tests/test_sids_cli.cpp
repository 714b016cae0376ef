// beacon-decode --sids (following a KISS server, or reading files) as a separate process: a KISS server and HTTP servers on
// 127.0.0.1 that the test runs, conf.ini and the queue in a scratch folder.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "input/kiss_framer.h"
#include "test_sids_http.h"
#include "test_support.h"

namespace bt {
namespace {

using namespace std::chrono_literals;
using testutil::ByteVector;
using testutil::HttpRequest;
using testutil::HttpTestServer;
using testutil::TempDir;

std::string Beacon(std::string_view callsign) {
  std::string frame(24, '\0');
  frame.replace(9, 6, callsign);
  frame[15] = '\xC0';  // travels escaped
  frame[16] = '\x64';
  return StuffKissFrame(ByteVector(frame));
}

std::string Stamp(std::uint64_t ms) {
  std::string frame(1, '\x09');
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((ms >> shift) & 0xFF);
  return StuffKissFrame(ByteVector(frame));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A KISS server on 127.0.0.1 that hands one client the stream and closes.
class KissServer {
 public:
  explicit KissServer(std::string stream) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 1);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, stream = std::move(stream)] {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      [[maybe_unused]] const ssize_t n = ::send(client, stream.data(), stream.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  ~KissServer() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

constexpr std::string_view kStation =
    "STATION_CALLSIGN=OE3XYZ\nSTATION_LATITUDE=47.5\nSTATION_LONGITUDE=-12.345\n"
    "NORAD_VALMORA5=43017\nNORAD_TESKRN4=43880\n";

class SidsDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // conf.ini beside the program would be found before the test's own.
    if (std::filesystem::exists(std::filesystem::path(BT_BEACON_DECODE).parent_path() / "conf.ini")) {
      GTEST_SKIP() << "a conf.ini lies beside beacon-decode";
    }
    std::filesystem::create_directories(dir_.File("config/beacon-telemetry"));
  }

  void WriteConf(std::string_view text) { dir_.Write("config/beacon-telemetry/conf.ini", text); }

  // Runs beacon-decode to its end; its exit status.
  int Run(const std::vector<std::string>& args) {
    const pid_t pid = Start(args);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts beacon-decode; its process id.
  pid_t Start(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> text{BT_BEACON_DECODE};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"HOME=" + dir_.path().string(), "XDG_CONFIG_HOME=" + dir_.File("config"),
                                 "XDG_STATE_HOME=" + dir_.File("state"), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, BT_BEACON_DECODE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Frames in the queue's database; 0 without one.
  std::size_t Queued() const {
    const std::string path = dir_.File("state/beacon-telemetry/telemetry-queue.sqlite3");
    if (!std::filesystem::exists(path)) return 0;
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM frames", -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW) {
        n = sqlite3_column_int64(stmt, 0);
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return static_cast<std::size_t>(n);
  }
  std::string Err() const { return ReadAll(err_); }

  TempDir dir_;
  std::string err_ = dir_.File("stderr");
};

TEST_F(SidsDecode, EveryBeaconGoesToEveryServerAndTheQueueEndsEmpty) {
  WriteConf(kStation);
  HttpTestServer first;
  HttpTestServer second;
  // 2026-03-14 08:00:05.123 by a stamp; a beacon of a satellite not ours is kept back.
  KissServer kiss(Stamp(1773475205123) + Beacon("VZ4QLP") + Beacon("VZ8HRW") + Beacon("AB1CDE"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"--kiss-tcp", kiss.Address(), "--sids", first.Url(), "--sids=" + second.Url("/b")}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the grace ends once the queue is empty
  for (const HttpTestServer* server : {&first, &second}) {
    const std::vector<HttpRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].body.substr(0, requests[0].body.find("&version=")),
              "noradID=43017&source=OE3XYZ&timestamp=2026-03-14T08%3A00%3A05.123Z"
              "&frame=0000000000000000565A34514C50C06400000000000000"
              "&locator=longLat&longitude=12.345W&latitude=47.5N");
    EXPECT_NE(requests[1].body.find("noradID=43880&"), std::string::npos) << requests[1].body;
  }
  EXPECT_EQ(second.Requests()[0].target, "/b");
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(Err(), "beacon-decode: a beacon is not sent to telemetry servers: its satellite has no NORAD number\n");
}

TEST_F(SidsDecode, WhatAServerDidNotTakeWaitsForTheNextRun) {
  WriteConf(kStation);
  HttpTestServer server({}, 500);
  // A password in the URL is never told.
  const std::string url = "http://oe3xyz:s3cret@" + server.Url().substr(7);
  {
    KissServer kiss(Beacon("VZ4QLP"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({"--kiss-tcp", kiss.Address(), "--sids", url}), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);  // it gave the queue its time
  }
  EXPECT_NE(Err().find("1 frame waits for a telemetry server; the next run sends it"), std::string::npos) << Err();
  EXPECT_NE(Err().find("telemetry server http://oe3xyz:***@127.0.0.1:"), std::string::npos) << Err();
  EXPECT_EQ(Err().find("s3cret"), std::string::npos) << Err();
  EXPECT_EQ(Queued(), 1u);
  const std::string body = server.Requests().at(0).body;

  server.SetThen(201);
  const std::size_t tried = server.Requests().size();
  KissServer quiet("");
  EXPECT_EQ(Run({"--kiss-tcp", quiet.Address(), "--sids", url}), 0);
  ASSERT_EQ(server.Requests().size(), tried + 1);
  EXPECT_EQ(server.Requests().back().body, body);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(Err(), "");
}

TEST_F(SidsDecode, WithoutTheStationNothingIsSentAndTheMessageSaysWhy) {
  WriteConf("STATION_LATITUDE=47.5\nSTATION_LONGITUDE=12\nNORAD_VALMORA5=43017\n");
  HttpTestServer server;
  KissServer kiss(Beacon("VZ4QLP"));
  EXPECT_EQ(Run({"--kiss-tcp", kiss.Address(), "--sids", server.Url()}), 0);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(Err(), "beacon-decode: nothing is sent to telemetry servers: " + dir_.File("config/beacon-telemetry/conf.ini") +
                       " lacks STATION_CALLSIGN, NORAD_TESKRN4\n");
}

TEST_F(SidsDecode, SidsUrlFromConfIniAndSidsOnlyWithAServer) {
  HttpTestServer server;
  WriteConf(std::string(kStation) + "SIDS_URL=" + server.Url() + "\n");
  KissServer kiss(Beacon("VZ8HRW"));
  EXPECT_EQ(Run({"--kiss-tcp", kiss.Address()}), 0);
  EXPECT_EQ(server.Requests().size(), 1u);

  // Reading files posts nothing unless --sids asks for it: a plain run stays as it was.
  const std::string log = dir_.Write("log.kss", Beacon("VZ8HRW"));
  EXPECT_EQ(Run({"--kiss", log}), 0);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(Err(), "");
}

// A reception-time frame as a KISS log holds it: type 0 and the time text (known by the
// "201" in it, so of the years 2010-2019).
std::string TimeFrame(std::string_view time) { return StuffKissFrame(ByteVector(std::string(1, '\0') + std::string(time))); }

// The timestamps the server was given, in the order posted, with each frame's callsign
// (the hex of its bytes 8..13).
std::vector<std::string> Posted(const HttpTestServer& server) {
  std::vector<std::string> posted;
  for (const HttpRequest& request : server.Requests()) {
    const auto field = [&request](std::string_view name) {
      const std::size_t at = request.body.find("&" + std::string(name) + "=") + name.size() + 2;
      return request.body.substr(at, request.body.find('&', at) - at);
    };
    posted.push_back(field("timestamp") + " " + field("frame").substr(16, 12));
  }
  return posted;
}

// Files give their beacons with the times they were received: a KISS log by its time
// frames, a download each reception by its own (the same frame from two stations twice),
// a hex-dump log each beacon by its time line.
TEST_F(SidsDecode, FilesPostTheirBeaconsWithTheirReceptionTimes) {
  WriteConf(kStation);
  const std::string hexDump =
      "2017-06-20 08:00:00 ***** MESSAGE DEBUG PRINT ********\r\npdu_length = 23\r\ncontents = \r\n"
      "0000: 00 00 00 00 00 00 13 88 56 5a 38 48 52 57 23 c8\r\n0010: 3c 28 0a 5a 05 10 20\r\n"
      "*****************************************\r\n";
  const std::string download = "2026-03-14 08:00:05|0102030400000000565A34514C50000000000000000000\n"
                               "2026-03-14 08:03:00.250|0102030400000000565A34514C50000000000000000000\n"
                               "2026-03-14 08:01:00|0102030400000001565A38485257000000000000000000\n";
  const struct {
    const char* kind;
    std::string log;
    std::vector<std::string> posted;
    std::string err;
  } cases[] = {
      {"--kiss",
       TimeFrame("2019-03-14 08:00:05") + Beacon("VZ4QLP") + Beacon("AB1CDE") + TimeFrame("2019-03-14 08:02:10") +
           Beacon("VZ8HRW") + TimeFrame("2019-99-99 00:00:00") + Beacon("VZ4QLP"),
       {"2019-03-14T08%3A00%3A05.000Z 565A34514C50", "2019-03-14T08%3A02%3A10.000Z 565A38485257"},
       "beacon-decode: a beacon is not sent to telemetry servers: its satellite has no NORAD number\n"
       "beacon-decode: 1 beacon without a readable reception time not sent to telemetry servers\n"},
      {"--satnogs", download,
       {"2026-03-14T08%3A00%3A05.000Z 565A34514C50", "2026-03-14T08%3A03%3A00.000Z 565A34514C50",
        "2026-03-14T08%3A01%3A00.000Z 565A38485257"},
       "beacon-decode: 1 duplicate frame merged\n"},
      {"--text", hexDump, {"2017-06-20T08%3A00%3A00.000Z 565A38485257"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    HttpTestServer server;
    const std::string log = dir_.Write("log", c.log);
    EXPECT_EQ(Run({c.kind, "--sids", server.Url(), log}), 0);
    std::vector<std::string> posted = Posted(server);
    if (std::string(c.kind) == "--satnogs") std::sort(posted.begin(), posted.end());
    std::vector<std::string> expected = c.posted;
    if (std::string(c.kind) == "--satnogs") std::sort(expected.begin(), expected.end());
    EXPECT_EQ(posted, expected);
    EXPECT_EQ(Err(), c.err);
    EXPECT_EQ(Queued(), 0u);
  }
}

// URLs that are no server to post to: an option is a usage error, a conf.ini entry is
// skipped and told (without quoting it), and the others still get their frames.
TEST_F(SidsDecode, UrlsThatAreNoServerAreRefusedAtTheStart) {
  WriteConf(kStation);
  const std::string log = dir_.Write("log.kss", TimeFrame("2019-03-14 08:00:05") + Beacon("VZ4QLP"));
  const struct {
    const char* url;
    const char* err;
  } cases[] = {
      {"file:///etc/passwd", "--sids needs an http or https URL to post to: frames are posted over http or https only, not file"},
      {"gopher://example.org/", "--sids needs an http or https URL to post to: frames are posted over http or https only, not gopher"},
      {"http://u:pw@[::1:bad/", "--sids needs an http or https URL to post to: it cannot be read (Bad IPv6 address)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Run({"--kiss", log, "--sids", c.url}), 2);
    EXPECT_EQ(Err().find("beacon-decode: " + std::string(c.err) + "\n"), 0u) << Err();
    EXPECT_EQ(Queued(), 0u);
  }
  HttpTestServer server;
  WriteConf(std::string(kStation) + "SIDS_URL=gopher://example.org/ " + server.Url() + " http://u:pw@[::1:bad/\n");
  EXPECT_EQ(Run({"--kiss", log}), 0);  // files post only with --sids; conf.ini is for --kiss-tcp
  KissServer kiss(Beacon("VZ4QLP"));
  EXPECT_EQ(Run({"--kiss-tcp", kiss.Address()}), 0);
  EXPECT_EQ(server.Requests().size(), 1u);
  const std::string conf = dir_.File("config/beacon-telemetry/conf.ini");
  EXPECT_EQ(Err(), "beacon-decode: " + conf +
                       ": SIDS_URL's server 1 is skipped: frames are posted over http or https only, not gopher\n"
                       "beacon-decode: " + conf +
                       ": SIDS_URL's server 3 is skipped: it cannot be read (Bad IPv6 address)\n");
}

// beacon-decode killed while it sends: the next run sends every frame, and only the one
// that was on its way may arrive twice.
TEST_F(SidsDecode, AKilledRunLosesNoFrame) {
  WriteConf(kStation);
  constexpr int kBeacons = 10000;
  std::string log;
  for (int i = 0; i < kBeacons; ++i) {
    char time[32];
    std::snprintf(time, sizeof time, "2019-03-%02d %02d:%02d:%02d", 1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60);
    log += TimeFrame(time) + Beacon("VZ4QLP");
  }
  const std::string path = dir_.Write("log.kss", log);
  HttpTestServer server;
  // About a millisecond a frame: the run is still sending when it is killed.
  server.SetJudge([](const HttpRequest&) {
    std::this_thread::sleep_for(1ms);
    return -1;
  });
  const pid_t pid = Start({"--kiss", path, "--sids", server.Url()});
  ASSERT_TRUE(server.WaitForRequests(2000, 20s));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_GT(Queued(), 0u);

  server.SetJudge(nullptr);
  const std::string empty = dir_.Write("empty.kss", "");
  EXPECT_EQ(Run({"--kiss", empty, "--sids", server.Url()}), 0);
  EXPECT_EQ(Err(), "");
  EXPECT_EQ(Queued(), 0u);
  std::map<std::string, int> posts;
  for (const HttpRequest& request : server.Requests()) ++posts[request.body];
  EXPECT_EQ(posts.size(), static_cast<std::size_t>(kBeacons));
  int twice = 0;
  for (const auto& [body, n] : posts) twice += n - 1;
  EXPECT_LE(twice, 1);
}

}  // namespace
}  // namespace bt
