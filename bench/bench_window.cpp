// The window with 10000 records: how long the operator waits for a whole load, a channel
// switch, a bar/line toggle, a step of the record selector, a wheel step and a drag step
// on the chart and the start-up, each until the window has painted the result, and how
// much memory the loaded window holds. And the window following a KISS server on
// 127.0.0.1 (a thread of this program): how soon a beacon's record is on screen, and
// whether a flood of frames leaves it answering. And the frame log: an unpaced flood of
// tiny frames, short and far past the log's cap, against a 10 ms timer's longest gap and
// the memory it adds; and Escape during a 1 GB KISS load, the worst of several runs.
//
// Each figure is the time from the command to the end of the paint it causes: the command
// runs as the toolkit would run it (a click, the selector's setValue, the menu command with
// its file dialog answered at once), then the pending events are processed until the
// window has painted into its backing store. The figures are CPU time of the one thread
// that does all this, so another program on the machine does not inflate them; the start
// of a whole process is wall time, as there the operator waits for the loader and disk too.
//
//   bench_window [benchmark options]
//   bench_window --first-paint [bare]   (a child run: start, paint once, print, exit)
//
// Qt's offscreen platform is used unless QT_QPA_PLATFORM names another.

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "input/kiss_reader.h"
#include "input/loading.h"
#include "input/read_sink.h"
#include "ui/frame_log_view.h"
#include "ui/live_connection.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace {

using bt::bench::Figure;
using bt::bench::Fixed;
using bt::bench::PrintRow;
using bt::bench::ThreadCpuSeconds;

constexpr int kBeacons = 10000;

constexpr double kLoadTargetMs = 100.0;
constexpr double kFrameTargetMs = 16.0;  // one frame at 60 Hz
constexpr double kStepTargetMs = 2.0;
constexpr double kStartTargetMs = 250.0;
constexpr double kMemoryTargetMb = 80.0;
constexpr double kLiveLatencyTargetMs = 150.0;
constexpr double kLoopGapTargetMs = 100.0;

// Live reception: beacons one by one at irregular gaps, then a flood.
constexpr int kLatencyBeacons = 40;
constexpr int kFloodFramesPerSecond = 5000;
constexpr double kFloodSeconds = 4.0;
constexpr int kLoopTimerMs = 10;

// Child runs of the whole process, each a fresh start of the program.
constexpr int kProcessRuns = 9;

// Counts the paint events of every widget, so a measurement knows when the window has
// painted what a command changed.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

PaintCounter& Paints() {
  static PaintCounter* counter = [] {
    auto* c = new PaintCounter;
    QCoreApplication::instance()->installEventFilter(c);
    return c;
  }();
  return *counter;
}

// Runs the event loop as it runs after a handler returns, until the window has painted
// since the paint count `before` (the chart may have painted itself already, as it
// repaints at once when rebuilt) and nothing is left pending. Returns whether it painted.
bool PaintPending(int before) {
  for (int round = 0; round < 1000 && Paints().paints == before; ++round) {
    QCoreApplication::processEvents();
    if (Paints().paints == before) ::usleep(100);  // a platform may pace its update requests
  }
  QCoreApplication::processEvents();  // whatever is still pending, such as other widgets' updates
  return Paints().paints != before;
}

double MonotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Resident memory in MB (10^6 bytes), as the kernel counts it in kB (1024 bytes).
double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024.0 / 1e6;
  }
  return 0.0;
}

// The generated log of 10000 beacons, each after its reception-time frame, and a folder
// standing in for the program's, without conf.ini.
struct Inputs {
  bt::bench::TempFolder folder;
  QString log;
  QString programFolder;
};

Inputs& TheInputs() {
  // A static object, not a leaked one, so the folder goes away when the program ends.
  static Inputs inputs;
  static const bool ready = [] {
    const auto path = inputs.folder.path / "beacons.kss";
    bt::bench::WriteFile(path, bt::bench::KissLog(kBeacons));
    inputs.log = QString::fromStdString(path.string());
    const auto program = inputs.folder.path / "program";
    std::filesystem::create_directory(program);
    inputs.programFolder = QString::fromStdString(program.string());
    return true;
  }();
  (void)ready;
  return inputs;
}

// A shown, painted main window whose file dialog answers with the generated log.
std::unique_ptr<bt::MainWindow> ShownWindow() {
  auto window = std::make_unique<bt::MainWindow>(TheInputs().programFolder);
  const QString log = TheInputs().log;
  window->ChooseLogFiles = [log](bt::LogKind) { return bt::FileChoice{bt::FileChoice::Outcome::Chosen, {log}}; };
  window->ShowMessage = [](const bt::MessageBoxRequest&) {};
  const int before = Paints().paints;
  window->show();
  PaintPending(before);
  return window;
}

