// The queue in SQLite and its sender, against HTTP servers on 127.0.0.1 that answer as
// each test says: the rules for answers, servers that misbehave, and a queue that is
// damaged, full, shared, or left as files by the earlier release.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "export/sids_queue.h"
#include "export/sids_sender.h"
#include "export/sids_setup.h"
#include "export/sids_sink.h"
#include "test_sids_http.h"
#include "test_support.h"

namespace bt {
namespace {

using namespace std::chrono_literals;
using testutil::HttpRequest;
using testutil::HttpTestServer;
using testutil::TempDir;

// What the sender tells, kept for the test to read.
struct Messages {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string All() {
    const std::lock_guard lock(mutex);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
};

const SidsStation kStation{"OE3XYZ", 1, 1, 43017, 43880};

// A VALMORA-5 beacon received n ms after 1970: its form says "timestamp=...", distinct by n.
SidsFrame Frame(std::int64_t n) {
  SidsFrame frame;
  std::copy_n("VZ4QLP", 6, frame.bytes.begin() + 8);
  frame.receptionMs = n;
  return frame;
}
std::string Stamp(std::int64_t n) { return SidsTimestamp(n); }
// The reception time a posted form carries, as SidsTimestamp writes it.
std::string StampOf(const HttpRequest& request) {
  const std::size_t at = request.body.find("timestamp=") + 10;
  std::string text = request.body.substr(at, request.body.find('&', at) - at);
  for (std::size_t p; (p = text.find("%3A")) != std::string::npos;) text.replace(p, 3, ":");
  return text;
}

// Rows in the queue's database, read apart from any queue object.
std::int64_t QueuedRows(const std::string& folder) {
  sqlite3* db = nullptr;
  const std::string path = folder + "/" + std::string(kSidsQueueFile);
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
  return n;
}

template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SidsSending : public ::testing::Test {
 protected:
  SidsSenderOptions Options() {
    SidsSenderOptions options;
    options.requestTimeout = 300ms;
    options.firstRetry = 50ms;
    options.lastRetry = 200ms;
    options.attemptLimit = 3;
    options.log = [this](std::string_view message) {
      const std::lock_guard lock(messages_.mutex);
      messages_.lines.emplace_back(message);
    };
    return options;
  }
  std::unique_ptr<SidsForwarder> Forwarder(std::vector<std::string> urls) {
    auto forwarder = std::make_unique<SidsForwarder>(kStation, std::move(urls), folder_, Options());
    EXPECT_EQ(forwarder->OpenError(), "");
    return forwarder;
  }

  TempDir dir_;
  std::string folder_ = dir_.File("state/beacon-telemetry");
  Messages messages_;
};

TEST_F(SidsSending, FormsArePostedInOrderOverOneKeptConnection) {
  HttpTestServer first;
  HttpTestServer second;
  auto forwarder = Forwarder({first.Url(), second.Url("/other")});
  for (int i = 0; i < 200; ++i) EXPECT_EQ(forwarder->Post(Frame(i)), "");
  EXPECT_TRUE(forwarder->WaitEmpty(10s));
  for (const HttpTestServer* server : {&first, &second}) {
    const std::vector<HttpRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 200u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
    for (int i = 0; i < 200; ++i) EXPECT_EQ(StampOf(requests[static_cast<std::size_t>(i)]), Stamp(i));
    EXPECT_EQ(server->Connections(), 1);
  }
  EXPECT_EQ(second.Requests()[0].target, "/other");
  EXPECT_EQ(QueuedRows(folder_), 0);
  EXPECT_EQ(messages_.All(), "");
}

// Each answer's rule: the requests the first frame gets, whether it stays queued, and
// what is told. The second frame always goes on after the first.
TEST_F(SidsSending, EachAnswerFollowsItsRule) {
  const struct {
    const char* name;
    std::vector<int> script;  // answers to the first frame's posts; 201 after them
    std::string answerBody;
    std::size_t firstPosts;
    std::string told;
  } cases[] = {
      {"server errors, then taken", {500, 503}, "", 3, "HTTP 500"},
      {"no answer, then taken", {0}, "", 2, "timed out"},
      {"408 and 429, then taken", {408, 429}, "", 3, "HTTP 429"},
      {"refused: dropped at once", {400}, "bad frame\r\n", 1, "refused a frame, which is dropped: HTTP 400: bad frame"},
      {"5xx up to the limit: dropped", {500, 502, 503}, "", 3, "failed a frame 3 times, which is dropped: HTTP 503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    messages_.lines.clear();
    HttpTestServer server({}, 201, c.answerBody);
    server.SetJudge([script = std::make_shared<std::deque<int>>(c.script.begin(), c.script.end())](
                        const HttpRequest& request) {
      if (request.body.find(".000Z") == std::string::npos || script->empty()) return 201;  // the second frame
      const int status = script->front();
      script->pop_front();
      return status;
    });
    auto forwarder = Forwarder({server.Url()});
    EXPECT_EQ(forwarder->Post(Frame(0)), "");
    EXPECT_EQ(forwarder->Post(Frame(1)), "");
    EXPECT_TRUE(forwarder->WaitEmpty(10s));
    std::size_t firstPosts = 0;
    for (const HttpRequest& request : server.Requests()) firstPosts += StampOf(request) == Stamp(0);
    EXPECT_EQ(firstPosts, c.firstPosts);
    EXPECT_EQ(server.Requests().size(), c.firstPosts + 1);
    EXPECT_NE(messages_.All().find(c.told), std::string::npos) << messages_.All();
  }
}

TEST_F(SidsSending, AFrameThatFailsForeverHoldsNoOtherBack) {
  // Frame 0 gets 500 for ever; the 93 after it are good.
  HttpTestServer server;
  server.SetJudge([](const HttpRequest& request) { return StampOf(request) == Stamp(0) ? 500 : 201; });
  SidsSenderOptions options = Options();
  options.attemptLimit = 1000;  // it stays: the others must get past it anyway
  SidsForwarder forwarder(kStation, {server.Url()}, folder_, options);
  for (int i = 0; i < 94; ++i) EXPECT_EQ(forwarder.Post(Frame(i)), "");
  const auto good = [&server] {
    std::set<std::string> stamps;
    for (const HttpRequest& request : server.Requests()) {
      if (StampOf(request) != Stamp(0)) stamps.insert(StampOf(request));
    }
    return stamps.size();
  };
  EXPECT_TRUE(WaitFor([&] { return good() == 93u; }));
  EXPECT_TRUE(WaitFor([&] { return forwarder.Waiting() == 1; }));
  forwarder.Stop();
  EXPECT_EQ(QueuedRows(folder_), 1);
}


// Redirects keep the frames and name where the server went; 307 and 308 are followed,
// to http(s) only.
TEST_F(SidsSending, RedirectsKeepTheFramesOrAreFollowedToTheWebOnly) {
  HttpTestServer target;
  const struct {
    int status;
    std::string location;
    bool followed;
  } cases[] = {
      {301, "https://telemetry.example.org/new", false},
      {302, target.Url("/moved"), false},
      {307, target.Url("/moved"), true},
      {308, target.Url("/moved"), true},
      {308, "ftp://127.0.0.1/frames", false},
      {307, "file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    std::filesystem::remove_all(folder_);
    messages_.lines.clear();
    const std::size_t before = target.Requests().size();
    HttpTestServer server({}, c.status);
    server.SetLocation(c.location);
    auto forwarder = Forwarder({server.Url()});
    EXPECT_EQ(forwarder->Post(Frame(7)), "");
    EXPECT_EQ(forwarder->WaitEmpty(c.followed ? 5s : 300ms), c.followed);
    forwarder->Stop();
    EXPECT_EQ(QueuedRows(folder_), c.followed ? 0 : 1);
    if (c.followed) {
      ASSERT_EQ(target.Requests().size(), before + 1);
      EXPECT_EQ(target.Requests().back().method, "POST");
      EXPECT_EQ(StampOf(target.Requests().back()), Stamp(7));
    } else {
      EXPECT_EQ(target.Requests().size(), before);
      EXPECT_NE(messages_.All().find("answers HTTP " + std::to_string(c.status) + ", moved to " + c.location +
                                     "; its frames are kept"),
                std::string::npos)
          << messages_.All();
    }
  }
}

TEST_F(SidsSending, AnEndlessAnswerIsCutOff) {
  HttpTestServer server;
  server.SetHugeBody(std::uint64_t{1} << 30);
  auto forwarder = Forwarder({server.Url()});
  EXPECT_EQ(forwarder->Post(Frame(1)), "");
  EXPECT_TRUE(forwarder->WaitEmpty(10s));  // a 201 is a 201, however long its answer
  forwarder->Stop();
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_LT(server.BodyBytesSent(), std::uint64_t{64} << 20);  // socket buffers, not the gigabyte
}

TEST_F(SidsSending, AServerThatNeverAnswersHoldsNoOtherBack) {
  HttpTestServer silent({}, 0);
  HttpTestServer good;
  SidsSenderOptions options = Options();
  options.requestTimeout = 30s;
  SidsForwarder forwarder(kStation, {silent.Url(), good.Url()}, folder_, options);
  for (int i = 0; i < 94; ++i) EXPECT_EQ(forwarder.Post(Frame(i)), "");
  EXPECT_TRUE(good.WaitForRequests(94, 5s));
  EXPECT_EQ(silent.Requests().size(), 1u);
  forwarder.Stop();  // cuts the silent server's request short
  EXPECT_EQ(QueuedRows(folder_), 94);
}

TEST_F(SidsSending, UrlsThatAreNoServerToPostToAreRefused) {
  const struct {
    const char* url;
    const char* problem;
  } cases[] = {
      {"http://127.0.0.1:8080/frames", ""},
      {"HTTPS://user:pw@telemetry.example.org/api/", ""},
      {"file:///etc/passwd", "frames are posted over http or https only, not file"},
      {"gopher://example.org/1", "frames are posted over http or https only, not gopher"},
      {"http://[::1:bad/", "it cannot be read (Bad IPv6 address)"},
      {"example.org/frames", "it cannot be read (Bad scheme)"},
      {"http://", "it cannot be read (No host part in the URL)"},
      {"", "it is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(SidsUrlProblem(c.url), c.problem) << c.url;
}

TEST_F(SidsSending, PasswordsInUrlsAreNeverTold) {
  EXPECT_EQ(SafeUrl("https://user:s3cret@example.org:8443/x?y=1"), "https://user:***@example.org:8443/x?y=1");
  EXPECT_EQ(SafeUrl("http://user@example.org/x"), "http://user@example.org/x");
  EXPECT_EQ(SafeUrl("http://example.org/a:b@c"), "http://example.org/a:b@c");
  // A server that is down, one that refuses, one that moved: the messages name each
  // without its password.
  HttpTestServer refusing({}, 400);
  HttpTestServer moved({}, 301);
  moved.SetLocation("http://who:hidden2@127.0.0.1:1/new");
  auto forwarder = Forwarder({"http://who:hidden1@127.0.0.1:1/", "http://who:hidden1@" + refusing.Url().substr(7),
                              "http://who:hidden1@" + moved.Url().substr(7)});
  EXPECT_EQ(forwarder->Post(Frame(1)), "");
  EXPECT_TRUE(refusing.WaitForRequests(1) && moved.WaitForRequests(1));
  EXPECT_TRUE(WaitFor([&] { return messages_.All().find("moved to") != std::string::npos; }));
  forwarder->Stop();
  const std::string told = messages_.All();
  EXPECT_EQ(told.find("hidden"), std::string::npos) << told;
  EXPECT_NE(told.find("who:***@"), std::string::npos) << told;
}

// The earlier release's queue: "URL LF form" files. Each is taken in and sent once, a
// server no longer configured has its frames dropped and counted, and the files go.
TEST_F(SidsSending, TheEarlierFileQueueIsTakenInAndEachFrameSentOnce) {
  HttpTestServer server;
  std::filesystem::create_directories(folder_);
  const auto writeEntry = [this](int n, const std::string& url) {
    char name[64];
    std::snprintf(name, sizeof name, "%020d-%d-%08d.form", 1000 + n, 4242, n);
    std::ofstream(folder_ + "/" + name) << url << '\n' << FormEncode(*SidsFormFields(Frame(n), kStation));
    return std::string(name);
  };
  std::vector<std::string> names;
  for (int n = 0; n < 5; ++n) names.push_back(writeEntry(n, n == 3 ? "http://127.0.0.1:1/gone" : server.Url()));
  const std::string stale = folder_ + "/.00000000000000000001-1-00000001.form.tmp";
  std::ofstream(stale) << "half";
  std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - 1h);
  {
    auto forwarder = Forwarder({server.Url()});
    EXPECT_EQ(forwarder->Notes(), std::vector<std::string>{"1 frame queued for telemetry servers no longer configured is dropped"});
    EXPECT_TRUE(forwarder->WaitEmpty(5s));
  }
  std::vector<std::string> posted;
  for (const HttpRequest& request : server.Requests()) posted.push_back(StampOf(request));
  EXPECT_EQ(posted, (std::vector<std::string>{Stamp(0), Stamp(1), Stamp(2), Stamp(4)}));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, std::vector<std::string>{std::string(kSidsQueueFile)} ) << "files left behind";

  // A crash after the import committed but before the files went: they are not taken twice.
  writeEntry(0, server.Url());
  auto again = Forwarder({server.Url()});
  EXPECT_TRUE(again->WaitEmpty(2s));
  EXPECT_EQ(server.Requests().size(), 4u);
}

TEST_F(SidsSending, TheQueueIsPrivateWhateverTheUmask) {
  const mode_t old = ::umask(0);
  {
    HttpTestServer server({}, 500);
    auto forwarder = Forwarder({server.Url()});
    EXPECT_EQ(forwarder->Post(Frame(1)), "");
    EXPECT_TRUE(WaitFor([&] { return QueuedRows(folder_) == 1; }));
    const auto mode = [](const std::string& path) {
      struct stat info {};
      return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
    };
    const std::string db = folder_ + "/" + std::string(kSidsQueueFile);
    EXPECT_EQ(mode(folder_), 0700);
    EXPECT_EQ(mode(db), 0600);
    EXPECT_EQ(mode(db + "-wal"), 0600);
    EXPECT_EQ(mode(db + "-shm"), 0600);
  }
  // An earlier, open folder is closed up.
  ::chmod(folder_.c_str(), 0777);
  auto forwarder = Forwarder({"http://127.0.0.1:1/"});
  struct stat info {};
  ::stat(folder_.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ::umask(old);
}

// A damaged database is moved aside and told; a new queue starts, and nothing of the old
// one is posted.
TEST_F(SidsSending, ADamagedQueueIsMovedAsideAndANewOneStarts) {
  const std::string db = folder_ + "/" + std::string(kSidsQueueFile);
  const struct {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"no database at all", [&] { std::ofstream(db, std::ios::trunc) << std::string(8192, 'x'); }},
      {"pages overwritten",
       [&] {
         {
           HttpTestServer down({}, 500);
           auto filler = Forwarder({down.Url()});
           for (int i = 0; i < 3000; ++i) filler->Post(Frame(1000 + i));
           filler->Stop();
         }
         std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(3 * 4096);
         file << std::string(4096 * 4, '\x5A');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    c.damage();
    HttpTestServer server;
    auto forwarder = Forwarder({server.Url()});
    ASSERT_EQ(forwarder->Notes().size(), 1u);
    EXPECT_NE(forwarder->Notes()[0].find(" was damaged and is moved aside to " + db + ".damaged-"), std::string::npos)
        << forwarder->Notes()[0];
    EXPECT_EQ(forwarder->Post(Frame(5)), "");
    EXPECT_TRUE(forwarder->WaitEmpty(5s));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(StampOf(server.Requests()[0]), Stamp(5));
    std::size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      aside += entry.path().filename().string().find(".damaged-") != std::string::npos;
    }
    EXPECT_GE(aside, 1u);
  }
}

// A tmpfs mounted on a folder while the object lives (root only).
struct Tmpfs {
  explicit Tmpfs(const std::string& folder, const char* options) : where(folder) {
    std::filesystem::create_directories(where);
    mounted = ::mount("bt-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
  }
  ~Tmpfs() {
    if (mounted) ::umount2(where.c_str(), MNT_DETACH);
  }
  std::string where;
  bool mounted = false;
};

// A full disk: told, what was queued stays, and later frames are only refused. A folder
// that cannot be made: told, and nothing is queued.
TEST_F(SidsSending, AFullDiskOrAFolderThatCannotBeMadeIsToldAndLosesNothingQueued) {
  {
    const std::string file = dir_.Write("plain", "x");
    SidsForwarder forwarder(kStation, {"http://127.0.0.1:1/"}, file + "/queue", Options());
    EXPECT_NE(forwarder.OpenError().find("cannot make the queue folder " + file + "/queue"), std::string::npos)
        << forwarder.OpenError();
    EXPECT_EQ(forwarder.Post(Frame(1)), forwarder.OpenError());
  }
  Tmpfs disk(dir_.File("small"), "size=256k");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string folder = disk.where + "/beacon-telemetry";
  HttpTestServer server({}, 0);  // silent: nothing leaves the queue, no attempt counted
  std::int64_t queued = 0;
  {
    SidsForwarder forwarder(kStation, {server.Url()}, folder, Options());
    ASSERT_EQ(forwarder.OpenError(), "");
    std::string reason;
    for (int i = 0; i < 20000 && reason.empty(); ++i) {
      reason = forwarder.Post(Frame(i));
      if (i % 100 == 99) std::this_thread::sleep_for(20ms);  // the writer's turn
    }
    EXPECT_NE(reason.find("database or disk is full"), std::string::npos) << reason;
    forwarder.Stop();
    EXPECT_GT(forwarder.NotQueued(), 0u);
    queued = QueuedRows(folder);
    EXPECT_GT(queued, 0);
  }
  // Room again: every frame queued before the disk filled is there and is sent.
  ASSERT_EQ(::mount("bt-test", disk.where.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=16m"), 0);
  server.SetThen(201);
  {
    SidsForwarder forwarder(kStation, {server.Url()}, folder, Options());
    EXPECT_TRUE(forwarder.WaitEmpty(20s)) << messages_.All();
  }
  std::set<std::string> sent;
  for (const HttpRequest& request : server.Requests()) sent.insert(StampOf(request));
  EXPECT_EQ(static_cast<std::int64_t>(sent.size()), queued);
}

// Two programs on one queue: each frame is posted by one of them.
TEST_F(SidsSending, TwoProgramsOnOneQueueSendEachFrameOnce) {
  HttpTestServer server;
  auto first = Forwarder({server.Url()});
  auto second = Forwarder({server.Url()});
  std::thread other([&] {
    for (int i = 0; i < 500; ++i) second->Post(Frame(10000 + i));
  });
  for (int i = 0; i < 500; ++i) first->Post(Frame(i));
  other.join();
  EXPECT_TRUE(first->WaitEmpty(10s));
  EXPECT_TRUE(second->WaitEmpty(10s));
  std::map<std::string, int> posts;
  for (const HttpRequest& request : server.Requests()) ++posts[StampOf(request)];
  EXPECT_EQ(posts.size(), 1000u);
  for (const auto& [stamp, n] : posts) EXPECT_EQ(n, 1) << stamp;
}

// The fan-out's sink: only what this station heard, with a time, is posted as its own;
// the rest is counted and told once at the end.
TEST_F(SidsSending, TheSinkPostsOnlyWhatThisStationHeard) {
  HttpTestServer server;
  SidsForwarder forwarder({"OE3XYZ", 1, 1, 43017, std::nullopt}, {server.Url()}, folder_, Options());
  SidsSink sink(forwarder);
  const auto beacon = [](std::string_view callsign, BeaconSource source, std::optional<std::int64_t> ms) {
    Beacon b;
    std::copy(callsign.begin(), callsign.end(), b.payload.begin() + 8);
    b.reception.utcMillis = ms;
    b.reception.source = source;
    return b;
  };
  // From a reader's thread, as the fan-out calls it.
  std::thread reader([&] {
    for (int i = 0; i < 300; ++i) {
      sink.OnBeacon(beacon("VZ4QLP", i % 3 == 0 ? BeaconSource::KissLog : i % 3 == 1 ? BeaconSource::Live : BeaconSource::TextLog, i));
    }
    sink.OnBeacon(beacon("VZ4QLP", BeaconSource::Download, 1));
    sink.OnBeacon(beacon("VZ4QLP", BeaconSource::Archive, 2));
    sink.OnBeacon(beacon("VZ4QLP", BeaconSource::Live, std::nullopt));
    sink.OnBeacon(beacon("VZ8HRW", BeaconSource::Live, 3));  // TESK-RN4: no number here
  });
  reader.join();
  EXPECT_TRUE(forwarder.WaitEmpty(10s));
  forwarder.Stop();
  EXPECT_EQ(server.Requests().size(), 300u);
  EXPECT_EQ(sink.LeftOut(),
            (std::vector<std::string>{
                "2 beacons heard by other stations (downloads, the archive) not sent to telemetry servers as this station's",
                "1 beacon without a readable reception time not sent to telemetry servers",
                "1 beacon of a satellite without its NORAD number not sent to telemetry servers"}));
  EXPECT_TRUE(sink.Problems().empty());
}

}  // namespace
}  // namespace bt
