// ui-screenshot: renders the real main window, filled from a KISS log or from generated
// records, into a PNG file, so the look can be checked without a desktop.
//
//   ui-screenshot OUTPUT.png [RECORDS | LOG.kss] [line] [zoom] [flat] [dark | light]
//   ui-screenshot OUTPUT.png about [dark | light]
//   ui-screenshot OUTPUT.png live [LOG.kss] [dark | light]
//   ui-screenshot OUTPUT.png screen [maximized] [trends] [events]
//   ui-screenshot OUTPUT.png [LOG.kss] orbit
//
// Without a second argument the first KISS log of the samples folder is used, or 60
// generated records when there is none. "line" shows the line chart instead of bars;
// "zoom" turns the mouse wheel over the chart's middle four notches, as the user zooms.
// "flat" gives every generated record the same values, to check the tops of dense bars.
// "about" renders the about window instead, as the Info command opens it. "live" shows
// the window connected to a KISS server of this tool on 127.0.0.1 that sends the log.
// "dark" and "light" give the application a dark or a light desktop theme's palette,
// whatever the desktop's own, to check that the window reads under both; "light" also
// makes the picture the same on every machine. "orbit" also writes OUTPUT-trends.png
// (Trends with the Elevation panel and the shadow bands) and OUTPUT-upcoming.png
// (Upcoming Passes as of an hour before the first record), for which conf.ini beside the
// tool names the elements and the station.

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWheelEvent>
#include <cmath>
#include <qcustomplot.h>
#include <cstdio>

#include "input/kiss_reader.h"
#include "ui/live_connection.h"
#include "ui/desktop_palettes.h"
#include "ui/limit_events_window.h"
#include "ui/main_window.h"
#include "ui/orbit_commands.h"
#include "ui/trends_window.h"
#include <QTableWidget>
#include "core/date_time.h"
#include "ui/ui_support.h"

namespace {

constexpr int kDefaultRecords = 60;

// A plausible pass of beacons: slowly varying power and temperatures, both satellites.
void GenerateRecords(bt::RecordStore& store, int count, bool flat) {
  const QDateTime start(QDate(2016, 6, 19), QTime(8, 0, 0));
  store.Clear();
  for (int i = 1; i <= count && i <= bt::kRecordCapacity; ++i) {
    const double t = i * 0.05;
    bt::TelemetryRecord r;
    r.RxTime = start.addSecs(i * 30).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    r.Callsign = (i / 25) % 3 == 2 ? "VZ8HRW" : "VZ4QLP";
    r.ObcTime = std::to_string(4123456 + i * 30);
    const double sun = std::max(0.0, std::sin(t));
    r.Values = {i % 17 == 0 ? 0x45 : 0x85 + (i % 3) * 8.0,
                std::round((7.6 + 0.4 * sun + 0.05 * std::sin(t * 7)) * 100) / 100,
                std::round(420 * sun * 100) / 100,
                std::round((180 + 25 * std::sin(t * 3)) * 100) / 100,
                std::round((45 + 8 * std::cos(t * 5)) * 100) / 100,
                std::round((75 + 10 * std::sin(t * 2)) * 100) / 100,
                std::round(15 + 8 * sun),
                std::round(10 + 6 * sun),
                std::round(12 + 4 * std::sin(t - 0.5))};
    if (flat) r.Values = {0x85, 7.6, 210, 180, 45, 75, 15, 10, 12};
    store.Append(r);
  }
}

QString FirstSampleLog() {
  const QStringList samples = QDir(QStringLiteral(BT_SAMPLES_DIR)).entryList({QStringLiteral("*.kss")}, QDir::Files, QDir::Name);
  return samples.isEmpty() ? QString() : QStringLiteral(BT_SAMPLES_DIR) + QLatin1Char('/') + samples.first();
}

// The window following a server that sends the log's bytes, grabbed while connected.
int LiveScreenshot(bt::MainWindow& window, const QString& log, const QString& output, QTextStream& out) {
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) {
    out << "cannot open " << log << "\n";
    return 1;
  }
  const QByteArray bytes = file.readAll();
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    out << "cannot listen on 127.0.0.1\n";
    return 1;
  }
  QObject::connect(&server, &QTcpServer::newConnection, [&] { server.nextPendingConnection()->write(bytes); });
  QTemporaryDir folder;
  window.show();
  bt::ServerAddress address;
  address.host = QStringLiteral("127.0.0.1");
  address.port = server.serverPort();
  window.ConnectLive(address, folder.filePath(QStringLiteral("live-20160619-081500.kss")));
  QElapsedTimer timer;
  timer.start();
  while (window.Live().BytesFed() < bytes.size() && timer.elapsed() < 10000) QApplication::processEvents();
  while (timer.elapsed() < 500 || (timer.elapsed() < 10500 && window.Live().BytesFed() < bytes.size())) QApplication::processEvents();
  if (!window.grab().save(output)) {
    out << "cannot write " << output << "\n";
    return 1;
  }
  out << window.Records().Count() << " records live from " << log << "; wrote " << output << "\n";
  window.DisconnectLive();
  return 0;
}

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The whole screen of a real display (run under Xvfb) with the window on it, filled from
// log as a load does, maximized or at its own size (fitted to a small screen), with the
// Trends window zoomed and its read-out shown, or the Limit Events window, on top.
// limits.ini with the example's battery limits lies in the program folder it uses.
int ScreenScreenshot(const QStringList& words, const QString& output, QTextStream& out) {
  QTemporaryDir program;
  QFile limits(program.filePath(QStringLiteral("limits.ini")));
  if (!limits.open(QIODevice::WriteOnly)) return 1;
  limits.write("Battery Voltage = 7.2, 7.5, 8.0, 8.2\n");
  limits.close();
  bt::MainWindow window(program.path());
  const QString log = FirstSampleLog();
  window.OpenLogPaths(bt::LogKind::Kiss, {log});
  window.WaitForLoad();
  if (words.contains(QStringLiteral("maximized"))) {
    window.showMaximized();
  } else {
    window.show();
  }
  Wait(500);
  // Without a window manager nothing maximizes: the window takes the free area as one would.
  if (words.contains(QStringLiteral("maximized")) && window.screen() != nullptr &&
      window.geometry() != window.screen()->availableGeometry()) {
    window.setGeometry(window.screen()->availableGeometry());
  }
  Wait(300);
  if (words.contains(QStringLiteral("trends"))) {
    window.MnuTrends_Click();
    bt::TrendsWindow* trends = window.Trends();
    trends->setGeometry(40, 60, 1000, 640);
    Wait(300);
    trends->ZoomBy(0.25);
    trends->ShowReadout((trends->VisibleFrom() + trends->VisibleTo()) / 2.0);
  }
  if (words.contains(QStringLiteral("events"))) {
    window.MnuLimitEvents_Click();
    window.LimitEvents()->setGeometry(80, 80, 820, 420);
  }
  Wait(600);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr || !screen->grabWindow(0).save(output)) {
    out << "cannot grab the screen into " << output << "\n";
    return 1;
  }
  const QRect frame = window.frameGeometry();
  out << "screen " << screen->geometry().width() << " x " << screen->geometry().height() << " (scale "
      << window.devicePixelRatio() << "); window " << frame.x() << "," << frame.y() << " " << frame.width() << " x "
      << frame.height() << ", client " << window.ClientArea()->width() << " x " << window.ClientArea()->height()
      << "; wrote " << output << "\n";
  return 0;
}

}  // namespace

