// Live reception in the window: the Connect dialog, what it proposes, and the window
// following a real KISS server on 127.0.0.1 (a port the system chooses) as it sends,
// refuses, closes, resets and floods, with reconnection, recording and Disconnect.
#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTcpServer>
#include <QtTest/QTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "test_ui_command_fixture.h"
#include "ui/connect_dialog.h"
#include "ui/frame_log_view.h"
#include "ui/live_connection.h"
#include "ui/live_view.h"

namespace bt::test {
namespace {

// A KISS server that keeps each client's raw descriptor, so that a test writes exactly the
// bytes it means in the pieces it means, and sees how the window ends a connection.
class KissServer : public QTcpServer {
 public:
  ~KissServer() override {
    for (int fd : clients_) ::close(fd);
  }

  bool Start(quint16 port = 0) { return listen(QHostAddress::LocalHost, port); }
  QString Address() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }
  int Clients() const { return static_cast<int>(clients_.size()); }
  int NewestClient() const { return clients_.back(); }

  // Waits, the event loop running, until `count` clients have come in all.
  bool WaitForClients(int count = 1) { return QTest::qWaitFor([&] { return Clients() >= count; }, 5000); }

  // Writes bytes to the newest client, in one piece (the window reading meanwhile when
  // they do not fit the socket's buffer).
  void Send(std::string_view bytes) {
    ASSERT_FALSE(clients_.empty());
    while (!bytes.empty()) {
      const ssize_t n = ::send(clients_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        QTest::qWait(1);
        continue;
      }
      ASSERT_GT(n, 0) << "send: " << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Ends the newest client's connection: a normal close, or a reset.
  void CloseClient(bool reset = false) {
    ASSERT_FALSE(clients_.empty());
    const int fd = clients_.back();
    if (reset) {
      const linger abortive{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(fd);
    clients_.pop_back();
  }

  // How the window ended the newest client's connection: "closed" (a normal close),
  // "reset", or "open" when it has not ended it within a few seconds.
  std::string ClientEnd() {
    std::string end = "open";
    static_cast<void>(QTest::qWaitFor(
        [&] {
          char byte = 0;
          const ssize_t n = ::recv(clients_.back(), &byte, 1, MSG_DONTWAIT);
          if (n == 0) end = "closed";
          if (n < 0 && errno == ECONNRESET) end = "reset";
          return end != "open";
        },
        3000));
    return end;
  }

 protected:
  void incomingConnection(qintptr fd) override { clients_.push_back(static_cast<int>(fd)); }

 private:
  std::vector<int> clients_;
};

std::string Frame(const std::string& unstuffed) {
  return StuffKissFrame({reinterpret_cast<const std::uint8_t*>(unstuffed.data()), unstuffed.size()});
}

// A beacon frame of the fixture's payload with the given flags byte, which the window
// shows as "0x..." in the first value box.
std::string BeaconFrame(std::uint8_t flags) {
  const auto payload = Payload(flags);
  return Frame(std::string(1, '\0') + std::string(payload.begin(), payload.end()));
}

std::string Beacons(int count, std::uint8_t firstFlags = 1) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += BeaconFrame(static_cast<std::uint8_t>(firstFlags + i));
  return bytes;
}

// Whether each beacon frame of flags firstFlags.. is in the recording, in order; time frames
// the recording adds may lie between them.
bool Recorded(const std::string& recording, int count, std::uint8_t firstFlags = 1) {
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    at = recording.find(BeaconFrame(static_cast<std::uint8_t>(firstFlags + i)), at);
    if (at == std::string::npos) return false;
  }
  return true;
}

// A reception-time frame as a file holds it: type 0 and the time text.
std::string TimeFrame(const std::string& time) { return Frame(std::string(1, '\0') + time); }

class LiveTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(server_.Start());
    Window().ChooseKissServer = [this](const ConnectRequest& request) {
      requests_.push_back(request);
      return answer_;
    };
  }

  // Live > Connect to KISS Server, the dialog answered with server and a recording of
  // that name in the logs folder (none when empty).
  void Connect(const QString& server, const QString& recording = QStringLiteral("live.kss")) {
    answer_ = {true, ParseServerAddress(server), recording.isEmpty() ? QString() : RecordingPath(recording)};
    Trigger("MnuConnectKISSServer");
  }
  void ConnectAndWait() {
    Connect(server_.Address());
    ASSERT_TRUE(server_.WaitForClients());
    ASSERT_TRUE(WaitForStatus(Connected(0)));
  }

  QString RecordingPath(const QString& name) { return logs_.filePath(name); }

  void Trigger(const char* action) {
    QAction* item = Window().findChild<QAction*>(QLatin1String(action));
    ASSERT_NE(item, nullptr) << action;
    item->trigger();
  }
  bool DisconnectEnabled() { return Window().findChild<QAction*>(QStringLiteral("MnuDisconnect"))->isEnabled(); }

