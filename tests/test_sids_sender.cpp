// The queue of forms on disk and its sender, against an HTTP server on 127.0.0.1 that
// answers as each test says.

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "export/sids_queue.h"
#include "export/sids_sender.h"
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

SidsSenderOptions FastOptions(Messages& messages) {
  SidsSenderOptions options;
  options.requestTimeout = 300ms;
  options.firstRetry = 100ms;
  options.lastRetry = 400ms;
  options.log = [&messages](std::string_view message) {
    const std::lock_guard lock(messages.mutex);
    messages.lines.emplace_back(message);
  };
  return options;
}

// The entry files in the queue's folder, by name.
std::vector<std::string> QueueFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SidsSending : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string folder_ = dir_.File("state/beacon-telemetry");
  Messages messages_;
};

TEST_F(SidsSending, AnAcceptedFormLeavesTheQueueAndIsPostedAsAForm) {
  HttpTestServer server;  // 201 to everything
  SidsQueue queue(folder_);
  ASSERT_EQ(queue.Open(), "");
  ASSERT_EQ(queue.Append(server.Url(), "noradID=1&frame=AB"), "");
  ASSERT_EQ(queue.Append(server.Url("/other"), "noradID=2&frame=CD"), "");
  EXPECT_EQ(queue.Waiting(), 2u);
  EXPECT_EQ(QueueFiles(folder_).size(), 2u);

  SidsSender sender(queue, FastOptions(messages_));
  sender.Wake();
  EXPECT_TRUE(sender.WaitEmpty(5s));
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/telemetry");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "noradID=1&frame=AB");
  EXPECT_EQ(requests[1].target, "/other");
  EXPECT_EQ(requests[1].body, "noradID=2&frame=CD");
  EXPECT_TRUE(QueueFiles(folder_).empty());
  EXPECT_EQ(messages_.All(), "");
}

TEST_F(SidsSending, ServerErrorsAndSilenceAreTriedAgainWithAGrowingBackOff) {
  // 500, no answer at all (the request times out), 503, then 201.
  HttpTestServer server({500, 0, 503});
  SidsQueue queue(folder_);
  ASSERT_EQ(queue.Open(), "");
  ASSERT_EQ(queue.Append(server.Url(), "frame=01"), "");
  SidsSender sender(queue, FastOptions(messages_));
  sender.Wake();
  EXPECT_TRUE(sender.WaitEmpty(10s));
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const HttpRequest& request : requests) EXPECT_EQ(request.body, "frame=01");
  // Waits of 100, 200 and 400 ms after each failure (the silent one after its timeout,
  // which runs from before the server saw the request: a little slack for that).
  const auto gap = [&requests](std::size_t i) { return requests[i + 1].at - requests[i].at; };
  EXPECT_GE(gap(0), 100ms);
  EXPECT_GE(gap(1), 300ms + 200ms - 50ms);
  EXPECT_GE(gap(2), 400ms);
  EXPECT_TRUE(QueueFiles(folder_).empty());
  const std::string told = messages_.All();
  EXPECT_NE(told.find("HTTP 500"), std::string::npos) << told;
  EXPECT_NE(told.find("HTTP 503"), std::string::npos) << told;
  EXPECT_NE(told.find("timed out"), std::string::npos) << told;
}

TEST_F(SidsSending, ARefusedFormIsDroppedWithItsReasonAndTheNextGoesOn) {
  HttpTestServer server({400}, 201, "bad frame\r\n");
  SidsQueue queue(folder_);
  ASSERT_EQ(queue.Open(), "");
  ASSERT_EQ(queue.Append(server.Url(), "frame=bad"), "");
  ASSERT_EQ(queue.Append(server.Url(), "frame=good"), "");
  SidsSender sender(queue, FastOptions(messages_));
  sender.Wake();
  EXPECT_TRUE(sender.WaitEmpty(5s));
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);  // the refused form is not tried again
  EXPECT_EQ(requests[0].body, "frame=bad");
  EXPECT_EQ(requests[1].body, "frame=good");
  EXPECT_EQ(messages_.All(), "the telemetry server " + server.Url() +
                                 " refused a frame, which is dropped: HTTP 400: bad frame\n");
}

