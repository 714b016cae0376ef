// Forwarding to telemetry servers from the window: live beacons from a real KISS server on
// 127.0.0.1 reach a real HTTP server there, what conf.ini lacks is told, the status row
// counts the frames that wait, a restart sends what an earlier run left, and the logs on
// show are sent on request. The queue lies in a scratch XDG_STATE_HOME.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/sids_form.h"
#include "input/kiss_framer.h"
#include "test_sids_http.h"
#include "test_ui_fixture.h"
#include "ui/live_connection.h"
#include "ui/live_view.h"
#include "ui/main_window.h"
#include "ui/sids_relay.h"

namespace bt::test {
namespace {

using testutil::HttpRequest;
using testutil::HttpTestServer;

// A KISS server that keeps its clients' descriptors, so a test writes exactly its bytes.
class KissServer : public QTcpServer {
 public:
  ~KissServer() override {
    for (int fd : clients_) ::close(fd);
  }
  bool Start() { return listen(QHostAddress::LocalHost, 0); }
  QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }
  bool WaitForClient() { return QTest::qWaitFor([&] { return !clients_.empty(); }, 5000); }
  void Send(std::string_view bytes) {
    ASSERT_FALSE(clients_.empty());
    ASSERT_EQ(::send(clients_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

 protected:
  void incomingConnection(qintptr fd) override { clients_.push_back(static_cast<int>(fd)); }

 private:
  std::vector<int> clients_;
};

std::string Frame(const std::string& unstuffed) {
  return StuffKissFrame({reinterpret_cast<const std::uint8_t*>(unstuffed.data()), unstuffed.size()});
}

// A beacon of the callsign: 23 bytes, FEND among them, bytes 0..3 not zero.
std::string BeaconBytes(std::string_view callsign) {
  return std::string("\x01\x02\x03\x04\x00\x00\x30\x39", 8) + std::string(callsign) + std::string("\xC0\xC8\x55\x33\x33\x66\xFB\x14\x80", 9);
}
std::string Beacon(std::string_view callsign) { return Frame(std::string(1, '\0') + BeaconBytes(callsign)); }
std::string Stamp(std::uint64_t ms) {
  std::string frame(1, '\x09');
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((ms >> shift) & 0xFF);
  return Frame(frame);
}
std::string Hex(std::string_view bytes) {
  std::string hex;
  for (const char c : bytes) hex += HexByte(static_cast<std::uint8_t>(c));
  return hex;
}

// A field of a posted form.
std::string Field(const HttpRequest& request, std::string_view name) {
  const std::string body = "&" + request.body;
  const std::size_t at = body.find("&" + std::string(name) + "=");
  if (at == std::string::npos) return "(none)";
  const std::size_t start = at + name.size() + 2;
  return body.substr(start, body.find('&', start) - start);
}

constexpr std::string_view kStation =
    "STATION_CALLSIGN=OE3XYZ\r\nSTATION_LATITUDE=47.5\r\nSTATION_LONGITUDE=-12.345\r\n"
    "NORAD_VALMORA5=43017\r\nNORAD_TESKRN4=43880\r\n";

class SidsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(program_.isValid());
    ASSERT_TRUE(state_.isValid());
    stateHome_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", state_.path());
    ASSERT_TRUE(kiss_.Start());
  }

  void WriteConf(const std::string& text) {
    QFile conf(program_.filePath(QStringLiteral("conf.ini")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(text.data(), static_cast<qint64>(text.size()));
  }
  std::string ConfPath() const { return program_.filePath(QStringLiteral("conf.ini")).toStdString(); }
  void OpenWindow() { window_ = std::make_unique<MainWindow>(program_.path()); }
  MainWindow& Window() { return *window_; }
  QString Status() { return Window().Controls().StatusLine->text(); }
  QLabel* WaitLabel() { return Window().findChild<QLabel*>(QStringLiteral("SidsWaitLabel")); }

  void Connect() {
    Window().ConnectLive(ParseServerAddress(kiss_.Address()), QString());
    ASSERT_TRUE(kiss_.WaitForClient());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Live().CurrentPhase() == LiveConnection::Phase::Connected; }, 5000));
  }
  // Waits, the event loop running, until the server has n requests.
  bool WaitForRequests(const HttpTestServer& server, std::size_t n) {
    return QTest::qWaitFor([&] { return server.Requests().size() >= n; }, 10000);
  }