// The same window after a load of the generated log, painted.
std::unique_ptr<bt::MainWindow> LoadedWindow() {
  auto window = ShownWindow();
  const int before = Paints().paints;
  window->MnuOpenKISSFile_Click();
  window->WaitForLoad();
  PaintPending(before);
  if (window->Records().Count() != kBeacons) std::fprintf(stderr, "the load gave %d records\n", window->Records().Count());
  return window;
}

// Times command followed by the paint it causes, in CPU seconds of this thread.
template <typename Command>
double TimeWithPaint(Command&& command) {
  const double start = ThreadCpuSeconds();
  const int before = Paints().paints;
  command();
  PaintPending(before);
  return ThreadCpuSeconds() - start;
}

void Record(benchmark::State& state, const std::string& figure, double seconds) {
  state.SetIterationTime(seconds);
  Figure(figure).seconds.push_back(seconds);
}

// ---- Figures ------------------------------------------------------------------------------

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The whole load in a freshly started window: menu command, dialog answered, read of the
// 10000 beacons, frame log, refresh, chart and record view, until painted. The read runs
// on the loading worker, so this figure is the CPU time of the whole process (both
// threads; the window's thread only waits meanwhile).
void WholeLoad(benchmark::State& state) {
  Figure("load").seconds.clear();
  for (auto _ : state) {
    auto window = ShownWindow();
    const double start = ProcessCpuSeconds();
    const int before = Paints().paints;
    window->MnuOpenKISSFile_Click();
    window->WaitForLoad();
    PaintPending(before);
    Record(state, "load", ProcessCpuSeconds() - start);
    window.reset();
  }
}

// Reading alone, into a fresh shared state without a window: what any load costs at least.
void ReadAlone(benchmark::State& state) {
  Figure("read").seconds.clear();
  const std::string path = bt::PathBytes(TheInputs().log);
  for (auto _ : state) {
    auto shared = std::make_unique<bt::bench::Reading>();
    std::string log;
    const bt::ReadSink sink{[&log](std::string_view line) { log += line; }, {}};
    const double start = ThreadCpuSeconds();
    benchmark::DoNotOptimize(bt::ReadLog(shared->store, shared->carry, bt::LogKind::Kiss, path, sink));
    Record(state, "read", ThreadCpuSeconds() - start);
  }
}

// A click on the next channel's selector, with the chart in bars or as a line. The cost
// depends on the channel's data, so each channel keeps a figure of its own.
std::string SwitchFigure(bool bars, int channel) {
  return std::string(bars ? "switch-bars/" : "switch-line/") + std::to_string(channel);
}

void ChannelSwitch(benchmark::State& state, bool bars) {
  for (int k = 0; k < bt::kChannelCount; ++k) Figure(SwitchFigure(bars, k)).seconds.clear();
  auto window = LoadedWindow();
  bt::MainControls& c = window->Controls();
  if (c.BarChartToggle->isChecked() != bars) {
    const int before = Paints().paints;
    c.BarChartToggle->click();
    PaintPending(before);
  }
  int channel = 1;
  for (auto _ : state) {
    channel = (channel + 1) % bt::kChannelCount;
    QRadioButton* selector = c.ChannelSelector[static_cast<std::size_t>(channel)];
    Record(state, SwitchFigure(bars, channel), TimeWithPaint([&] { selector->click(); }));
  }
}

// A click on the bar/line toggle, into a line and back into bars, on every channel in
// turn (the channel is chosen between the timed clicks); like the switch, each channel
// and direction keeps a figure of its own.
std::string ToggleFigure(bool toBars, int channel) {
  return std::string(toBars ? "toggle-bars/" : "toggle-line/") + std::to_string(channel);
}

void Toggle(benchmark::State& state) {
  for (int k = 0; k < bt::kChannelCount; ++k) {
    Figure(ToggleFigure(true, k)).seconds.clear();
    Figure(ToggleFigure(false, k)).seconds.clear();
  }
  auto window = LoadedWindow();
  bt::MainControls& c = window->Controls();
  QCheckBox* toggle = c.BarChartToggle;
  long clicks = 0;
  for (auto _ : state) {
    const int channel = static_cast<int>((clicks / 2) % bt::kChannelCount);
    if (clicks % 2 == 0) {
      const int before = Paints().paints;
      c.ChannelSelector[static_cast<std::size_t>(channel)]->click();
      PaintPending(before);
    }
    ++clicks;
    const bool toBars = !toggle->isChecked();
    Record(state, ToggleFigure(toBars, channel), TimeWithPaint([&] { toggle->click(); }));
  }
}