  QString Connected(int beacons) {
    return QStringLiteral("Connected to %1: %2 %3")
        .arg(server_.Address())
        .arg(beacons)
        .arg(beacons == 1 ? QStringLiteral("beacon") : QStringLiteral("beacons"));
  }

  bool WaitForStatus(const QString& text, int ms = 5000) {
    const bool seen = QTest::qWaitFor([&] { return Status() == text; }, ms);
    if (!seen) ADD_FAILURE() << "status is \"" << Status().toStdString() << "\", not \"" << text.toStdString() << '"';
    return seen;
  }
  // Waits until the view shows count records: the counter's total, the selector's range.
  bool WaitForShown(int count) {
    const bool shown = QTest::qWaitFor(
        [&] {
          return Controls().RecordCounter->text().endsWith(QStringLiteral(" / %1").arg(count)) &&
                 Window().RecordSelectorMaximum() == count;
        },
        5000);
    if (!shown) ADD_FAILURE() << "counter " << Controls().RecordCounter->text().toStdString() << ", want " << count;
    return shown;
  }

  QString Flags() { return Controls().ValueBox[0]->text(); }

  // What the record view shows: counter, values, times, satellite, mode and rails.
  QStringList ViewTexts() {
    const MainControls& c = Controls();
    QStringList texts{c.RecordCounter->text(), c.RxTimeLabel->text(), c.ObcTimeLabel->text(),
                      c.SatelliteLabel->text(), c.ModeLabel->text()};
    for (QLineEdit* box : c.ValueBox) texts << box->text();
    for (QFrame* rail : c.RailIndicator) texts << rail->accessibleName() + rail->palette().color(QPalette::Window).name();
    return texts;
  }

  // The records as text, a line each: reception time, callsign, on-board time, values.
  std::string RecordsText() {
    std::string text;
    for (int i = 1; i <= Records().Count(); ++i) {
      const TelemetryRecord& r = Records()[i];
      text += r.RxTime.str() + " " + r.Callsign + " " + r.ObcTime;
      for (double v : r.Values) text += " " + FormatGeneral(v, '.');
      text += "\n";
    }
    return text;
  }

  KissServer server_;
  ConnectChoice answer_;
  std::vector<ConnectRequest> requests_;
};

// ---- The dialog -------------------------------------------------------------------------

// The rules are those of the command line (tested with ParseHostPort); the dialog shows
// their texts.
TEST(ServerAddressTest, TheDialogTakesTheCommandLinesRules) {
  const ServerAddress ipv6 = ParseServerAddress(QStringLiteral(" [::1]:8001 "));
  ASSERT_TRUE(ipv6.Valid());
  EXPECT_EQ(ipv6.host, QStringLiteral("::1"));
  EXPECT_EQ(ipv6.port, 8001);
  EXPECT_EQ(ipv6.Text(), QStringLiteral("[::1]:8001"));
  EXPECT_EQ(ParseServerAddress(QStringLiteral("127.0.0.1:65536")).error,
            QStringLiteral("The port must be a number from 1 to 65535"));
}

TEST(ConnectDialogTest, FieldsButtonsAndValidation) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString proposed = folder.filePath(QStringLiteral("live-20240102-030405.kss"));
  ConnectDialog dialog({QStringLiteral("127.0.0.1:8001"), proposed});
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Connect to KISS Server"));
  // Found the way a screen reader finds them: by the name of their label.
  QLineEdit* server = nullptr;
  QLineEdit* record = nullptr;
  for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
    if (field->accessibleName() == QLatin1String("Server:")) server = field;
    if (field->accessibleName() == QLatin1String("Record to:")) record = field;
  }
  ASSERT_NE(server, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(server->text(), QStringLiteral("127.0.0.1:8001"));
  EXPECT_EQ(record->text(), proposed);
  EXPECT_EQ(dialog.ConnectButton()->text(), QStringLiteral("Connect"));
  EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("Cancel"));

  // Refused with a reason, the dialog staying open, until both fields are usable.
  const struct {
    const char* server;
    QString record;
    const char* problem;
  } steps[] = {
      {"localhost", proposed, "The port is missing"},
      {"localhost:70000", proposed, "The port must be a number"},
      {"localhost:8100", folder.filePath(QStringLiteral("gone/x.kss")), "Record to: the folder"},
      {"localhost:8100", folder.path(), "Record to: "},
  };
  for (const auto& step : steps) {
    server->setText(QString::fromUtf8(step.server));
    record->setText(step.record);
    dialog.ConnectButton()->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted) << step.server;
    EXPECT_TRUE(dialog.Problem().startsWith(QString::fromUtf8(step.problem))) << dialog.Problem().toStdString();
  }

  server->setText(QStringLiteral(" [::1]:8100 "));
  record->setText(QStringLiteral("sub/../pass.kss"));  // relative: beside the proposed file
  dialog.ConnectButton()->click();
  ASSERT_EQ(dialog.result(), QDialog::Accepted) << dialog.Problem().toStdString();
  EXPECT_TRUE(dialog.Problem().isEmpty());
  const ConnectChoice choice = dialog.Choice();
  EXPECT_TRUE(choice.accepted);
  EXPECT_EQ(choice.server.host, QStringLiteral("::1"));
  EXPECT_EQ(choice.server.port, 8100);
  EXPECT_EQ(choice.recordPath, folder.filePath(QStringLiteral("pass.kss")));

  ConnectDialog cancelled({QStringLiteral("127.0.0.1:8001"), QString()});
  cancelled.CancelButton()->click();
  EXPECT_FALSE(cancelled.Choice().accepted);
  // An empty "Record to:" means no recording.
  ConnectDialog unrecorded({QStringLiteral("127.0.0.1:8001"), proposed});
  unrecorded.RecordField()->clear();
  unrecorded.ConnectButton()->click();
  EXPECT_TRUE(unrecorded.Choice().accepted);
  EXPECT_TRUE(unrecorded.Choice().recordPath.isEmpty());
}