  QTemporaryDir program_;
  QTemporaryDir state_;
  std::unique_ptr<ScopedEnv> stateHome_;
  KissServer kiss_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(SidsWindowTest, LiveBeaconsReachTheServerWithTheirFields) {
  HttpTestServer server;
  WriteConf(std::string(kStation) + "SIDS_URL=" + server.Url() + "\r\n");
  OpenWindow();
  Connect();
  const std::int64_t before = UtcNowMs();
  // 2026-03-14 08:00:05.123 by a stamp for the first; the second takes its arrival time.
  kiss_.Send(Stamp(1773475205123) + Beacon("VZ4QLP") + Beacon("VZ8HRW"));
  ASSERT_TRUE(WaitForRequests(server, 2));
  const std::int64_t after = UtcNowMs();
  const std::vector<HttpRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/telemetry");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body.substr(0, requests[0].body.find("&version=")),
            "noradID=43017&source=OE3XYZ&timestamp=2026-03-14T08%3A00%3A05.123Z&frame=" + Hex(BeaconBytes("VZ4QLP")) +
                "&locator=longLat&longitude=12.345W&latitude=47.5N");
  EXPECT_EQ(Field(requests[1], "noradID"), "43880");
  EXPECT_EQ(Field(requests[1], "frame"), Hex(BeaconBytes("VZ8HRW")));
  // The arrival time, to the millisecond.
  QString arrival = QString::fromStdString(Field(requests[1], "timestamp"));
  arrival.replace(QStringLiteral("%3A"), QStringLiteral(":"));
  EXPECT_GE(arrival.toStdString(), SidsTimestamp(before));
  EXPECT_LE(arrival.toStdString(), SidsTimestamp(after));
  // Nothing waits once the server has them; the label is gone.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Window().Sids().Waiting() == 0 && WaitLabel()->isHidden(); }, 3000));
}

// Without the station nothing is sent; without one satellite's number only its frames
// stay back. The status line says which keys conf.ini lacks when the connection starts,
// and the live count comes back after the message's hold.
TEST_F(SidsWindowTest, MissingKeysAreToldAndWhatTheyConcernIsNotSent) {
  const struct {
    const char* name;
    std::string conf;
    QString message;
    std::vector<std::string> norads;  // of the frames sent
  } cases[] = {
      {"no callsign", "STATION_LATITUDE=47.5\r\nSTATION_LONGITUDE=12\r\nNORAD_VALMORA5=43017\r\nNORAD_TESKRN4=43880\r\n",
       QStringLiteral("Nothing is sent to the telemetry servers: %1 lacks STATION_CALLSIGN"), {}},
      {"no position", "STATION_CALLSIGN=OE3XYZ\r\nNORAD_VALMORA5=43017\r\n",
       QStringLiteral("Nothing is sent to the telemetry servers: %1 lacks STATION_LATITUDE, STATION_LONGITUDE, "
                      "NORAD_TESKRN4"),
       {}},
      {"no TESK-RN4 number", "STATION_CALLSIGN=OE3XYZ\r\nSTATION_LATITUDE=47.5\r\nSTATION_LONGITUDE=12\r\nNORAD_VALMORA5=43017\r\n",
       QStringLiteral("The frames of a satellite without its NORAD number are not sent to the telemetry servers: %1 "
                      "lacks NORAD_TESKRN4"),
       {"43017"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    WriteConf(c.conf + "SIDS_URL=" + server.Url() + "\r\n");
    OpenWindow();
    Window().findChild<LiveView*>(QStringLiteral("LiveView"))->SetMessageHoldMs(400);
    Connect();
    const QString message = c.message.arg(QString::fromStdString(ConfPath()));
    EXPECT_EQ(Status(), message);
    kiss_.Send(Beacon("VZ8HRW") + Beacon("VZ4QLP"));
    const QString live = QStringLiteral("Connected to %1: 2 beacons").arg(kiss_.Address());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == live; }, 3000)) << Status().toStdString();
    QTest::qWait(300);  // what would be sent has been
    std::vector<std::string> norads;
    for (const HttpRequest& request : server.Requests()) norads.push_back(Field(request, "noradID"));
    EXPECT_EQ(norads, c.norads);
    EXPECT_TRUE(WaitLabel()->isHidden());
    window_.reset();
  }
}

