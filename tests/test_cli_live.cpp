// beacon-decode --kiss-tcp as a separate process, following a KISS TCP server that the
// test runs on 127.0.0.1 on a port the system picks.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/telemetry.h"
#include "export/writers.h"
#include "input/kiss_reader.h"
#include "input/live_session.h"
#include "input/tcp_client.h"
#include "test_support.h"

extern char** environ;

namespace bt {
namespace {

using namespace std::chrono_literals;
using testutil::ByteVector;
using testutil::Reading;
using testutil::TempDir;

std::string Beacon(std::string_view callsign) {
  std::string frame(24, '\0');
  frame.replace(9, 6, callsign);
  frame[15] = '\xC0';  // travels escaped
  frame[16] = '\x64';
  return StuffKissFrame(ByteVector(frame));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until done() holds, for at most five seconds.
bool WaitFor(const std::function<bool()>& done) {
  for (auto waited = 0ms; waited < 5000ms; waited += 10ms) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A listening socket on 127.0.0.1 at a port the system picks, which goes to port.
int ListenOnLoopback(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, backlog), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// A server on 127.0.0.1 that takes one client and runs serve on its socket in a thread.
// What the client did at the end is kept: a normal close reads as the end of the stream,
// a reset as ECONNRESET.
class TestServer {
 public:
  explicit TestServer(std::function<void(int)> serve) {
    listen_ = ListenOnLoopback(1, port_);
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      serve(client);
      ::close(client);
    });
  }
  ~TestServer() {
    Join();
    ::close(listen_);
  }

  // Waits for the serving thread to end; an accept still waiting ends at once.
  void Join() {
    if (!thread_.joinable()) return;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
  }

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// After the stream: how the client left, by what a read gives.
std::string ClientEnding(int fd) {
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    return n == 0 ? "closed" : std::strerror(errno);
  }
}

struct Child {
  pid_t pid = -1;
  int exitCode = -1;
  long maxRssKb = 0;
};

class LiveDecode : public ::testing::Test {
 protected:
  Child Start(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> text{BT_BEACON_DECODE};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(::posix_spawn(&child.pid, BT_BEACON_DECODE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  void Wait(Child& child) {
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(child.pid, &status, 0, &usage), child.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    child.exitCode = WEXITSTATUS(status);
    child.maxRssKb = usage.ru_maxrss;
  }

  Child Run(const std::vector<std::string>& args) {
    Child child = Start(args);
    Wait(child);
    return child;
  }

  std::string Out() const { return ReadAll(out_); }
  std::string Err() const { return ReadAll(err_); }

  TempDir dir_;
  std::string out_ = dir_.File("stdout");
  std::string err_ = dir_.File("stderr");
};

// The CSV that the KISS log at path gives when read as a file.
std::string CsvOfLog(const std::string& path) {
  auto state = std::make_unique<Reading>();
  EXPECT_TRUE(ReadKissLog(state->store, state->carry, path, {}));
  return CsvTable(state->store, ChannelNames(), '.');
}

TEST_F(LiveDecode, ServerClosesAndTheCsvIsWrittenAsTheRecordingReadsBack) {
  std::string ending;
  const std::string stream = TimeStampFrame("2026-03-14 08:00:05") + Beacon("VZ4QLP") + Beacon("TK2RN4") +
                             StuffKissFrame(ByteVector("\x10 other")) + Beacon("AAAAAA");
  TestServer server([&](int fd) {
    for (std::size_t at = 0; at < stream.size(); at += 5) {  // in small pieces, a pause now and then
      SendAll(fd, std::string_view(stream).substr(at, 5));
      if (at % 40 == 0) std::this_thread::sleep_for(2ms);
    }
    SendAll(fd, Beacon("CUTOFF").substr(0, 12));
    ::shutdown(fd, SHUT_WR);
    ending = ClientEnding(fd);
  });
  const std::string csv = dir_.File("live.csv");
  const std::string recording = dir_.File("live.kss");
  Child child = Run({"--kiss-tcp", server.Address(), "--record", recording, "-o", csv});
  EXPECT_EQ(child.exitCode, 0) << Err();
  EXPECT_EQ(Err(), "beacon-decode: a frame cut off by the end of the connection was neither decoded nor recorded\n");
  const std::string written = ReadAll(csv);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 4);  // head line and three records
  EXPECT_EQ(written, CsvOfLog(recording));
  server.Join();
  EXPECT_EQ(ending, "closed");
}

TEST_F(LiveDecode, RecordsArePrintedTheMomentTheirBeaconArrives) {
  std::atomic<bool> firstSeen{false};
  TestServer server([&](int fd) {
    SendAll(fd, Beacon("FIRST1"));
    firstSeen = WaitFor([&] { return Out().find("FIRST1") != std::string::npos; });
    SendAll(fd, TimeStampFrame("2026-03-14 08:00:06") + Beacon("SECND2"));
    ::shutdown(fd, SHUT_WR);
    ClientEnding(fd);
  });
  Child child = Run({"--kiss-tcp", server.Address(), "--records"});
  EXPECT_EQ(child.exitCode, 0) << Err();
  EXPECT_TRUE(firstSeen) << "the first record was not printed before the second beacon came";
  const std::string out = Out();
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_EQ(out.substr(0, 2), "1\t");
  EXPECT_NE(out.find("2\t2026-03-14 08:00:06\tSECND2\t"), std::string::npos) << out;
}

TEST_F(LiveDecode, SigtermEndsReadingCleanlyAndWritesTheOutput) {
  std::string ending;
  const std::string recording = dir_.File("live.kss");
  TestServer server([&](int fd) {
    SendAll(fd, Beacon("VZ4QLP") + Beacon("TK2RN4"));
    ending = ClientEnding(fd);  // the server never closes: only the signal ends the client
  });
  const std::string csv = dir_.File("live.csv");
  Child child = Start({"--kiss-tcp", server.Address(), "--record", recording, "-o", csv});
  ASSERT_TRUE(WaitFor([&] { return ReadAll(recording).size() >= 2 * Beacon("VZ4QLP").size(); }));
  ::kill(child.pid, SIGTERM);
  Wait(child);
  EXPECT_EQ(child.exitCode, 0) << Err();
  EXPECT_EQ(Err(), "");
  const std::string written = ReadAll(csv);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3);
  EXPECT_EQ(written, CsvOfLog(recording));
  server.Join();
  EXPECT_EQ(ending, "closed") << "the client must close normally, never reset";
}

TEST_F(LiveDecode, ARecordingWhoseFolderIsRemovedIsToldAndReceptionGoesOn) {
  const std::filesystem::path folder = dir_.path() / "pass";
  std::filesystem::create_directory(folder);
  const std::string recording = (folder / "live.kss").string();
  TestServer server([&](int fd) {
    SendAll(fd, Beacon("FIRST1"));
    WaitFor([&] { return ReadAll(recording).find("FIRST1") != std::string::npos; });
    std::filesystem::remove_all(folder);
    std::this_thread::sleep_for(1100ms);  // the recording is looked at once a second
    SendAll(fd, Beacon("SECND2"));
    WaitFor([&] { return Out().find("SECND2") != std::string::npos; });
    std::this_thread::sleep_for(100ms);
    SendAll(fd, Beacon("THIRD3"));
    ::shutdown(fd, SHUT_WR);
    ClientEnding(fd);
  });
  Child child = Run({"--kiss-tcp", server.Address(), "--record", recording, "--records"});
  EXPECT_EQ(child.exitCode, 0) << Err();
  EXPECT_EQ(Err(), "beacon-decode: cannot record to " + recording +
                       ": file was removed; reception goes on without the recording\n");
  const std::string out = Out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  EXPECT_NE(out.find("THIRD3"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the recording was made again";
}

TEST_F(LiveDecode, ARefusedConnectionIsAnError) {
  // A port that was free a moment ago and has no listener.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(probe);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const std::string csv = dir_.File("live.csv");
  Child child = Run({"--kiss-tcp", server, "-o", csv});
  EXPECT_EQ(child.exitCode, 1);
  EXPECT_EQ(Err(), "beacon-decode: cannot connect to " + server + ": Connection refused\n");
  EXPECT_FALSE(std::filesystem::exists(csv));
}

TEST_F(LiveDecode, AServerThatResetsEndsTheReadingWithWhatCame) {
  TestServer server([&](int fd) {
    SendAll(fd, Beacon("VZ4QLP"));
    std::this_thread::sleep_for(100ms);
    linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  });
  const std::string csv = dir_.File("live.csv");
  Child child = Run({"--kiss-tcp", server.Address(), "-o", csv});
  EXPECT_EQ(child.exitCode, 0) << Err();
  EXPECT_NE(Err().find("connection to " + server.Address() + " lost: Connection reset by peer"), std::string::npos)
      << Err();
  const std::string written = ReadAll(csv);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2);
}

// Past 10000 beacons the newest are kept: -o writes them, the listing numbers every record
// as it came, and standard error says how many left.
TEST_F(LiveDecode, APassBeyondTheCapacityKeepsTheNewestRecords) {
  constexpr int kBeacons = kRecordCapacity + 50;
  // Beacon i carries i in two of its channels, so that each record is told apart.
  const auto beacons = [](int first, int last) {
    std::string bytes;
    for (int i = first; i <= last; ++i) {
      std::string frame(24, '\0');
      frame.replace(9, 6, "VZ4QLP");
      frame[17] = static_cast<char>(i >> 8);
      frame[18] = static_cast<char>(i & 0xFF);
      bytes += StuffKissFrame(ByteVector(frame));
    }
    return bytes;
  };
  const std::string stream = beacons(1, kBeacons);
  for (const bool listing : {false, true}) {
    SCOPED_TRACE(listing ? "--records" : "-o");
    TestServer server([&](int fd) {
      SendAll(fd, stream);
      ::shutdown(fd, SHUT_WR);
      ClientEnding(fd);
    });
    const std::string csv = dir_.File("live.csv");
    Child child = Run(listing ? std::vector<std::string>{"--kiss-tcp", server.Address(), "--records"}
                              : std::vector<std::string>{"--kiss-tcp", server.Address(), "-o", csv});
    EXPECT_EQ(child.exitCode, 0) << Err();
    EXPECT_EQ(Err(), "beacon-decode: 50 oldest records left to keep the newest 10000\n");
    if (listing) {
      const std::string out = Out();
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kBeacons);
      EXPECT_EQ(out.substr(0, 2), "1\t");
      EXPECT_NE(out.find("\n10050\t"), std::string::npos);
    } else {
      EXPECT_EQ(ReadAll(csv), CsvOfLog(dir_.Write("newest.kss", beacons(51, kBeacons))));
    }
  }
}

TEST_F(LiveDecode, AFloodWithoutFendKeepsMemorySmall) {
  constexpr std::size_t kFlood = 96u << 20;
  TestServer server([&](int fd) {
    std::string garbage(1 << 20, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131) % 0xC0);
    for (std::size_t sent = 0; sent < kFlood; sent += garbage.size()) SendAll(fd, garbage);  // before any FEND
    SendAll(fd, Beacon("VZ4QLP"));
    for (std::size_t sent = 0; sent < kFlood; sent += garbage.size()) SendAll(fd, garbage);  // one endless frame
    ::shutdown(fd, SHUT_WR);
    ClientEnding(fd);
  });
  // Measured above the program's own footprint (its libraries, a sanitizer's shadow
  // memory), which depends on the build; a flood kept in memory would add 96 MB or more.
  const long footprintKb = Run({"--version"}).maxRssKb;
  const std::string recording = dir_.File("live.kss");
  Child child = Run({"--kiss-tcp", server.Address(), "--record", recording, "--records"});
  EXPECT_EQ(child.exitCode, 0) << Err();
  EXPECT_NE(Out().find("VZ4QLP"), std::string::npos);
  EXPECT_LT(child.maxRssKb - footprintKb, 24 * 1024) << "peak resident size in KiB beyond --version's " << footprintKb;
  EXPECT_EQ(ReadAll(recording), TimeStampFrame(ReadAll(out_).substr(2, 19)) + Beacon("VZ4QLP"));  // the cut-off frame taken back
}

TEST_F(LiveDecode, FollowsTheKissServerScript) {
  const std::string log = dir_.Write("pass.kss", Beacon("VZ4QLP") + Beacon("TK2RN4") + Beacon("AAAAAA"));
  const std::string script = std::string(BT_SCRIPTS_DIR) + "/kiss-server.py";
  const std::string command = "python3 '" + script + "' '" + log + "' --stamp --rate 200";
  std::unique_ptr<FILE, int (*)(FILE*)> server(::popen(command.c_str(), "r"), &::pclose);
  ASSERT_NE(server, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, server.get()), nullptr);
  const std::string announced(line);
  ASSERT_TRUE(announced.starts_with("listening on 127.0.0.1:")) << announced;
  const std::string address = announced.substr(13, announced.size() - 14);
  Child child = Run({"--kiss-tcp", address, "--records"});
  EXPECT_EQ(child.exitCode, 0) << Err();
  const std::string out = Out();
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
  // Each record took the time of the 0x09 frame the script sent before its beacon.
  EXPECT_EQ(out.substr(2, 2), "20") << out;
  EXPECT_NE(out.find("\tAAAAAA\t"), std::string::npos);
}

// The recording is an input: an output onto it, by whatever name, is refused before any
// connect, and the frames recorded earlier stay.
TEST_F(LiveDecode, TheOutputMayNotBeTheRecording) {
  std::uint16_t port = 0;
  const int listener = ListenOnLoopback(4, port);
  ASSERT_NE(port, 0) << "no listener on 127.0.0.1";
  const std::string server = "127.0.0.1:" + std::to_string(port);

  const std::string earlier = Beacon("VZ4QLP");
  const std::string recording = dir_.File("pass.kss");
  std::filesystem::create_directory(dir_.File("sub"));
  struct Case {
    const char* what;
    bool exists;
    std::string output;
  };
  const Case cases[] = {
      {"the same name", true, recording},
      {"the same name, not there yet", false, recording},
      {"another spelling", true, dir_.File("sub/../pass.kss")},
      {"another spelling, not there yet", false, dir_.File("./sub/../pass.kss")},
      {"a hard link", true, dir_.File("hard.kss")},
      {"a symbolic link", true, dir_.File("soft.kss")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(recording);
    std::filesystem::remove(dir_.File("hard.kss"));
    std::filesystem::remove(dir_.File("soft.kss"));
    if (c.exists) {
      dir_.Write("pass.kss", earlier);
      std::filesystem::create_hard_link(recording, dir_.File("hard.kss"));
      std::filesystem::create_symlink("pass.kss", dir_.File("soft.kss"));
    }
    Child child = Start({"--kiss-tcp", server, "--record", recording, "-o", c.output});
    // A program that went on to connect would wait for frames: it is stopped, and fails.
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(child.pid, &status, WNOHANG) == child.pid; });
    if (!ended) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
    EXPECT_EQ(Err(), "beacon-decode: the output " + c.output + " is the recording " + recording +
                         ": it would be replaced by the output\nTry 'beacon-decode --help' for more information.\n");
    if (c.exists) {
      EXPECT_EQ(ReadAll(recording), earlier);
    } else {
      EXPECT_FALSE(std::filesystem::exists(recording));
    }
    pollfd pending{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a connection was made";
  }
  // A different file is no conflict: the program goes on to connect.
  const std::string other = dir_.File("pass.csv");
  Child child = Start({"--kiss-tcp", server, "--record", recording, "-o", other});
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 5000), 1) << "no connection was made";
  const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(client);
  Wait(child);
  EXPECT_EQ(child.exitCode, 0) << Err();
  EXPECT_TRUE(std::filesystem::exists(other));
  ::close(listener);
}