// The reception times in a recording are UTC, and so is its proposed name, whatever the
// time zone of the clock it is read from.
TEST(LiveDefaultsTest, TheRecordingIsNamedInUtc) {
  const QDate day(2026, 12, 13);
  const struct {
    QDateTime now;
    const char* name;
  } cases[] = {
      {QDateTime(day, QTime(16, 35, 41), Qt::OffsetFromUTC, 9 * 3600), "live-20261213T073541Z.kss"},
      {QDateTime(day, QTime(7, 35, 41), Qt::UTC), "live-20261213T073541Z.kss"},
      // West of Greenwich late in the evening: already the next day in UTC.
      {QDateTime(day, QTime(23, 30, 0), Qt::OffsetFromUTC, -5 * 3600), "live-20261214T043000Z.kss"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultRecordingPath(QStringLiteral("/data/passes"), c.now),
              QStringLiteral("/data/passes/") + QLatin1String(c.name));
  }
}

TEST(LiveDefaultsTest, ServerFromConfIniAndARecordingBesideTheLastLog) {
  const struct {
    const char* name;
    const char* conf;  // nullptr: no conf.ini
    const char* server;
  } cases[] = {
      {"no conf.ini", nullptr, "127.0.0.1:8001"},
      {"no key", "SCREENSHOT=NO\r\n", "127.0.0.1:8001"},
      {"empty key", "KISS_SERVER=\r\n", "127.0.0.1:8001"},
      {"key", "kiss_server = 192.0.2.7:8100\r\n", "192.0.2.7:8100"},
  };
  const QRegularExpression fileName(QStringLiteral("/live-\\d{8}T\\d{6}Z\\.kss$"));
  for (const auto& c : cases) {
    QTemporaryDir program;
    ASSERT_TRUE(program.isValid());
    if (c.conf != nullptr) {
      QFile file(program.filePath(QStringLiteral("conf.ini")));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.conf);
    }
    MainWindow window(program.path());
    ConnectRequest request = window.LiveDefaults();
    EXPECT_EQ(request.server, QString::fromUtf8(c.server)) << c.name;
    // Nothing loaded yet: the home folder.
    EXPECT_EQ(QFileInfo(request.recordPath).absolutePath(), QDir::homePath()) << c.name;
    EXPECT_TRUE(fileName.match(request.recordPath).hasMatch()) << request.recordPath.toStdString();

    // The folder of the log loaded last, while it exists.
    window.SetCurrentLogPath(PathBytes(program.filePath(QStringLiteral("pass.kss"))));
    request = window.LiveDefaults();
    EXPECT_EQ(QFileInfo(request.recordPath).absolutePath(), QFileInfo(program.path()).absoluteFilePath()) << c.name;
    EXPECT_TRUE(fileName.match(request.recordPath).hasMatch()) << request.recordPath.toStdString();
    window.SetCurrentLogPath(PathBytes(program.filePath(QStringLiteral("gone/pass.kss"))));
    EXPECT_EQ(QFileInfo(window.LiveDefaults().recordPath).absolutePath(), QDir::homePath()) << c.name;
  }
}

// ---- Following a server ------------------------------------------------------------------