// One step of the record selector: the next record shown, the chart left as it is.
void SelectorStep(benchmark::State& state) {
  Figure("step").seconds.clear();
  auto window = LoadedWindow();
  QScrollBar* selector = window->Controls().RecordSelector;
  for (auto _ : state) {
    const int next = selector->value() % kBeacons + 1;
    Record(state, "step", TimeWithPaint([&] { selector->setValue(next); }));
  }
}

// The chart's own point of the wheel: the middle of its plot area.
QPoint ChartMiddle(const QCustomPlot& plot) { return plot.axisRect()->rect().center(); }

void SendWheel(QCustomPlot& plot, QPoint at, int notches) {
  QWheelEvent event(QPointF(at), QPointF(plot.mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&plot, &event);
}

void SendMouse(QCustomPlot& plot, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), QPointF(plot.mapToGlobal(at)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(&plot, &event);
}

// One wheel notch on the chart of 10000 bars, in and out in turn, so that every step is
// between the whole series and four fifths of it: the densest, costliest pictures.
void WheelStep(benchmark::State& state, bool bars) {
  const std::string figure = bars ? "wheel-bars" : "wheel-line";
  Figure(figure).seconds.clear();
  auto window = LoadedWindow();
  if (window->Controls().BarChartToggle->isChecked() != bars) window->Controls().BarChartToggle->click();
  QCustomPlot& plot = *window->Chart().Plot();
  const QPoint at = ChartMiddle(plot);
  int notches = 1;
  for (auto _ : state) {
    Record(state, figure, TimeWithPaint([&] { SendWheel(plot, at, notches); }));
    notches = -notches;
  }
}

// One mouse move of a drag over the chart zoomed to half its rows (still a few rows to a
// pixel), ten pixels to and fro.
void DragStep(benchmark::State& state, bool bars) {
  const std::string figure = bars ? "drag-bars" : "drag-line";
  Figure(figure).seconds.clear();
  auto window = LoadedWindow();
  if (window->Controls().BarChartToggle->isChecked() != bars) window->Controls().BarChartToggle->click();
  QCustomPlot& plot = *window->Chart().Plot();
  const QPoint at = ChartMiddle(plot);
  SendWheel(plot, at, 3);
  PaintPending(Paints().paints);
  SendMouse(plot, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  int offset = 0;
  for (auto _ : state) {
    offset = offset == 0 ? -10 : 0;
    Record(state, figure, TimeWithPaint([&] {
             SendMouse(plot, QEvent::MouseMove, at + QPoint(offset, 0), Qt::NoButton, Qt::LeftButton);
           }));
  }
  SendMouse(plot, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// The chart drawn again with nothing changed, and painted: the floor of a wheel or drag step.
void ChartReplot(benchmark::State& state, bool bars) {
  const std::string figure = bars ? "replot-bars" : "replot-line";
  Figure(figure).seconds.clear();
  auto window = LoadedWindow();
  if (window->Controls().BarChartToggle->isChecked() != bars) window->Controls().BarChartToggle->click();
  QCustomPlot& plot = *window->Chart().Plot();
  for (auto _ : state) Record(state, figure, TimeWithPaint([&] { plot.replot(QCustomPlot::rpQueuedReplot); }));
}

// Painting the loaded window whole, with nothing changed: the floor of any paint.
void WindowRepaint(benchmark::State& state) {
  Figure("repaint").seconds.clear();
  auto window = LoadedWindow();
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    window->repaint();
    Record(state, "repaint", ThreadCpuSeconds() - start);
  }
}

// Start-up in this process: the window constructed, shown and first painted.
void StartInProcess(benchmark::State& state) {
  Figure("start").seconds.clear();
  for (auto _ : state) {
    std::unique_ptr<bt::MainWindow> window;
    Record(state, "start", TimeWithPaint([&] {
             window = std::make_unique<bt::MainWindow>(TheInputs().programFolder);
             window->show();
           }));
    window.reset();
  }
}

// A bare window of the same size, shown and first painted.
void StartBareInProcess(benchmark::State& state) {
  Figure("start-bare").seconds.clear();
  for (auto _ : state) {
    std::unique_ptr<QWidget> window;
    Record(state, "start-bare", TimeWithPaint([&] {
             window = std::make_unique<QWidget>();
             window->resize(703, 457);
             window->show();
           }));
    window.reset();
  }
}

// ---- The whole process ----------------------------------------------------------------------

// The child's part: start as the program starts, show the window, and once it has
// painted print the monotonic clock and exit. "bare" shows an empty window instead.
int FirstPaintChild(int argc, char** argv, bool bare) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("beacon-telemetry"));
  bt::PrepareApplication(app);
  std::unique_ptr<QWidget> window;
  if (bare) {
    window = std::make_unique<QWidget>();
    window->resize(703, 457);
  } else {
    window = std::make_unique<bt::MainWindow>();
  }
  const int before = Paints().paints;
  window->show();
  const bool painted = PaintPending(before);
  std::printf("%.9f\n", MonotonicSeconds());
  std::fflush(stdout);
  return painted ? 0 : 1;
}

// Starts this program as a child in first-paint mode and returns the seconds from the
// fork to the end of the child's first paint, or a negative number on failure.
double ProcessToFirstPaint(bool bare) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return -1.0;
  const double start = MonotonicSeconds();
  const pid_t pid = ::fork();
  if (pid < 0) return -1.0;
  if (pid == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
    const char* args[] = {"/proc/self/exe", "--first-paint", bare ? "bare" : nullptr, nullptr};
    ::execv(args[0], const_cast<char* const*>(args));
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  std::string text;
  char buffer[128];
  ssize_t n = 0;
  while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1.0;
  return std::strtod(text.c_str(), nullptr) - start;
}

double MedianOfProcessRuns(bool bare) {
  bt::bench::Timings runs;
  for (int i = 0; i < kProcessRuns; ++i) {
    const double seconds = ProcessToFirstPaint(bare);
    if (seconds < 0.0) return -1.0;
    runs.seconds.push_back(seconds);
  }
  return runs.Median();
}

// ---- Live reception ------------------------------------------------------------------------

double Since(double start) { return MonotonicSeconds() - start; }

// A KISS server on 127.0.0.1 in a thread of its own, so that its writes keep their pace
// whatever the window's thread is doing. It takes one client, runs its script on the
// connection, then waits for the client to close.
class KissServerThread {
 public:
  KissServerThread() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    }
    port_ = ntohs(address.sin_port);
  }
  ~KissServerThread() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  KissServerThread(const KissServerThread&) = delete;
  KissServerThread& operator=(const KissServerThread&) = delete;

  quint16 Port() const { return port_; }

  void Run(std::function<void(int fd)> script) {
    thread_ = std::thread([this, script = std::move(script)] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      script(client);
      char byte = 0;
      while (::recv(client, &byte, 1, 0) > 0) {
      }
      ::close(client);
    });
  }

  static void Send(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int listener_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
};