TEST_F(SidsSending, AServerThatIsDownDoesNotHoldBackAnother) {
  HttpTestServer down({}, 500);
  HttpTestServer up;
  SidsQueue queue(folder_);
  ASSERT_EQ(queue.Open(), "");
  ASSERT_EQ(queue.Append(down.Url(), "frame=1"), "");
  ASSERT_EQ(queue.Append(up.Url(), "frame=1"), "");
  ASSERT_EQ(queue.Append(down.Url(), "frame=2"), "");
  ASSERT_EQ(queue.Append(up.Url(), "frame=2"), "");
  SidsSender sender(queue, FastOptions(messages_));
  sender.Wake();
  ASSERT_TRUE(up.WaitForRequests(2, 5s));
  EXPECT_FALSE(sender.WaitEmpty(300ms));
  sender.Stop();
  EXPECT_EQ(queue.Waiting(), 2u);  // the down server's two, kept
  EXPECT_EQ(QueueFiles(folder_).size(), 2u);
  for (const HttpRequest& request : down.Requests()) EXPECT_EQ(request.body, "frame=1");  // oldest first
}

TEST_F(SidsSending, ARestartSendsWhatWasLeftInItsOrder) {
  HttpTestServer server({}, 503);
  {
    SidsForwarder forwarder({"OE3XYZ", 1, 1, 1, 2}, {server.Url()}, folder_, FastOptions(messages_));
    ASSERT_EQ(forwarder.OpenError(), "");
    SidsFrame frame;
    std::copy_n("VZ4QLP", 6, frame.bytes.begin() + 8);
    for (int i = 0; i < 3; ++i) {
      frame.receptionMs = i;
      EXPECT_EQ(forwarder.Post(frame), "");
    }
    EXPECT_FALSE(forwarder.WaitEmpty(200ms));
    forwarder.Stop();
    EXPECT_EQ(forwarder.Waiting(), 3u);
  }
  const std::size_t tried = server.Requests().size();
  // A temporary file that a run which died long ago left is cleared away; a young one may
  // be another program's, still being written.
  const std::string stale = folder_ + "/.00000000000000000001-1-00000001.form.tmp";
  const std::string young = folder_ + "/.00000000000000000002-1-00000001.form.tmp";
  std::ofstream(stale) << "half";
  std::ofstream(young) << "half";
  std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  server.SetThen(201);
  SidsQueue queue(folder_);
  ASSERT_EQ(queue.Open(), "");
  EXPECT_EQ(queue.Waiting(), 3u);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(young));
  SidsSender sender(queue, FastOptions(messages_));
  EXPECT_TRUE(sender.WaitEmpty(5s));
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), tried + 3);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string stamp = "timestamp=1970-01-01T00%3A00%3A00.00" + std::to_string(i) + "Z";
    EXPECT_NE(requests[tried + i].body.find(stamp), std::string::npos) << requests[tried + i].body;
  }
}

TEST_F(SidsSending, AFolderThatCannotBeMadeIsTold) {
  const std::string file = dir_.Write("plain", "x");
  SidsQueue queue(file + "/queue");
  EXPECT_NE(queue.Open().find("cannot make the queue folder"), std::string::npos);
  SidsForwarder forwarder({"OE3XYZ", 1, 1, 1, 2}, {"http://127.0.0.1:1/"}, file + "/queue", FastOptions(messages_));
  EXPECT_FALSE(forwarder.OpenError().empty());
  EXPECT_EQ(forwarder.Post(SidsFrame{}), forwarder.OpenError());
}

}  // namespace
}  // namespace bt