TEST_F(LiveTest, ConnectsAndShowsBeaconsAsTheyArrive) {
  Window().SetCurrentLogPath(PathBytes(logs_.filePath(QStringLiteral("earlier.kss"))));
  Load(5);  // an earlier load, replaced by the live records once the first beacon comes
  const QStringList loadedView = ViewTexts();
  EXPECT_FALSE(DisconnectEnabled());
  Connect(server_.Address());
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].server, QStringLiteral("127.0.0.1:8001"));
  EXPECT_EQ(QFileInfo(requests_[0].recordPath).absolutePath(), QFileInfo(logs_.path()).absoluteFilePath());

  // A new set of records, named after the recording, that replaces the loaded ones only
  // with its first beacon.
  EXPECT_EQ(Records().Count(), 5);
  EXPECT_EQ(Window().CurrentLogPath(), PathBytes(RecordingPath(QStringLiteral("live.kss"))));
  EXPECT_EQ(FileListEntries(), QStringList{RecordingPath(QStringLiteral("live.kss"))});
  EXPECT_EQ(ViewTexts(), loadedView);
  EXPECT_EQ(Status(), QStringLiteral("Connecting to %1").arg(server_.Address()));
  ASSERT_TRUE(server_.WaitForClients());
  ASSERT_TRUE(WaitForStatus(Connected(0)));
  EXPECT_TRUE(DisconnectEnabled());

  // The stream starts in the middle of a frame; a beacon comes in two pieces.
  const std::string beacon = BeaconFrame(0xA5);
  server_.Send(beacon.substr(5) + TimeFrame("2016-06-19 08:15:30") + beacon.substr(0, 11));
  QTest::qWait(50);
  EXPECT_EQ(Records().Count(), 5);
  EXPECT_EQ(ViewTexts(), loadedView);
  server_.Send(beacon.substr(11));
  ASSERT_TRUE(WaitForShown(1));
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#1 / 1"));
  EXPECT_TRUE(WaitForStatus(Connected(1)));
  QStringList values;
  for (QLineEdit* box : Controls().ValueBox) values << box->text();
  EXPECT_EQ(values, (QStringList{QStringLiteral("0xA5"), QStringLiteral("7.62"), QStringLiteral("900.00"),
                                 QStringLiteral("800.00"), QStringLiteral("1100.00"), QStringLiteral("1800.00"),
                                 QStringLiteral("-5"), QStringLiteral("20"), QStringLiteral("-128")}));
  EXPECT_EQ(Window().Chart().RowCount(), 1);
  EXPECT_FALSE(Controls().FrameLog->Text().isEmpty());

  server_.Send(Beacons(2, 0x10));
  ASSERT_TRUE(WaitForShown(3));
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#3 / 3"));
  EXPECT_EQ(Flags(), QStringLiteral("0x11"));
  EXPECT_EQ(Window().Chart().RowCount(), 3);
  EXPECT_TRUE(WaitForStatus(Connected(3)));
}

TEST_F(LiveTest, FollowsTheNewestRecordOnlyWhileTheSelectorStandsAtTheLast) {
  Controls().ChannelSelector[3]->click();  // a connection starts on channel 1, as a load does
  ConnectAndWait();
  EXPECT_EQ(Window().SelectedChannel(), 1);
  Controls().ChannelSelector[4]->click();
  server_.Send(Beacons(3, 1));
  ASSERT_TRUE(WaitForShown(3));
  EXPECT_EQ(Controls().RecordSelector->value(), 3);
  EXPECT_EQ(Flags(), QStringLiteral("0x3"));
  EXPECT_EQ(Window().SelectedChannel(), 4) << "the user's channel stays";
  EXPECT_EQ(Window().Chart().RowCount(), 3);

  // The user goes back to record 2: it stays shown while more arrive.
  Controls().RecordSelector->setValue(2);
  EXPECT_EQ(Flags(), QStringLiteral("0x2"));
  server_.Send(Beacons(2, 4));
  ASSERT_TRUE(WaitForShown(5));
  EXPECT_EQ(Controls().RecordSelector->value(), 2);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#2 / 5"));
  EXPECT_EQ(Flags(), QStringLiteral("0x2"));
  EXPECT_EQ(Window().Chart().RowCount(), 5);

  // Back at the last record, the view follows again.
  Controls().RecordSelector->setValue(5);
  server_.Send(Beacons(1, 6));
  ASSERT_TRUE(WaitForShown(6));
  EXPECT_EQ(Controls().RecordSelector->value(), 6);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#6 / 6"));
  EXPECT_EQ(Flags(), QStringLiteral("0x6"));
}

TEST(LiveRetryTest, WaitsDoubleUpToHalfAMinute) {
  std::vector<int> waits{LiveConnection::kFirstRetrySeconds};
  while (waits.size() < 8) waits.push_back(LiveConnection::NextWait(waits.back()));
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30}));
}