std::string BeaconFrame(int index) {
  std::vector<std::uint8_t> frame{0x00};
  const std::vector<std::uint8_t> payload = bt::bench::BeaconPayload(index);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return bt::StuffKissFrame(frame);
}

// A shown window connected to server, recording into the input folder unless recording
// is null.
std::unique_ptr<bt::MainWindow> LiveWindow(const KissServerThread& server, const char* recording) {
  auto window = ShownWindow();
  bt::ServerAddress address;
  address.host = QStringLiteral("127.0.0.1");
  address.port = server.Port();
  window->ConnectLive(address,
                      recording == nullptr ? QString() : QString::fromStdString((TheInputs().folder.path / recording).string()));
  const double start = MonotonicSeconds();
  while (window->Live().CurrentPhase() != bt::LiveConnection::Phase::Connected && Since(start) < 5.0) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return window;
}

struct LatencyResult {
  double medianMs = 0.0;
  double maxMs = 0.0;
};

// From the moment the server writes a beacon's bytes to the moment the window has painted
// its record, for beacons at irregular gaps of 20 to 250 ms (wall time: this is waiting).
LatencyResult LiveLatency() {
  KissServerThread server;
  std::vector<std::atomic<double>> written(kLatencyBeacons + 1);
  server.Run([&written](int fd) {
    unsigned seed = 12345;
    for (int k = 1; k <= kLatencyBeacons; ++k) {
      seed = seed * 1103515245u + 12345u;
      ::usleep(20000 + (seed >> 8) % 230000);
      written[static_cast<std::size_t>(k)].store(MonotonicSeconds());
      KissServerThread::Send(fd, BeaconFrame(k));
    }
  });
  // Wakes the loops below now and then, so that a lost beacon cannot hang them.
  QTimer wake;
  wake.start(50);
  auto window = LiveWindow(server, "latency.kss");
  QLineEdit* counter = window->Controls().RecordCounter;
  bt::bench::Timings latencies;
  // The records the counter reports; beacons close together may come into one refresh.
  const auto shownCount = [counter] { return counter->text().section(QLatin1Char('/'), 1).trimmed().toInt(); };
  int shown = 0;
  const double start = MonotonicSeconds();
  while (shown < kLatencyBeacons && Since(start) < 60.0) {
    const int before = Paints().paints;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int now = std::min(shownCount(), kLatencyBeacons);
    if (now <= shown) continue;
    PaintPending(before);
    const double painted = MonotonicSeconds();
    for (int k = shown + 1; k <= now; ++k) latencies.seconds.push_back(painted - written[static_cast<std::size_t>(k)].load());
    shown = now;
  }
  if (shown < kLatencyBeacons) std::fprintf(stderr, "only %d of %d beacons shown\n", shown, kLatencyBeacons);
  window->DisconnectLive();
  LatencyResult result;
  if (latencies.seconds.empty()) return result;
  result.medianMs = latencies.Median() * 1e3;
  result.maxMs = *std::max_element(latencies.seconds.begin(), latencies.seconds.end()) * 1e3;
  return result;
}

