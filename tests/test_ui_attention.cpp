// What the window tells beside the live view: the last beacon's age in the status row, and
// desktop notifications of beacons turning red, sent over a real session bus (a
// dbus-daemon of the test's own, with a stand-in notification service) while a real KISS
// server on 127.0.0.1 sends the beacons.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/kiss_framer.h"
#include "input/live_session.h"
#include "test_ui_command_fixture.h"
#include "ui/connect_dialog.h"
#include "ui/live_attention.h"
#include "ui/live_connection.h"

namespace bt::test {
namespace {

constexpr std::uint8_t kNormal = 0x80;
constexpr std::uint8_t kCritical = 0x00;

// One Notify call as the service received it.
struct Notification {
  QString app;
  QString summary;
  QString body;
};

// Stands in for the desktop's notification service: records each Notify and answers it
// with an id, as a real one does.
class NotificationService : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8) return false;
    const QList<QVariant> args = message.arguments();
    received.push_back({args[0].toString(), args[3].toString(), args[4].toString()});
    connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(received.size()))));
    return true;
  }
  std::vector<Notification> received;
};

// A session bus of the test's own, named in DBUS_SESSION_BUS_ADDRESS while it lives.
class SessionBus {
 public:
  SessionBus() {
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--print-address"),
                                                  QStringLiteral("--nofork"), QStringLiteral("--nopidfile")});
    if (!daemon_.waitForStarted(5000)) return;
    if (!QTest::qWaitFor([&] { return daemon_.canReadLine(); }, 5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
  }
  ~SessionBus() {
    if (serving_) QDBusConnection::disconnectFromBus(kServiceConnection);
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  const QString& Address() const { return address_; }

  // Registers service as org.freedesktop.Notifications on a connection of its own.
  bool Serve(NotificationService& service) {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, kServiceConnection);
    serving_ = true;
    return bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
           bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service);
  }

 private:
  inline static const QString kServiceConnection = QStringLiteral("test-notification-service");
  QProcess daemon_;
  QString address_;
  bool serving_ = false;
};

// Sets an environment variable (or takes it away) until it goes out of scope.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const char* name, std::optional<QString> value)
      : name_(name), was_(qEnvironmentVariableIsSet(name) ? std::optional(qEnvironmentVariable(name)) : std::nullopt) {
    Set(value);
  }
  ~EnvironmentVariable() { Set(was_); }

 private:
  void Set(const std::optional<QString>& value) {
    if (value) {
      qputenv(name_, value->toLocal8Bit());
    } else {
      qunsetenv(name_);
    }
  }
  const char* name_;
  std::optional<QString> was_;
};

// A beacon of VZ4QLP (7.62 V) with the given flags, as a KISS server sends it: after a
// time frame, which gives it its reception time.
std::string BeaconFrame(std::uint8_t flags, const char* time = "2016-06-19 08:15:30") {
  const auto payload = Payload(flags);
  std::string frame(1, '\0');
  frame.append(payload.begin(), payload.end());
  return TimeStampFrame(time) +
         StuffKissFrame({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()});
}

class AttentionTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(server_.listen(QHostAddress::LocalHost));
    attention_ = Window().findChild<LiveAttention*>();
    ASSERT_NE(attention_, nullptr);
    label_ = Window().findChild<QLabel*>(QStringLiteral("LastBeaconLabel"));
    ASSERT_NE(label_, nullptr);
  }

  void ConnectAndWait() {
    Window().ConnectLive(ParseServerAddress(QStringLiteral("127.0.0.1:%1").arg(server_.serverPort())), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.hasPendingConnections(); }, 5000));
    client_ = server_.nextPendingConnection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Live().CurrentPhase() == LiveConnection::Phase::Connected; }, 5000));
  }

  // Sends bytes holding `beacons` beacons and waits until the window has taken them all.
  void Send(const std::string& bytes, int beacons) {
    const std::int64_t want = Window().Live().Beacons() + beacons;
    client_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    client_->flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Live().Beacons() == want; }, 5000))
        << Window().Live().Beacons() << " beacons, want " << want;
  }

  QTcpServer server_;
  QTcpSocket* client_ = nullptr;
  LiveAttention* attention_ = nullptr;
  QLabel* label_ = nullptr;
};