// The status row counts the frames a server has not taken: while the server fails and is
// tried again after its back-off, then nothing once it has them.
TEST_F(SidsWindowTest, TheWaitCountShowsWhileAServerFailsThenClears) {
  HttpTestServer first({503, 503}, 201);
  HttpTestServer second;
  WriteConf(std::string(kStation) + "SIDS_URL=" + first.Url() + " " + second.Url("/second") + "\r\n");
  OpenWindow();
  EXPECT_TRUE(WaitLabel()->isHidden());
  Connect();
  kiss_.Send(Beacon("VZ4QLP"));
  ASSERT_TRUE(WaitForRequests(second, 1));
  EXPECT_TRUE(QTest::qWaitFor([&] { return WaitLabel()->text() == QStringLiteral("1 frame to send"); }, 2000))
      << WaitLabel()->text().toStdString();
  EXPECT_FALSE(WaitLabel()->isHidden());
  kiss_.Send(Beacon("VZ8HRW"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return WaitLabel()->text() == QStringLiteral("2 frames to send"); }, 2000))
      << WaitLabel()->text().toStdString();
  // The first server's back-off runs out (2 s, then 4 s): both frames reach it in the end.
  EXPECT_TRUE(QTest::qWaitFor([&] { return WaitLabel()->isHidden(); }, 12000));
  EXPECT_EQ(WaitLabel()->text(), QString());
  EXPECT_EQ(first.Requests().size(), 4u);
  EXPECT_EQ(second.Requests().size(), 2u);
}

// What a server refused (4xx) is dropped, and the status line tells why.
TEST_F(SidsWindowTest, AFrameTheServerRefusesIsDroppedAndTold) {
  HttpTestServer server({}, 400, "bad frame");
  WriteConf(std::string(kStation) + "SIDS_URL=" + server.Url() + "\r\n");
  OpenWindow();
  Connect();
  kiss_.Send(Beacon("VZ4QLP"));
  const QString told = QStringLiteral("The telemetry server %1 refused a frame, which is dropped: HTTP 400: bad frame")
                           .arg(QString::fromStdString(server.Url()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == told; }, 5000)) << Status().toStdString();
  EXPECT_EQ(Window().Sids().Waiting(), 0u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Frames a closed window left in the queue go when the window is opened again.
TEST_F(SidsWindowTest, ARestartSendsWhatAnEarlierRunLeftWaiting) {
  HttpTestServer server({}, 503);
  WriteConf(std::string(kStation) + "SIDS_URL=" + server.Url() + "\r\n");
  OpenWindow();
  Connect();
  kiss_.Send(Stamp(1773475205123) + Beacon("VZ4QLP"));
  ASSERT_TRUE(WaitForRequests(server, 1));
  EXPECT_EQ(Window().Sids().Waiting(), 1u);
  window_.reset();

  server.SetThen(201);
  const std::size_t tried = server.Requests().size();
  OpenWindow();
  ASSERT_TRUE(WaitForRequests(server, tried + 1));
  EXPECT_EQ(server.Requests().back().body, server.Requests().front().body);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Window().Sids().Waiting() == 0; }, 3000));
}