struct FloodResult {
  double sentPerSecond = 0.0;
  double maxGapMs = 0.0;
  double backlogFrames = 0.0;      // written but not yet fed when the flood ends
  double maxBacklogFrames = 0.0;   // the most at any 100 ms sample
  int records = 0;
};

// kFloodFramesPerSecond beacon frames a second, each its own write as KISS servers do,
// for kFloodSeconds, while a 10 ms timer in the window's thread notes its longest gap.
FloodResult LiveFlood() {
  KissServerThread server;
  const std::string frame = BeaconFrame(7);
  std::atomic<long long> bytesWritten{0};
  std::atomic<double> floodEnd{0.0};
  std::atomic<double> floodStart{0.0};
  std::atomic<bool> go{false};
  server.Run([&](int fd) {
    while (!go.load()) ::usleep(1000);
    const double start = MonotonicSeconds();
    floodStart.store(start);
    long long sent = 0;
    const auto total = static_cast<long long>(kFloodFramesPerSecond * kFloodSeconds);
    while (sent < total) {
      const auto due = std::min(total, static_cast<long long>(Since(start) * kFloodFramesPerSecond) + 1);
      for (; sent < due; ++sent) {
        KissServerThread::Send(fd, frame);
        bytesWritten.fetch_add(static_cast<long long>(frame.size()));
      }
      ::usleep(1000);
    }
    floodEnd.store(MonotonicSeconds());
  });
  QTimer wake;
  wake.start(50);
  auto window = LiveWindow(server, "flood.kss");

  FloodResult result;
  double lastTick = 0.0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double now = MonotonicSeconds();
    if (lastTick > 0.0 && floodEnd.load() == 0.0) result.maxGapMs = std::max(result.maxGapMs, (now - lastTick) * 1e3);
    lastTick = now;
  });
  ticker.start(kLoopTimerMs);
  const auto frameBytes = static_cast<double>(frame.size());
  const auto backlog = [&] {
    return static_cast<double>(bytesWritten.load() - window->Live().BytesFed()) / frameBytes;
  };
  go.store(true);
  double nextSample = MonotonicSeconds();
  while (floodEnd.load() == 0.0) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (MonotonicSeconds() >= nextSample) {
      result.maxBacklogFrames = std::max(result.maxBacklogFrames, backlog());
      nextSample += 0.1;
    }
  }
  result.backlogFrames = backlog();
  result.sentPerSecond = kFloodFramesPerSecond * kFloodSeconds / (floodEnd.load() - floodStart.load());
  // Whatever is left is taken in before the figures of the window are read.
  const double drainStart = MonotonicSeconds();
  while (backlog() > 0.0 && Since(drainStart) < 10.0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  result.records = window->Records().Count();
  window->DisconnectLive();
  return result;
}

// ---- The frame log under floods ------------------------------------------------------------

constexpr int kTinyFrames = 100000;
constexpr int kTinyFramesLong = 1000000;  // about 35 MB of frame log: past its cap many times
constexpr double kFrameLogGapTargetMs = 50.0;
constexpr double kEscapeTargetMs = 100.0;
constexpr int kEscapeRuns = 10;
constexpr std::uint64_t kLongLoadBytes = std::uint64_t{1} << 30;
constexpr double kLogCapMb = static_cast<double>(bt::FrameLogBuffer::kDefaultCap) / 1e6;
// The log itself, the view's copy of it with its line starts, and room for the
// allocator: growth beyond that would be the frame log's display growing with the flood.
constexpr double kMemoryGrowthCaps = 3.0;

// A short frame that is no beacon: it only gives the frame log a line.
std::string TinyFrame(int index) {
  std::vector<std::uint8_t> frame{0x00};
  for (int k = 0; k < 14; ++k) frame.push_back(static_cast<std::uint8_t>(index * 31 + k));
  return bt::StuffKissFrame(frame);
}

struct FrameLogFloodResult {
  double maxGapMs = 0.0;      // wall time between two ticks of the timer
  double maxBusyMs = 0.0;     // CPU time of the window's thread between two ticks
  double growthMb = 0.0;  // resident memory after the flood above before it
  double logMb = 0.0;     // frame log bytes the server's frames made
  int rows = 0;           // lines the frame log shows at the end
  bool complete = false;  // every byte was taken in
};

