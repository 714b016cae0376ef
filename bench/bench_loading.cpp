// The window during loads too long to wait for: how smoothly it keeps repainting, how soon
// Escape ends a load, and how much memory a 1 GB log takes above an empty window.
//
// Two logs of 1 GB (a KISS log and a hex-dump text log, each a block of generated
// beacons repeated) are written to a temporary folder at the start and removed at the
// end. While a log loads, a timer asks the window to repaint every 10 ms, as a window
// that is being uncovered would; the figure is the longest time between two paints.
//
//   bench_loading
//
// Qt's offscreen platform is used unless QT_QPA_PLATFORM names another. The figures are
// wall time: the operator waits for the window, whatever else the machine does.

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "input/loading.h"
#include "ui/main_window.h"
#include "ui/ui_support.h"

namespace {

using bt::bench::Fixed;
using bt::bench::PrintRow;

constexpr std::uint64_t kLogBytes = std::uint64_t{1} << 30;
constexpr int kRepaintRequestMs = 10;
constexpr double kGapTargetMs = 100.0;
constexpr double kEscapeTargetMs = 100.0;
constexpr double kMemoryTargetMb = 64.0;

double Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Resident memory now, and at its peak since ResetPeak, in MB (10^6 bytes).
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = field;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024.0 / 1e6;
  }
  return 0.0;
}

bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return clear.good();
}

// The times of the window's paints.
class PaintClock : public QObject {
 public:
  explicit PaintClock(QWidget* window) : window_(window) { QCoreApplication::instance()->installEventFilter(this); }
  std::vector<double> times;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window_) {
      times.push_back(Now());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

// Writes block again and again until the file holds at least kLogBytes.
void WriteRepeated(const std::filesystem::path& path, const std::string& block) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint64_t written = 0; written < kLogBytes; written += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

struct LoadFigures {
  double longestGapMs = 0.0;
  double loadSeconds = 0.0;
  double peakAboveEmptyMb = 0.0;
  double escapeMs = 0.0;
  int records = 0;
};

std::unique_ptr<bt::MainWindow> Window(const QString& programFolder, const QString& log) {
  auto window = std::make_unique<bt::MainWindow>(programFolder);
  window->ChooseLogFiles = [log](bt::LogKind) { return bt::FileChoice{bt::FileChoice::Outcome::Chosen, {log}}; };
  window->ShowMessage = [](const bt::MessageBoxRequest&) {};
  window->show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  return window;
}

LoadFigures Measure(bt::LogKind kind, const QString& programFolder, const QString& log) {
  LoadFigures figures;
  {
    // A whole load: the repaints meanwhile and the memory it takes.
    auto window = Window(programFolder, log);
    const double empty = StatusMb("VmRSS:");
    const bool peakKnown = ResetPeak();
    PaintClock paints(window.get());
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, window.get(), [&] { window->ClientArea()->update(); });
    repaint.start(kRepaintRequestMs);
    const double start = Now();
    window->OpenLogFiles(kind);
    window->WaitForLoad();
    const double end = Now();
    repaint.stop();
    figures.loadSeconds = end - start;
    double previous = start;
    for (const double t : paints.times) {
      if (t > end) break;
      figures.longestGapMs = std::max(figures.longestGapMs, (t - previous) * 1e3);
      previous = t;
    }
    figures.longestGapMs = std::max(figures.longestGapMs, (end - previous) * 1e3);
    figures.peakAboveEmptyMb = peakKnown ? StatusMb("VmHWM:") - empty : -1.0;
    figures.records = window->Records().Count();
  }
  {
    // Escape a while into a load, until the load has ended.
    auto window = Window(programFolder, log);
    double pressed = 0.0;
    QTimer::singleShot(300, window.get(), [&] {
      pressed = Now();
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(window->Controls().RecordSelector, &press);
    });
    window->OpenLogFiles(kind);
    window->WaitForLoad();
    figures.escapeMs = pressed > 0.0 ? (Now() - pressed) * 1e3 : -1.0;
  }
  return figures;
}

void PrintFigures(const char* kind, const LoadFigures& f) {
  const std::string name = std::string("loading: 1 GB ") + kind + " log, ";
  PrintRow(name + "longest gap between repaints", Fixed(f.longestGapMs, 1) + " ms",
           "repaint asked every " + std::to_string(kRepaintRequestMs) + " ms; load " + Fixed(f.loadSeconds, 1) + " s",
           "<= " + Fixed(kGapTargetMs, 0) + " ms", f.longestGapMs / kGapTargetMs, f.longestGapMs <= kGapTargetMs);
  if (f.escapeMs >= 0.0) {
    PrintRow(name + "Escape to the load's end", Fixed(f.escapeMs, 1) + " ms", "-", "<= " + Fixed(kEscapeTargetMs, 0) + " ms",
             f.escapeMs / kEscapeTargetMs, f.escapeMs <= kEscapeTargetMs);
  } else {
    std::fprintf(stderr, "the %s load ended before Escape was pressed\n", kind);
  }
  if (f.peakAboveEmptyMb >= 0.0) {
    PrintRow(name + "peak memory above an empty window", Fixed(f.peakAboveEmptyMb, 1) + " MB",
             std::to_string(f.records) + " records kept", "<= " + Fixed(kMemoryTargetMb, 0) + " MB",
             f.peakAboveEmptyMb / kMemoryTargetMb, f.peakAboveEmptyMb <= kMemoryTargetMb);
  } else {
    std::fprintf(stderr, "the peak memory cannot be reset here\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  bt::bench::TempFolder folder;
  const auto program = folder.path / "program";
  std::filesystem::create_directory(program);
  const auto kiss = folder.path / "long.kss";
  const auto text = folder.path / "long.txt";
  WriteRepeated(kiss, bt::bench::KissStream(std::size_t{8} << 20));
  WriteRepeated(text, bt::bench::HexDumpLog(40000));
  const QString programFolder = QString::fromStdString(program.string());

  // Each kind in a process of its own, so that one load's freed memory, kept by the
  // allocator, does not hide the other's peak.
  int status = 0;
  for (const bt::LogKind kind : {bt::LogKind::Kiss, bt::LogKind::Text}) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      QApplication app(argc, argv);
      app.setApplicationName(QStringLiteral("beacon-telemetry"));
      bt::PrepareApplication(app);
      const bool isKiss = kind == bt::LogKind::Kiss;
      const LoadFigures figures = Measure(kind, programFolder, QString::fromStdString((isKiss ? kiss : text).string()));
      PrintFigures(isKiss ? "KISS" : "text", figures);
      std::fflush(stdout);
      ::_exit(0);
    }
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) status = 1;
  }
  std::filesystem::remove(kiss);
  std::filesystem::remove(text);
  return status;
}