// File → Send Loaded Logs to Telemetry Servers: each record on show (of a log, or of a
// live session, or a hex dump) with its reception time and the bytes it was decoded from.
TEST_F(SidsWindowTest, LoadedLogsAreSentOnRequest) {
  HttpTestServer server;
  WriteConf(std::string(kStation) + "SIDS_URL=" + server.Url() + "\r\n");
  OpenWindow();
  QAction* send = Window().findChild<QAction*>(QStringLiteral("MnuSendLoadedLogs"));
  ASSERT_NE(send, nullptr);

  QTemporaryDir logs;
  const auto write = [&logs](const char* name, const std::string& bytes) {
    QFile file(logs.filePath(QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return file.fileName();
  };
  const std::string kiss = Frame(std::string(1, '\0') + "2019-03-14 08:00:05") + Beacon("VZ4QLP") +
                           Frame(std::string(1, '\0') + "2019-03-14 08:02:10") + Beacon("VZ8HRW");
  Window().OpenLogPaths(LogKind::Kiss, {write("pass.kss", kiss)});
  Window().WaitForLoad();
  send->trigger();
  EXPECT_EQ(Status(), QStringLiteral("2 records queued for the telemetry servers"));
  ASSERT_TRUE(WaitForRequests(server, 2));
  const std::vector<HttpRequest> requests = server.Requests();
  EXPECT_EQ(Field(requests[0], "timestamp"), "2019-03-14T08%3A00%3A05.000Z");
  EXPECT_EQ(Field(requests[0], "frame"), Hex(BeaconBytes("VZ4QLP")));
  EXPECT_EQ(Field(requests[1], "timestamp"), "2019-03-14T08%3A02%3A10.000Z");
  EXPECT_EQ(Field(requests[1], "frame"), Hex(BeaconBytes("VZ8HRW")));

  const std::string hexDump =
      "2017-06-20 08:00:00 ***** MESSAGE DEBUG PRINT ********\r\npdu_length = 23\r\ncontents = \r\n"
      "0000: 00 82 00 17 00 00 13 88 56 5a 38 48 52 57 23 c8\r\n0010: 3c 28 0a 5a 05 10 20\r\n"
      "*****************************************\r\n";
  Window().OpenLogPaths(LogKind::Text, {write("pass.txt", hexDump)});
  Window().WaitForLoad();
  send->trigger();
  // A hex dump's record goes with every byte read, the four before the on-board time too.
  EXPECT_EQ(Status(), QStringLiteral("1 record queued for the telemetry servers"));
  ASSERT_TRUE(WaitForRequests(server, 3));
  EXPECT_EQ(Field(server.Requests()[2], "frame"), "0082001700001388565A3848525723C83C280A5A051020");
  EXPECT_EQ(Field(server.Requests()[2], "timestamp"), "2017-06-20T08%3A00%3A00.000Z");

  // A download's records were heard by other stations: none goes as this station's, as
  // beacon-decode --satnogs --sids holds too.
  Window().OpenLogPaths(LogKind::Satnogs,
                        {write("pass.csv", "2026-03-14 08:00:05|" + Hex(BeaconBytes("VZ4QLP")) + "\n")});
  Window().WaitForLoad();
  send->trigger();
  EXPECT_EQ(Status(), QStringLiteral("1 record received by other stations not sent to telemetry servers as this station's"));

  // A live session's records, once its first beacon has replaced those loaded: sent live,
  // and again on request.
  Connect();
  kiss_.Send(Stamp(1773475205123) + Beacon("VZ4QLP"));
  ASSERT_TRUE(WaitForRequests(server, 4));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Records().Count() == 1; }, 3000));
  send->trigger();
  EXPECT_EQ(Status(), QStringLiteral("1 record queued for the telemetry servers"));
  ASSERT_TRUE(WaitForRequests(server, 5));
  EXPECT_EQ(Field(server.Requests()[4], "frame"), Hex(BeaconBytes("VZ4QLP")));
  // The record keeps whole seconds.
  EXPECT_EQ(Field(server.Requests()[4], "timestamp"), "2026-03-14T08%3A00%3A05.000Z");
}

TEST_F(SidsWindowTest, WithoutAServerTheCommandSaysSo) {
  WriteConf(std::string(kStation));
  OpenWindow();
  Window().findChild<QAction*>(QStringLiteral("MnuSendLoadedLogs"))->trigger();
  EXPECT_EQ(Status(), QStringLiteral("No telemetry server to send to: conf.ini sets no SIDS_URL"));
  EXPECT_FALSE(Window().Sids().Forwarding());
}

}  // namespace
}  // namespace bt::test