// frames tiny frames written by the server as fast as the connection takes them, with no
// pacing, while a 10 ms timer in the window's thread notes its longest gap. Without a
// recording, what is left is the frame log's own share (the recording writes each frame
// to the system as it comes).
FrameLogFloodResult FrameLogFlood(int frames, bool record) {
  KissServerThread server;
  std::string stream;
  for (int i = 0; i < frames; ++i) stream += TinyFrame(i);
  std::atomic<bool> go{false};
  server.Run([&](int fd) {
    while (!go.load()) ::usleep(1000);
    KissServerThread::Send(fd, stream);
  });
  QTimer wake;
  wake.start(50);
  auto window = LiveWindow(server, record ? "tiny.kss" : nullptr);
  const double residentBefore = ResidentMb();

  FrameLogFloodResult result;
  bool measuring = true;
  double lastTick = 0.0;
  double lastCpu = 0.0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const double now = MonotonicSeconds();
    const double cpu = ThreadCpuSeconds();
    if (lastTick > 0.0 && measuring) {
      result.maxGapMs = std::max(result.maxGapMs, (now - lastTick) * 1e3);
      result.maxBusyMs = std::max(result.maxBusyMs, (cpu - lastCpu) * 1e3);
    }
    lastTick = now;
    lastCpu = cpu;
  });
  ticker.start(kLoopTimerMs);
  go.store(true);
  const auto total = static_cast<std::int64_t>(stream.size());
  const double start = MonotonicSeconds();
  while (window->Live().BytesFed() < total && Since(start) < 120.0) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  result.complete = window->Live().BytesFed() >= total;
  // The last gathered refresh comes within a tenth of a second.
  const double settle = MonotonicSeconds();
  while (Since(settle) < 0.25) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  measuring = false;
  result.growthMb = ResidentMb() - residentBefore;
  result.rows = window->Controls().FrameLog->Model().rowCount();
  // Each frame's line: "15 | ", 28 hex digits, CR LF.
  result.logMb = 35.0 * frames / 1e6;
  window->DisconnectLive();
  return result;
}

struct EscapeResult {
  double worstMs = 0.0;
  double bestMs = 0.0;
  int runs = 0;  // runs in which Escape came before the load's end
};