TEST_F(AttentionTest, ARedBeaconAfterAGreenOneIsNotifiedOnceWithTheSatelliteAndWhat) {
  SessionBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  const EnvironmentVariable announced("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  NotificationService service;
  ASSERT_TRUE(bus.Serve(service));
  const auto notified = [&](std::size_t count) {
    return QTest::qWaitFor([&] { return service.received.size() >= count; }, 5000);
  };

  ConnectAndWait();
  Send(BeaconFrame(kNormal), 1);
  Send(BeaconFrame(kCritical), 1);
  ASSERT_TRUE(notified(1));
  EXPECT_EQ(service.received[0].summary.toStdString(), std::string("VZ4QLP (VALMORA-5): red"));
  EXPECT_EQ(service.received[0].body.toStdString(), std::string("CRITICAL mode\nreceived 2016-06-19 08:15:30"));
  EXPECT_FALSE(service.received[0].app.isEmpty());

  // Still red: nothing. Green, then red again: the next one. Calls arrive in order, so
  // had the second red beacon been told, it would be the second call.
  Send(BeaconFrame(kCritical), 1);
  Send(BeaconFrame(kNormal) + BeaconFrame(kCritical), 2);
  ASSERT_TRUE(notified(2));
  EXPECT_EQ(service.received[1].body.toStdString(), std::string("CRITICAL mode\nreceived 2016-06-19 08:15:30"));

  // The window's limits: a voltage beyond the red one is news in a NORMAL MODE beacon.
  attention_->SetLimits(ParseLimits("Battery Voltage = , , 7.0, 7.5").limits);
  Send(BeaconFrame(kNormal), 1);
  ASSERT_TRUE(notified(3));
  EXPECT_EQ(service.received[2].body.toStdString(),
            "Battery Voltage 7.62 V above the red limit 7.5\nreceived 2016-06-19 08:15:30");
  Send(BeaconFrame(kNormal), 1);

  // A new connection starts over: its first red beacon is news.
  Window().DisconnectLive();
  ConnectAndWait();
  Send(BeaconFrame(kCritical), 1);
  ASSERT_TRUE(notified(4));
  EXPECT_EQ(service.received[3].body.section(QLatin1Char('\n'), 0, 0).toStdString(),
            "CRITICAL mode; Battery Voltage 7.62 V above the red limit 7.5")
      << "not the beacon before, still red";
  const QString connected = QStringLiteral("Connected to 127.0.0.1:%1: 1 beacon").arg(server_.serverPort());
  EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == connected; }, 5000))
      << Status().toStdString() << ": the status line keeps its texts";
}

TEST_F(AttentionTest, WithoutABusOrAServiceNothingBreaks) {
  SessionBus serviceless;  // a bus where no notification service runs
  ASSERT_FALSE(serviceless.Address().isEmpty()) << "dbus-daemon did not start";
  QTemporaryDir runtime;  // holds no "bus"
  struct Case {
    const char* name;
    std::optional<QString> address;
  };
  const Case cases[] = {
      {"the announced bus is not there", QStringLiteral("unix:path=%1/gone").arg(runtime.path())},
      {"no bus announced", std::nullopt},
      {"no notification service on the bus", serviceless.Address()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvironmentVariable announced("DBUS_SESSION_BUS_ADDRESS", c.address);
    const EnvironmentVariable runtimeFolder("XDG_RUNTIME_DIR", runtime.path());
    ConnectAndWait();
    QElapsedTimer taken;
    taken.start();
    Send(BeaconFrame(kNormal) + BeaconFrame(kCritical), 2);
    Send(BeaconFrame(kNormal) + BeaconFrame(kCritical), 2);
    EXPECT_LT(taken.elapsed(), 2000) << "the window waited for the bus";
    // The records of the case before stay on show until this connection's refresh.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          return Controls().RecordCounter->text() == QStringLiteral("#4 / 4") &&
                 Controls().ValueBox[0]->text() == QStringLiteral("0x0");
        },
        5000))
        << Controls().RecordCounter->text().toStdString() << " " << Controls().ValueBox[0]->text().toStdString();
    EXPECT_TRUE(messages_.empty()) << "no message box";
    Window().DisconnectLive();
  }
}