TEST_F(LiveTest, RefusedConnectionIsTriedAgainUntilTheServerAppears) {
  const quint16 port = server_.serverPort();
  server_.close();  // nobody listens there now
  const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
  Connect(address);
  ASSERT_TRUE(WaitForStatus(QStringLiteral("Cannot connect to %1: Connection refused; trying again in 1 s").arg(address)));
  EXPECT_TRUE(DisconnectEnabled());
  // The next wait is twice as long.
  ASSERT_TRUE(WaitForStatus(QStringLiteral("Cannot connect to %1: Connection refused; trying again in 2 s").arg(address)));

  ASSERT_TRUE(server_.Start(port));
  ASSERT_TRUE(server_.WaitForClients());
  ASSERT_TRUE(WaitForStatus(Connected(0)));
  server_.Send(Beacons(2));
  EXPECT_TRUE(WaitForShown(2));
}

// A server that takes each connection and closes it at once, first writing `greeting`.
class ClosingServer : public QTcpServer {
 public:
  std::string greeting;
  int accepted = 0;

 protected:
  void incomingConnection(qintptr fd) override {
    const int socket = static_cast<int>(fd);
    if (!greeting.empty()) static_cast<void>(::send(socket, greeting.data(), greeting.size(), MSG_NOSIGNAL));
    ::close(socket);
    ++accepted;
  }
};

TEST_F(LiveTest, AServerThatClosesAtOnceIsTriedLessAndLessOften) {
  ClosingServer closing;
  ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
  const QString address = QStringLiteral("127.0.0.1:%1").arg(closing.serverPort());
  const auto lost = [&](int seconds) {
    return QStringLiteral("Connection to %1 lost; trying again in %2 s").arg(address).arg(seconds);
  };
  Connect(address);
  // Accepted, but nothing came: the waits grow as for a refusing server.
  ASSERT_TRUE(WaitForStatus(lost(1)));
  ASSERT_TRUE(WaitForStatus(lost(2)));
  EXPECT_EQ(Window().Live().RetrySeconds(), 2);

  // A connection that delivered a frame worked: the waits start again.
  closing.greeting = Beacons(1);
  ASSERT_TRUE(WaitForShown(1));
  ASSERT_TRUE(WaitForStatus(lost(1)));
  closing.greeting.clear();
  ASSERT_TRUE(WaitForStatus(lost(2)));
  EXPECT_EQ(closing.accepted, 4);
  Trigger("MnuDisconnect");
}

TEST_F(LiveTest, LostConnectionIsTriedAgainAndRecordsAndRecordingCarryOn) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "the server resets" : "the server closes");
    ConnectAndWait();
    const std::string first = TimeFrame("2016-06-19 08:15:30") + Beacons(2);
    server_.Send(first);
    ASSERT_TRUE(WaitForShown(2));
    // A frame cut off by the close is no beacon.
    server_.Send(BeaconFrame(9).substr(0, 10));
    QTest::qWait(20);
    server_.CloseClient(reset);
    ASSERT_TRUE(WaitForStatus(QStringLiteral("Connection to %1 lost; trying again in 1 s").arg(server_.Address())));
    EXPECT_EQ(Records().Count(), 2);

    // The server is still there: the connection comes back and the records go on.
    ASSERT_TRUE(server_.WaitForClients(1));
    ASSERT_TRUE(WaitForStatus(Connected(2)));
    server_.Send(Beacons(1, 3));
    ASSERT_TRUE(WaitForShown(3));
    EXPECT_EQ(Flags(), QStringLiteral("0x3"));
    EXPECT_TRUE(WaitForStatus(Connected(3)));

    Trigger("MnuDisconnect");
    EXPECT_EQ(Status(), QStringLiteral("Disconnected from %1").arg(server_.Address()));
    EXPECT_EQ(server_.ClientEnd(), "closed");
    // Both connections went into the one recording.
    const std::string recorded = ReadAll(RecordingPath(QStringLiteral("live.kss")));
    EXPECT_TRUE(Recorded(recorded, 3));
    server_.CloseClient();
  }
}

TEST_F(LiveTest, DisconnectClosesNormallyAndKeepsWhatArrived) {
  ConnectAndWait();
  server_.Send(Beacons(4));
  ASSERT_TRUE(WaitForShown(4));
  Trigger("MnuDisconnect");
  EXPECT_EQ(Status(), QStringLiteral("Disconnected from %1").arg(server_.Address()));
  EXPECT_EQ(server_.ClientEnd(), "closed");
  EXPECT_FALSE(DisconnectEnabled());
  EXPECT_EQ(Records().Count(), 4);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#4 / 4"));
  // Nothing is tried again.
  QTest::qWait(1300);
  EXPECT_EQ(server_.Clients(), 1);
  EXPECT_EQ(Status(), QStringLiteral("Disconnected from %1").arg(server_.Address()));
}