// Escape a while into a load of a 1 GB KISS log (a block of generated beacons repeated),
// until the load has ended; wall time, as the operator waits.
EscapeResult EscapeDuringLongLoad() {
  const auto path = TheInputs().folder.path / "long.kss";
  {
    const std::string block = bt::bench::KissStream(std::size_t{8} << 20);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t written = 0; written < kLongLoadBytes; written += block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const QString log = QString::fromStdString(path.string());
  EscapeResult result;
  for (int run = 0; run < kEscapeRuns; ++run) {
    auto window = ShownWindow();
    window->ChooseLogFiles = [log](bt::LogKind) { return bt::FileChoice{bt::FileChoice::Outcome::Chosen, {log}}; };
    double pressed = 0.0;
    // At different points of the read, so that the frame log holds from a little to its cap.
    QTimer::singleShot(150 + 60 * run, window.get(), [&] {
      pressed = MonotonicSeconds();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(window->Controls().RecordSelector, &press);
    });
    window->MnuOpenKISSFile_Click();
    window->WaitForLoad();
    if (pressed <= 0.0) continue;
    const double ms = Since(pressed) * 1e3;
    result.worstMs = result.runs == 0 ? ms : std::max(result.worstMs, ms);
    result.bestMs = result.runs == 0 ? ms : std::min(result.bestMs, ms);
    ++result.runs;
  }
  std::filesystem::remove(path);
  return result;
}

// ---- Rows -----------------------------------------------------------------------------------

void TimeRow(const std::string& figure, double valueMs, const std::string& limitName, const char* limitText,
             double targetMs) {
  const double limit = Figure(limitName).Median() * 1e3;
  if (valueMs <= 0.0 || limit <= 0.0) return;
  PrintRow(figure, Fixed(valueMs, 2) + " ms", std::string(limitText) + " " + Fixed(limit, 2) + " ms",
           "<= " + Fixed(targetMs, 0) + " ms", valueMs / limit, valueMs <= targetMs);
}

void TimeRow(const std::string& figure, const std::string& name, const std::string& limitName, const char* limitText,
             double targetMs) {
  TimeRow(figure, Figure(name).Median() * 1e3, limitName, limitText, targetMs);
}

// The channel that takes longest, by its median, for a figure kept per channel; every
// channel's median goes to the log.
void SlowestChannelRow(const std::string& figure, const std::function<std::string(int)>& channelFigure) {
  double slowest = 0.0;
  int slowestChannel = 0;
  for (int k = 0; k < bt::kChannelCount; ++k) {
    const double ms = Figure(channelFigure(k)).Median() * 1e3;
    std::printf("%s, channel %d: %.2f ms\n", figure.c_str(), k, ms);
    if (ms > slowest) {
      slowest = ms;
      slowestChannel = k;
    }
  }
  TimeRow(figure + ", slowest channel (" + std::to_string(slowestChannel) + ")", slowest, "repaint", "repaint",
          kFrameTargetMs);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc >= 2 && std::strcmp(argv[1], "--first-paint") == 0) {
    return FirstPaintChild(argc, argv, argc >= 3 && std::strcmp(argv[2], "bare") == 0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  // The whole process first, while this one is small and its caches cold.
  const double processStart = MedianOfProcessRuns(false);
  const double processBare = MedianOfProcessRuns(true);

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("beacon-telemetry"));
  bt::PrepareApplication(app);
  Paints();
  TheInputs();

  double residentEmpty = 0.0;
  double residentLoaded = 0.0;
  {
    auto window = ShownWindow();
    residentEmpty = ResidentMb();
    const int before = Paints().paints;
    window->MnuOpenKISSFile_Click();
    window->WaitForLoad();
    PaintPending(before);
    residentLoaded = ResidentMb();
  }

  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("window/start_in_process", StartInProcess)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/start_bare_window", StartBareInProcess)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/load_10000_beacons", WholeLoad)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/read_10000_beacons_alone", ReadAlone)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/channel_switch_bars", ChannelSwitch, true)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/channel_switch_line", ChannelSwitch, false)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/bar_line_toggle", Toggle)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/selector_step", SelectorStep)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/repaint_unchanged", WindowRepaint)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/chart_wheel_step_bars", WheelStep, true)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/chart_wheel_step_line", WheelStep, false)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/chart_drag_step_bars", DragStep, true)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/chart_drag_step_line", DragStep, false)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/chart_replot_bars", ChartReplot, true)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("window/chart_replot_line", ChartReplot, false)->UseManualTime()->Unit(ms);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const LatencyResult latency = LiveLatency();
  const FloodResult flood = LiveFlood();
  const FrameLogFloodResult tiny = FrameLogFlood(kTinyFrames, true);
  const FrameLogFloodResult tinyLong = FrameLogFlood(kTinyFramesLong, true);
  const FrameLogFloodResult tinyUnrecorded = FrameLogFlood(kTinyFramesLong, false);
  const EscapeResult escape = EscapeDuringLongLoad();
  for (const FrameLogFloodResult* r : {&tiny, &tinyLong, &tinyUnrecorded}) {
    std::printf("frame log flood: %d rows shown of %.1f MB logged%s, longest gap %.1f ms (limit %.0f ms), "
                "%.1f ms of it the window's thread's CPU time, memory growth %.1f MB (log cap %.1f MB)\n",
                r->rows, r->logMb, r->complete ? "" : " (not all taken in)", r->maxGapMs, kFrameLogGapTargetMs,
                r->maxBusyMs, r->growthMb, kLogCapMb);
  }
  std::printf("Escape during a 1 GB KISS load: worst %.1f ms, best %.1f ms of %d runs (limit %.0f ms)\n", escape.worstMs,
              escape.bestMs, escape.runs, kEscapeTargetMs);
  std::printf("live: beacon to painted record, median %.1f ms, max %.1f ms over %d beacons\n", latency.medianMs,
              latency.maxMs, kLatencyBeacons);
  std::printf("live flood: %.0f frames/s sent, backlog at the end %.0f frames (most %.0f), %d records, "
              "longest gap of the %d ms timer %.1f ms\n",
              flood.sentPerSecond, flood.backlogFrames, flood.maxBacklogFrames, flood.records, kLoopTimerMs,
              flood.maxGapMs);

  TimeRow("window: load of 10000 beacons to painted", "load", "read", "read alone", kLoadTargetMs);
  SlowestChannelRow("window: channel switch, bars", [](int k) { return SwitchFigure(true, k); });
  SlowestChannelRow("window: channel switch, line", [](int k) { return SwitchFigure(false, k); });
  SlowestChannelRow("window: toggle into a line", [](int k) { return ToggleFigure(false, k); });
  SlowestChannelRow("window: toggle into bars", [](int k) { return ToggleFigure(true, k); });
  TimeRow("window: record selector step", "step", "repaint", "repaint", kStepTargetMs);
  TimeRow("window: chart wheel step, bars", "wheel-bars", "replot-bars", "chart replot", kFrameTargetMs);
  TimeRow("window: chart wheel step, line", "wheel-line", "replot-line", "chart replot", kFrameTargetMs);
  TimeRow("window: chart drag step, bars", "drag-bars", "replot-bars", "chart replot", kFrameTargetMs);
  TimeRow("window: chart drag step, line", "drag-line", "replot-line", "chart replot", kFrameTargetMs);
  TimeRow("window: start-up to first paint, in process", "start", "start-bare", "bare window", kStartTargetMs);
  if (processStart > 0.0 && processBare > 0.0) {
    const double value = processStart * 1e3;
    const double limit = processBare * 1e3;
    PrintRow("window: process start to first paint (wall)", Fixed(value, 1) + " ms",
             "bare window " + Fixed(limit, 1) + " ms", "<= " + Fixed(kStartTargetMs, 0) + " ms", value / limit,
             value <= kStartTargetMs);
  } else {
    std::fprintf(stderr, "the first-paint child runs failed\n");
  }
  if (residentLoaded > 0.0 && residentEmpty > 0.0) {
    PrintRow("window: resident memory, 10000 records", Fixed(residentLoaded, 1) + " MB",
             "empty window " + Fixed(residentEmpty, 1) + " MB", "<= " + Fixed(kMemoryTargetMb, 0) + " MB",
             residentLoaded / residentEmpty, residentLoaded <= kMemoryTargetMb);
  }
  TimeRow("window: live beacon written to record painted (worst of " + std::to_string(kLatencyBeacons) + ")",
          latency.maxMs, "repaint", "repaint", kLiveLatencyTargetMs);
  // The backlog may be what a tenth of a second brings, not more: the window keeps up.
  const double allowedBacklog = kFloodFramesPerSecond * 0.1;
  PrintRow("window: live flood, backlog at the end (" + Fixed(flood.sentPerSecond, 0) + " frames/s sent)",
           Fixed(flood.backlogFrames, 0) + " frames", "most " + Fixed(flood.maxBacklogFrames, 0) + " frames",
           "<= " + Fixed(allowedBacklog, 0) + " frames", flood.backlogFrames / allowedBacklog,
           flood.backlogFrames <= allowedBacklog && flood.sentPerSecond >= 0.95 * kFloodFramesPerSecond);
  PrintRow("window: live flood, longest gap of a 10 ms timer", Fixed(flood.maxGapMs, 1) + " ms",
           "timer " + std::to_string(kLoopTimerMs) + " ms", "<= " + Fixed(kLoopGapTargetMs, 0) + " ms",
           flood.maxGapMs / kLoopTimerMs, flood.maxGapMs > 0.0 && flood.maxGapMs <= kLoopGapTargetMs);
  struct FloodRow {
    const FrameLogFloodResult* result;
    int frames;
    const char* recording;
  };
  for (const auto& [r, frames, recording] : {FloodRow{&tiny, kTinyFrames, "recorded"},
                                              FloodRow{&tinyLong, kTinyFramesLong, "recorded"},
                                              FloodRow{&tinyUnrecorded, kTinyFramesLong, "not recorded"}}) {
    const std::string name = "window: frame log, unpaced flood of " + std::to_string(frames) + " tiny frames (" +
                             Fixed(r->logMb, 1) + " MB, " + recording + "), ";
    PrintRow(name + "longest gap of a 10 ms timer", Fixed(r->maxGapMs, 1) + " ms",
             "timer " + std::to_string(kLoopTimerMs) + " ms", "<= " + Fixed(kFrameLogGapTargetMs, 0) + " ms",
             r->maxGapMs / kFrameLogGapTargetMs, r->complete && r->maxGapMs > 0.0 && r->maxGapMs <= kFrameLogGapTargetMs);
    PrintRow(name + "resident memory growth", Fixed(r->growthMb, 1) + " MB", "log cap " + Fixed(kLogCapMb, 1) + " MB",
             "<= " + Fixed(kMemoryGrowthCaps * kLogCapMb, 1) + " MB", r->growthMb / (kMemoryGrowthCaps * kLogCapMb),
             r->growthMb <= kMemoryGrowthCaps * kLogCapMb);
  }
  if (escape.runs > 0) {
    PrintRow("window: Escape during a 1 GB KISS load to its end, worst of " + std::to_string(escape.runs),
             Fixed(escape.worstMs, 1) + " ms", "best " + Fixed(escape.bestMs, 1) + " ms",
             "<= " + Fixed(kEscapeTargetMs, 0) + " ms", escape.worstMs / kEscapeTargetMs,
             escape.runs == kEscapeRuns && escape.worstMs <= kEscapeTargetMs);
  } else {
    std::fprintf(stderr, "every long load ended before Escape was pressed\n");
  }
  return 0;
}