TEST_F(AttentionTest, NotificationsCanBeTurnedOffInConfIni) {
  SessionBus bus;
  ASSERT_FALSE(bus.Address().isEmpty()) << "dbus-daemon did not start";
  const EnvironmentVariable announced("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  NotificationService service;
  ASSERT_TRUE(bus.Serve(service));
  QFile conf(QDir(folder_.path()).filePath(QStringLiteral("conf.ini")));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("NOTIFICATIONS = NO\r\n");
  conf.close();
  Window().ReadSettings(folder_.path());
  EXPECT_FALSE(attention_->NotificationsEnabled());

  ConnectAndWait();
  Send(BeaconFrame(kNormal) + BeaconFrame(kCritical), 2);
  QTest::qWait(300);  // a call, had one been made, would have come by now
  EXPECT_TRUE(service.received.empty());
}

TEST_F(AttentionTest, TheStatusRowTellsHowLongAgoTheLastBeaconCameWhileConnected) {
  qint64 now = 5'000'000;
  attention_->SetClock([&] { return now; });
  EXPECT_TRUE(label_->isHidden()) << "not connected";

  ConnectAndWait();
  EXPECT_FALSE(label_->isHidden());
  EXPECT_EQ(label_->text().toStdString(), std::string("no beacon yet"));
  now += 30'000;
  attention_->ShowAge();
  EXPECT_EQ(label_->text().toStdString(), std::string("no beacon yet"));

  Send(BeaconFrame(kNormal), 1);
  EXPECT_EQ(label_->text().toStdString(), std::string("last beacon 0 s ago")) << "shown as it comes";
  struct Step {
    qint64 later;  // ms since the beacon
    const char* text;
  };
  const qint64 beaconAt = now;
  const Step steps[] = {{999, "last beacon 0 s ago"},
                        {12'400, "last beacon 12 s ago"},
                        {185'000, "last beacon 3 min 5 s ago"},
                        {2 * 3'600'000 + 5 * 60'000 + 59'000, "last beacon 2 h 5 min ago"}};
  for (const Step& step : steps) {
    now = beaconAt + step.later;
    attention_->ShowAge();
    EXPECT_EQ(label_->text().toStdString(), step.text) << step.later;
  }

  EXPECT_LE(label_->fontMetrics().horizontalAdvance(QStringLiteral("last beacon 59 min 59 s ago")), label_->width())
      << "the longest text of the first hour fits";

  // The window's own tick shows it without being asked.
  now = beaconAt + 42'000;
  EXPECT_TRUE(QTest::qWaitFor([&] { return label_->text() == QStringLiteral("last beacon 42 s ago"); },
                              LiveAttention::kTickMs + 500));

  Send(BeaconFrame(kNormal), 1);
  EXPECT_EQ(label_->text().toStdString(), std::string("last beacon 0 s ago"));

  // Lost: the age stays while waiting to try again, and on with the same session.
  client_->abort();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Live().CurrentPhase() == LiveConnection::Phase::Waiting; }, 5000));
  EXPECT_FALSE(label_->isHidden());
  attention_->ShowAge();
  EXPECT_EQ(label_->text().toStdString(), std::string("last beacon 0 s ago"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.hasPendingConnections(); }, 5000));
  client_ = server_.nextPendingConnection();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Window().Live().CurrentPhase() == LiveConnection::Phase::Connected; }, 5000));
  now += 7'000;
  EXPECT_FALSE(label_->isHidden());
  attention_->ShowAge();
  EXPECT_EQ(label_->text().toStdString(), std::string("last beacon 7 s ago"));

  // After Disconnect too, and it says so.
  Window().DisconnectLive();
  EXPECT_FALSE(label_->isHidden());
  now += 180'000;
  attention_->ShowAge();
  EXPECT_EQ(label_->text().toStdString(), std::string("last beacon 3 min 7 s ago, disconnected"));
  ConnectAndWait();
  EXPECT_EQ(label_->text().toStdString(), std::string("no beacon yet")) << "a new connection starts over";
}

// The age turns amber once no beacon came for twice the satellite's interval (here 30 s).
TEST_F(AttentionTest, TheAgeTurnsAmberAfterTwiceTheBeaconInterval) {
  qint64 now = 1'000'000;
  attention_->SetClock([&] { return now; });
  ConnectAndWait();
  Send(BeaconFrame(kNormal, "2016-06-19 08:15:00") + BeaconFrame(kNormal, "2016-06-19 08:15:30") +
           BeaconFrame(kNormal, "2016-06-19 08:16:00"),
       3);
  ASSERT_EQ(attention_->BeaconInterval(), std::optional<double>(30.0));
  now += 60'000;
  attention_->ShowAge();
  EXPECT_FALSE(attention_->Late()) << "twice the interval is not yet late";
  now += 1'000;
  attention_->ShowAge();
  EXPECT_TRUE(attention_->Late());
  EXPECT_EQ(label_->palette().color(QPalette::Window), QColor(255, 191, 0));
  Send(BeaconFrame(kNormal, "2016-06-19 08:16:30"), 1);
  EXPECT_FALSE(attention_->Late());
}

}  // namespace
}  // namespace bt::test