TEST_F(LiveTest, OpenWhileConnectedDisconnectsFirst) {
  const QString log = WriteLog(QStringLiteral("pass.kss"), KissLog(7));
  for (LogKind kind : {LogKind::Kiss, LogKind::Text}) {
    SCOPED_TRACE(::testing::PrintToString(kind));
    ConnectAndWait();
    server_.Send(Beacons(2));
    ASSERT_TRUE(WaitForShown(2));
    if (kind == LogKind::Kiss) {
      OpenKiss({log});
    } else {
      Choose({WriteLog(QStringLiteral("pass.txt"), TextLog(3))});
      Window().MenuFileOpen_Click();
      Window().WaitForLoad();
    }
    EXPECT_FALSE(Window().Live().Active());
    EXPECT_EQ(server_.ClientEnd(), "closed");
    EXPECT_EQ(Records().Count(), kind == LogKind::Kiss ? 7 : 3);
    EXPECT_FALSE(DisconnectEnabled());
    server_.CloseClient();
  }
}

TEST_F(LiveTest, ExitAndClosingTheWindowDisconnectAndKeepTheRecording) {
  ConnectAndWait();
  server_.Send(TimeFrame("2016-06-19 08:15:30") + Beacons(3));
  ASSERT_TRUE(WaitForShown(3));
  Window().MenuFileExit_Click();
  EXPECT_FALSE(Window().Live().Active());
  EXPECT_EQ(server_.ClientEnd(), "closed");
  EXPECT_TRUE(Recorded(ReadAll(RecordingPath(QStringLiteral("live.kss"))), 3));
  server_.CloseClient();

  // The window goes while connected, as when the program ends.
  Connect(server_.Address(), QStringLiteral("second.kss"));
  ASSERT_TRUE(server_.WaitForClients());
  ASSERT_TRUE(WaitForStatus(Connected(0)));
  server_.Send(Beacons(2));
  ASSERT_TRUE(WaitForShown(2));
  window_.reset();
  EXPECT_EQ(server_.ClientEnd(), "closed");
  EXPECT_TRUE(Recorded(ReadAll(RecordingPath(QStringLiteral("second.kss"))), 2));
}

TEST_F(LiveTest, ExportsWhileConnectedAndTheRecordingReopensToTheSameRecords) {
  ConnectAndWait();
  // Time frames and beacons in awkward pieces.
  const std::string stream = TimeFrame("2016-06-19 08:15:30") + Beacons(3, 0x40) + TimeFrame("2016-06-19 08:16:00") +
                             BeaconFrame(0xC0) + BeaconFrame(0xDB);
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    server_.Send(stream.substr(at, 7));
    QTest::qWait(1);
  }
  ASSERT_TRUE(WaitForShown(5));
  Window().WriteCSVFile_Click();
  const QString csv = logs_.filePath(QStringLiteral("live.csv"));
  EXPECT_EQ(Status(), csv + QStringLiteral(" has been written"));
  const std::string live = ReadAll(csv);
  EXPECT_EQ(std::count(live.begin(), live.end(), '\n'), 6) << live;  // a heading and the records
  EXPECT_TRUE(Window().Live().Active()) << "an export leaves the connection alone";
  const std::string shown = RecordsText();

  Trigger("MnuDisconnect");
  OpenKiss({RecordingPath(QStringLiteral("live.kss"))});
  EXPECT_EQ(RecordsText(), shown);
  Window().WriteCSVFile_Click();
  EXPECT_EQ(ReadAll(csv), live);
}

TEST_F(LiveTest, WithoutRecordingOrWhenItFailsReceptionGoesOn) {
  // No recording: nothing to name the exports after.
  Connect(server_.Address(), QString());
  ASSERT_TRUE(server_.WaitForClients());
  ASSERT_TRUE(WaitForStatus(Connected(0)));
  EXPECT_TRUE(Window().CurrentLogPath().empty());
  server_.Send(Beacons(1));
  ASSERT_TRUE(WaitForShown(1));
  Window().WriteCSVFile_Click();
  EXPECT_EQ(Status(), QStringLiteral("no input file"));

  // A recording that cannot be written is said; the beacons still come.
  const QString unwritable = logs_.filePath(QStringLiteral("gone/live.kss"));
  answer_ = {true, ParseServerAddress(server_.Address()), unwritable};
  Trigger("MnuConnectKISSServer");
  ASSERT_TRUE(server_.WaitForClients(2));
  const QString problem = QStringLiteral("; cannot record to %1: No such file or directory").arg(unwritable);
  ASSERT_TRUE(WaitForStatus(Connected(0) + problem));
  server_.Send(Beacons(2));
  ASSERT_TRUE(WaitForShown(2));
  EXPECT_TRUE(WaitForStatus(Connected(2) + problem));

  // A recording that fails while it is written (a full disk): the same.
  const QString full = QStringLiteral("/dev/full");
  if (!QFileInfo::exists(full)) GTEST_SKIP() << "no /dev/full";
  answer_ = {true, ParseServerAddress(server_.Address()), full};
  Trigger("MnuConnectKISSServer");
  ASSERT_TRUE(server_.WaitForClients(3));
  ASSERT_TRUE(WaitForStatus(Connected(0)));
  server_.Send(Beacons(3));
  ASSERT_TRUE(WaitForShown(3));
  EXPECT_TRUE(WaitForStatus(Connected(3) + QStringLiteral("; cannot record to /dev/full: No space left on device")));
  Trigger("MnuDisconnect");
  EXPECT_TRUE(Status().startsWith(QStringLiteral("Disconnected from %1; cannot record").arg(server_.Address())))
      << Status().toStdString();
}