// Trends with the Elevation panel and View > Upcoming Passes beside the main window's picture.
bool OrbitScreenshots(bt::MainWindow& window, const QString& output, QTextStream& out) {
  QString base = output;
  if (base.endsWith(QStringLiteral(".png"))) base.chop(4);
  window.MnuTrends_Click();
  bt::TrendsWindow* trends = window.Trends();
  trends->SetChannels({1, 8});
  trends->ElevationBox()->setChecked(true);
  trends->resize(1000, 640);
  QApplication::processEvents();
  // The last pass with the half hours either side, where its shadow intervals lie.
  const int count = window.Records().Count();
  const std::optional<std::int64_t> last = count > 0 ? bt::ReceptionSeconds(window.Records()[count].RxTime.view()) : std::nullopt;
  if (last) {
    for (int p = 0; p < trends->PanelCount(); ++p) {
      trends->Panel(p)->axis(QCPAxis::atBottom)->setRange(static_cast<double>(*last) - 2700.0, static_cast<double>(*last) + 1800.0);
    }
  }
  trends->Plot()->replot();
  const QString trendsPath = base + QStringLiteral("-trends.png");
  if (!trends->grab().save(trendsPath)) return false;
  out << trends->ShadowSpans().size() << " shadow intervals shaded; wrote " << trendsPath << "\n";
  const std::optional<std::int64_t> first =
      window.Records().Count() > 0 ? bt::ReceptionSeconds(window.Records()[1].RxTime.view()) : std::nullopt;
  const qint64 now = (first ? *first : 0) * 1000 - 3600 * 1000;
  window.Orbit()->NowMillis = [now] { return now; };
  window.Orbit()->ShowUpcomingPasses();
  bt::UpcomingPassesWindow* upcoming = window.Orbit()->UpcomingPasses();
  upcoming->Refresh();
  QApplication::processEvents();
  const QString upcomingPath = base + QStringLiteral("-upcoming.png");
  if (!upcoming->grab().save(upcomingPath)) return false;
  out << upcoming->Table()->rowCount() << " upcoming passes; wrote " << upcomingPath << "\n";
  return true;
}

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  bt::PrepareApplication(app);
  QTextStream out(stdout);
  QStringList args = QCoreApplication::arguments();
  bool lineChart = false;
  bool zoom = false;
  bool flat = false;
  bool dark = false;
  bool light = false;
  bool orbitShots = false;
  while (args.size() > 2) {
    const QString word = args.last();
    bool* option = word == QStringLiteral("line")    ? &lineChart
                   : word == QStringLiteral("zoom")  ? &zoom
                   : word == QStringLiteral("flat")  ? &flat
                   : word == QStringLiteral("dark")  ? &dark
                   : word == QStringLiteral("light") ? &light
                   : word == QStringLiteral("orbit") ? &orbitShots
                                                     : nullptr;
    if (option == nullptr) break;
    *option = true;
    args.removeLast();
  }
  if (dark) QApplication::setPalette(bt::DarkDesktopPalette());
  if (light) QApplication::setPalette(QApplication::style()->standardPalette());
  if (args.size() >= 3 && args[2] == QStringLiteral("screen")) return ScreenScreenshot(args.mid(3), args[1], out);
  const bool live = args.size() >= 3 && args[2] == QStringLiteral("live");
  if (args.size() < 2 || args.size() > (live ? 4 : 3)) {
    out << "usage: ui-screenshot OUTPUT.png [RECORDS | LOG.kss] [line] [zoom] [flat] [dark | light]\n"
           "       ui-screenshot OUTPUT.png about [dark | light]\n"
           "       ui-screenshot OUTPUT.png live [LOG.kss] [dark | light]\n";
    return 2;
  }

  bt::MainWindow window;
  if (args.size() >= 3 && args[2] == QStringLiteral("live")) {
    return LiveScreenshot(window, args.size() == 4 ? args[3] : FirstSampleLog(), args[1], out);
  }
  if (args.size() == 3 && args[2] == QStringLiteral("about")) {
    window.show();
    window.MnuInfo_Click();
    QApplication::processEvents();
    QWidget* about = window.AboutWindow();
    if (about == nullptr || !about->grab().save(args[1])) {
      out << "cannot write " << args[1] << "\n";
      return 1;
    }
    out << "about window at " << about->x() << "," << about->y() << ", " << about->width() << " x " << about->height()
        << "; wrote " << args[1] << "\n";
    return 0;
  }
  bt::RecordStore& store = window.Records();
  bt::ReadCarry carry;
  QString source;
  bool isNumber = false;
  const int requested = args.size() == 3 ? args[2].toInt(&isNumber) : 0;
  QString log = args.size() == 3 && !isNumber ? args[2] : QString();
  if (args.size() == 2) log = FirstSampleLog();
  if (!log.isEmpty()) {
    window.SetCurrentLogPath(bt::PathBytes(log));
    if (!bt::ReadKissLog(store, carry, window.CurrentLogPath(), {})) {
      out << "cannot open " << log << "\n";
      return 1;
    }
    source = log;
  } else {
    const int count = isNumber ? requested : kDefaultRecords;
    GenerateRecords(store, count, flat);
    source = QStringLiteral("%1 generated records").arg(count);
  }

  // Refresh as a finished load does.
  bt::MainControls& c = window.Controls();
  c.StatusLine->setText(source);
  window.ShowRecordCounter(c.RecordSelector->value());
  window.SetRecordSelectorMaximum(store.Count());
  QElapsedTimer timer;
  timer.start();
  c.BarChartToggle->setChecked(!lineChart);
  window.Option1_Click(1);
  const qint64 chartMs = timer.elapsed();
  timer.restart();
  window.Chart().Render();
  const qint64 renderMs = timer.elapsed();
  c.ChannelSelector[1]->setChecked(true);
  window.HScroll1_Change();

  window.show();
  QApplication::processEvents();
  if (zoom) {
    QCustomPlot* plot = window.Chart().Plot();
    const QPoint middle = plot->axisRect()->rect().center();
    QWheelEvent wheel(QPointF(middle), QPointF(plot->mapToGlobal(middle)), QPoint(), QPoint(0, 4 * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    QApplication::processEvents();
    out << "zoomed: " << plot->accessibleDescription() << "\n";
  }
  timer.restart();
  const QPixmap picture = window.grab();
  const qint64 grabMs = timer.elapsed();
  if (!picture.save(args[1])) {
    out << "cannot write " << args[1] << "\n";
    return 1;
  }
  if (orbitShots && !OrbitScreenshots(window, args[1], out)) return 1;
  out << store.Count() << " records from " << source << "; selecting and charting channel 1: " << chartMs
      << " ms, of which drawing the chart: " << renderMs << " ms; painting the window: " << grabMs << " ms; wrote "
      << args[1] << "\n";
  return 0;
}