// A listener on 127.0.0.1 that never accepts, its backlog of 0 filled by a few connects:
// the system then drops further handshakes unanswered, so a connect neither succeeds nor
// fails, as with a server overrun by clients.
class FullBacklog {
 public:
  FullBacklog() {
    listen_ = ListenOnLoopback(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      static_cast<void>(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);  // the handshakes that fit are done
  }
  ~FullBacklog() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listen_);
  }
  std::string Port() const { return std::to_string(port_); }
  std::string Address() const { return "127.0.0.1:" + Port(); }

 private:
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST(ConnectTcp, GivesUpAtItsLimitWhenTheServerDoesNotAnswer) {
  FullBacklog server;
  const auto start = std::chrono::steady_clock::now();
  const TcpConnection connection = ConnectTcp("127.0.0.1", server.Port(), 400ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(connection.fd, -1);
  EXPECT_EQ(connection.error, "timed out");
  EXPECT_FALSE(connection.cancelled);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
}

TEST(ConnectTcp, TheCancelPipeEndsTheWaitAtOnce) {
  FullBacklog server;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread cancel([&] {
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  const TcpConnection connection = ConnectTcp("127.0.0.1", server.Port(), 20s, fds[0]);
  const auto took = std::chrono::steady_clock::now() - start;
  cancel.join();
  EXPECT_EQ(connection.fd, -1);
  EXPECT_TRUE(connection.cancelled);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 3s);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A connection made within the limit is the blocking socket the reading expects.
TEST(ConnectTcp, AnAnsweringServerIsConnectedBlocking) {
  TestServer server([](int fd) { SendAll(fd, "hello"); });
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string port = server.Address().substr(10);
  const TcpConnection connection = ConnectTcp("127.0.0.1", port, 10s, fds[0]);
  ASSERT_GE(connection.fd, 0) << connection.error;
  EXPECT_EQ(::fcntl(connection.fd, F_GETFL) & O_NONBLOCK, 0);
  char buffer[8] = {};
  EXPECT_EQ(::recv(connection.fd, buffer, sizeof buffer, MSG_WAITALL), 5);
  EXPECT_STREQ(buffer, "hello");
  CloseTcp(connection.fd);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A signal while the connect waits ends the program as it does while reading: exit 0, the
// output of nothing received written.
TEST_F(LiveDecode, ASignalDuringTheConnectEndsCleanly) {
  FullBacklog server;
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string csv = dir_.File("live.csv");
    std::filesystem::remove(csv);
    const auto start = std::chrono::steady_clock::now();
    Child child = Start({"--kiss-tcp", server.Address(), "-o", csv});
    std::this_thread::sleep_for(500ms);  // well into the connect
    ::kill(child.pid, signal);
    Wait(child);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(child.exitCode, 0) << Err();
    EXPECT_EQ(Err(), "");
    const auto empty = std::make_unique<RecordStore>();
    EXPECT_EQ(ReadAll(csv), CsvTable(*empty, ChannelNames(), '.'));
  }
}

// The whole limit, once, as the program sets it.
TEST_F(LiveDecode, AServerThatNeverAnswersIsGivenUpAfterTenSeconds) {
  FullBacklog server;
  const std::string csv = dir_.File("live.csv");
  const auto start = std::chrono::steady_clock::now();
  Child child = Run({"--kiss-tcp", server.Address(), "-o", csv});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(child.exitCode, 1);
  EXPECT_EQ(Err(), "beacon-decode: cannot connect to " + server.Address() + ": timed out\n");
  EXPECT_FALSE(std::filesystem::exists(csv));
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 14s);
}

}  // namespace
}  // namespace bt