TEST_F(LiveTest, AFloodIsShownInAFewGatheredRefreshes) {
  ConnectAndWait();
  int refreshes = 0;
  QObject::connect(Controls().RecordCounter, &QLineEdit::textChanged, [&] { ++refreshes; });
  int feeds = 0;
  QObject::connect(&Window().Live(), &LiveConnection::Fed, [&] { ++feeds; });

  constexpr int kBatches = 40;
  constexpr int kPerBatch = 100;
  QElapsedTimer clock;
  clock.start();
  for (int b = 0; b < kBatches; ++b) {
    server_.Send(Beacons(kPerBatch, static_cast<std::uint8_t>(b)));
    QTest::qWait(5);
  }
  ASSERT_TRUE(WaitForShown(kBatches * kPerBatch));
  const qint64 elapsed = clock.elapsed();
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#4000 / 4000"));
  EXPECT_TRUE(WaitForStatus(Connected(kBatches * kPerBatch)));
  // At most one refresh per 100 ms, however many pieces came in.
  EXPECT_LE(refreshes, elapsed / 100 + 2) << elapsed << " ms";
  EXPECT_GE(feeds, kBatches / 2);
  EXPECT_LT(refreshes, feeds);
}

TEST_F(LiveTest, AnInvalidServerFromTheDialogIsSaidAndNothingStarts) {
  FillRecords(3);
  answer_ = {true, ParseServerAddress(QStringLiteral("localhost")), QString()};
  Trigger("MnuConnectKISSServer");
  EXPECT_TRUE(Status().startsWith(QStringLiteral("The port is missing"))) << Status().toStdString();
  EXPECT_FALSE(Window().Live().Active());
  EXPECT_EQ(Records().Count(), 3);
  answer_ = {};  // cancelled
  Trigger("MnuConnectKISSServer");
  EXPECT_FALSE(Window().Live().Active());
  EXPECT_EQ(Records().Count(), 3);
}

// A server that has just sent a burst the window has not read sees the window end the
// connection normally, never a reset, whichever command ends it: the window stops
// reading, ends its sending side and drains what still comes before closing.
TEST_F(LiveTest, EndingWithUnreadBytesClosesNormallyNeverResets) {
  const QString log = WriteLog(QStringLiteral("pass.kss"), KissLog(2));
  const std::vector<std::pair<const char*, std::function<void()>>> commands = {
      {"Disconnect", [&] { Trigger("MnuDisconnect"); }},
      {"Open", [&] { OpenKiss({log}); }},
      {"Exit", [&] { Window().MenuFileExit_Click(); }},
      {"the window going", [&] { window_.reset(); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    ConnectAndWait();
    const int fd = server_.NewestClient();
    std::string end = "open";
    std::thread burst([fd, &end] {
      const int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      const std::string bytes(2 << 20, 'x');  // no frame, so only the bytes count
      std::string_view rest(bytes);
      while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) {
          end = std::string("send: ") + std::strerror(errno);
          return;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      char byte = 0;
      const ssize_t n = ::recv(fd, &byte, 1, 0);
      end = n == 0 ? "closed" : n < 0 ? std::strerror(errno) : "a byte came";
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Live().BytesFed() > 0; }, 5000));
    command();
    burst.join();
    EXPECT_EQ(end, "closed");
    if (!window_) break;
    EXPECT_FALSE(Window().Live().Active());
    server_.CloseClient();
  }
}

// A connection that fails leaves the loaded records, and the view of them, as they were.
TEST_F(LiveTest, AFailedConnectKeepsTheLoadedRecordsOnShow) {
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog({0x11, 0x22, 0x33}))});
  Controls().RecordSelector->setValue(2);
  const QStringList loaded = ViewTexts();
  ASSERT_FALSE(Controls().SatelliteLabel->text().isEmpty());
  const quint16 port = server_.serverPort();
  server_.close();
  const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
  Connect(address);
  ASSERT_TRUE(WaitForStatus(QStringLiteral("Cannot connect to %1: Connection refused; trying again in 1 s").arg(address)));
  EXPECT_EQ(Records().Count(), 3);
  EXPECT_EQ(ViewTexts(), loaded);
  Trigger("MnuDisconnect");
  EXPECT_EQ(Records().Count(), 3);
  EXPECT_EQ(ViewTexts(), loaded);

  // With no records at all, the view shows none: nothing of the last ones stays.
  OpenKiss({WriteLog(QStringLiteral("none.kss"), KissLog(0))});
  ASSERT_EQ(Records().Count(), 0);
  QStringList empty{QStringLiteral("#1 / 0"), {}, {}, {}, {}};
  for (int i = 0; i < kChannelCount; ++i) empty << QString();
  for (int k = 1; k <= kRailCount; ++k) empty << QStringLiteral("R%1#e0e0e0").arg(k);
  EXPECT_EQ(ViewTexts(), empty);
}

// Past 10000 beacons the oldest record leaves as each new one comes: the newest 10000 are
// shown, charted and counted, and the status says how many left.
TEST_F(LiveTest, APassBeyondTheCapacityKeepsTheNewestRecords) {
  ConnectAndWait();
  server_.Send(Beacons(kRecordCapacity));  // record i has flags i (mod 256)
  ASSERT_TRUE(WaitForShown(kRecordCapacity));
  // A user looking at an earlier record keeps it while older ones leave.
  Controls().RecordSelector->setValue(5000);
  ASSERT_EQ(Flags(), QStringLiteral("0x88"));
  server_.Send(Beacons(50, static_cast<std::uint8_t>(kRecordCapacity + 1)));
  ASSERT_TRUE(WaitForStatus(Connected(kRecordCapacity + 50) +
                            QStringLiteral(" (50 oldest records left to keep the newest 10000)")));
  EXPECT_EQ(Records().Count(), kRecordCapacity);
  EXPECT_EQ(Records().RolledOff(), 50);
  EXPECT_EQ(Records()[1].Values[0], 51);
  EXPECT_EQ(Records()[kRecordCapacity].Values[0], (kRecordCapacity + 50) % 256);
  EXPECT_EQ(Controls().RecordSelector->value(), 4950);
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#4950 / 10000"));
  EXPECT_EQ(Flags(), QStringLiteral("0x88"));

  // Back at the newest, the view follows it as the records roll on.
  Controls().RecordSelector->setValue(kRecordCapacity);
  server_.Send(Beacons(3, 0x40));
  ASSERT_TRUE(WaitForStatus(Connected(kRecordCapacity + 53) +
                            QStringLiteral(" (53 oldest records left to keep the newest 10000)")));
  EXPECT_EQ(Controls().RecordCounter->text(), QStringLiteral("#10000 / 10000"));
  EXPECT_EQ(Flags(), QStringLiteral("0x42"));
  EXPECT_EQ(Window().Chart().RowCount(), kRecordCapacity);

  // The exports hold the newest records.
  Window().WriteCSVFile_Click();
  const std::string csv = ReadAll(logs_.filePath(QStringLiteral("live.csv")));
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), kRecordCapacity + 1);
  Trigger("MnuDisconnect");

  // A load afterwards keeps the first records again.
  OpenKiss({WriteLog(QStringLiteral("pass.kss"), KissLog(2))});
  EXPECT_EQ(Records().Count(), 2);
  EXPECT_EQ(Records().RolledOff(), 0);
  EXPECT_EQ(Records().Keeps(), RecordStore::Keep::First);
}

// What a command says in the status line stays there kMessageHoldMs while beacons keep
// coming; the live count comes back after it. The test shortens the hold.
TEST_F(LiveTest, ACommandsMessageOutlastsTheLiveStatusForAWhile) {
  static_assert(LiveView::kMessageHoldMs == 4000);
  auto* liveView = Window().findChild<LiveView*>(QStringLiteral("LiveView"));
  ASSERT_NE(liveView, nullptr);
  constexpr int kHoldMs = 600;
  liveView->SetMessageHoldMs(kHoldMs);
  ConnectAndWait();
  server_.Send(Beacons(1));
  ASSERT_TRUE(WaitForStatus(Connected(1)));

  Window().WriteCSVFile_Click();
  const QString written = logs_.filePath(QStringLiteral("live.csv")) + QStringLiteral(" has been written");
  ASSERT_EQ(Status(), written);
  QElapsedTimer clock;
  clock.start();
  int sent = 1;
  while (clock.elapsed() < kHoldMs - 200) {
    server_.Send(Beacons(1, static_cast<std::uint8_t>(++sent)));
    QTest::qWait(20);
    ASSERT_EQ(Status(), written) << "after " << clock.elapsed() << " ms";
  }
  EXPECT_TRUE(WaitForStatus(Connected(sent), kHoldMs + 1000));
  EXPECT_GE(clock.elapsed(), kHoldMs - 50);
  EXPECT_TRUE(WaitForShown(sent));
}

}  // namespace
}  // namespace bt::test
