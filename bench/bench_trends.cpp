// The trends window with 10000 records in 8 panels: how long the operator waits from
// opening it to its first paint, and for a wheel (zoom) or drag (pan) step on the time
// axis until every panel has painted it. Each figure is CPU time of the one thread that
// does the work, measured as bench_window measures the main window, and printed beside a
// plain replot of the unchanged plot.
//
//   bench_trends [benchmark options]
//
// Qt's offscreen platform is used unless QT_QPA_PLATFORM names another.

#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/date_time.h"
#include "core/record_store.h"
#include "ui/trends_window.h"
#include "ui/ui_support.h"

namespace {

using bt::bench::Figure;
using bt::bench::Fixed;
using bt::bench::PrintRow;
using bt::bench::ThreadCpuSeconds;

constexpr int kBeacons = 10000;
constexpr int kPassBeacons = 500;        // of both satellites together
constexpr int kPassGapSeconds = 95 * 60;  // an orbit later
constexpr double kOpenTargetMs = 150.0;
constexpr double kStepTargetMs = 16.0;  // one frame at 60 Hz
const std::vector<int> kPanels{1, 2, 3, 4, 5, 6, 7, 8};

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

// Runs the event loop until something painted since `before` and nothing is pending.
bool PaintPending(int before) {
  for (int round = 0; round < 1000 && Paints().paints == before; ++round) {
    QCoreApplication::processEvents();
    if (Paints().paints == before) ::usleep(100);
  }
  QCoreApplication::processEvents();
  return Paints().paints != before;
}

// Passes of two satellites taking turns, 10 s between a satellite's beacons.
const bt::RecordStore& TheRecords() {
  static const std::unique_ptr<bt::RecordStore> store = [] {
    auto s = std::make_unique<bt::RecordStore>();
    const std::int64_t start = bt::SecondsSinceEpoch({2024, 3, 1, 6, 0, 0});
    for (int i = 0; i < kBeacons; ++i) {
      const int pass = i / kPassBeacons;
      const std::int64_t at = start + pass * kPassGapSeconds + (i % kPassBeacons) * 5;
      char text[bt::kDateTimeChars + 1] = {};
      bt::WriteDateTime(at, text);
      std::vector<std::uint8_t> payload = bt::bench::BeaconPayload(i);
      s->Append(bt::BeaconPayload(payload.data(), bt::kBeaconPayloadSize), bt::SharedText(std::string_view(text)));
    }
    return s;
  }();
  return *store;
}

std::unique_ptr<bt::TrendsWindow> OpenWindow() {
  auto window = std::make_unique<bt::TrendsWindow>();
  window->SetChannels(kPanels);
  window->resize(1200, 900);
  window->SetRecords(&TheRecords());
  window->show();
  return window;
}

void Record(benchmark::State& state, const std::string& figure, double seconds) {
  state.SetIterationTime(seconds);
  Figure(figure).seconds.push_back(seconds);
}

void Open(benchmark::State& state) {
  Figure("open").seconds.clear();
  for (auto _ : state) {
    const int before = Paints().paints;
    const double start = ThreadCpuSeconds();
    auto window = OpenWindow();
    PaintPending(before);
    Record(state, "open", ThreadCpuSeconds() - start);
  }
}

// The plot as it stands, painted again: what any step costs at least.
void Replot(benchmark::State& state) {
  auto window = OpenWindow();
  PaintPending(Paints().paints);
  Figure("replot").seconds.clear();
  for (auto _ : state) {
    const int before = Paints().paints;
    const double start = ThreadCpuSeconds();
    window->Plot()->replot();
    PaintPending(before);
    Record(state, "replot", ThreadCpuSeconds() - start);
  }
}

QPoint PanelMiddle(const bt::TrendsWindow& window, int panel) { return window.Panel(panel)->rect().center(); }

// Wheel notches in and out in turn over the third panel, so the span stays near the whole.
void WheelStep(benchmark::State& state) {
  auto window = OpenWindow();
  PaintPending(Paints().paints);
  QCustomPlot* plot = window->Plot();
  const QPoint at = PanelMiddle(*window, 2);
  Figure("wheel").seconds.clear();
  int notch = 1;
  for (auto _ : state) {
    const int before = Paints().paints;
    const double start = ThreadCpuSeconds();
    QWheelEvent event(QPointF(at), QPointF(plot->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notch), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &event);
    PaintPending(before);
    Record(state, "wheel", ThreadCpuSeconds() - start);
    notch = -notch;
  }
}

// One mouse move of a drag, back and forth, over the first panel.
void DragStep(benchmark::State& state) {
  auto window = OpenWindow();
  PaintPending(Paints().paints);
  QCustomPlot* plot = window->Plot();
  const QPoint at = PanelMiddle(*window, 0);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(plot->mapToGlobal(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(plot, &press);
  Figure("drag").seconds.clear();
  int offset = 20;
  for (auto _ : state) {
    const QPoint to = at + QPoint(offset, 0);
    const int before = Paints().paints;
    const double start = ThreadCpuSeconds();
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(plot->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    PaintPending(before);
    Record(state, "drag", ThreadCpuSeconds() - start);
    offset = offset == 20 ? -20 : 20;
  }
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(plot->mapToGlobal(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(plot, &release);
}

void TimeRow(const std::string& figure, const std::string& name, double targetMs) {
  const double value = Figure(name).Median() * 1e3;
  const double limit = Figure("replot").Median() * 1e3;
  if (value <= 0.0 || limit <= 0.0) return;
  PrintRow(figure, Fixed(value, 2) + " ms", "replot " + Fixed(limit, 2) + " ms", "<= " + Fixed(targetMs, 0) + " ms",
           value / limit, value <= targetMs);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("bench_trends"));  // its own remembered channels
  bt::PrepareApplication(app);
  Paints();
  TheRecords();

  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("trends/open_10000_records_8_panels", Open)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("trends/replot_unchanged", Replot)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("trends/wheel_step", WheelStep)->UseManualTime()->Unit(ms);
  benchmark::RegisterBenchmark("trends/drag_step", DragStep)->UseManualTime()->Unit(ms);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  TimeRow("trends: open, 10000 records in 8 panels, to painted", "open", kOpenTargetMs);
  TimeRow("trends: wheel zoom step to painted", "wheel", kStepTargetMs);
  TimeRow("trends: drag pan step to painted", "drag", kStepTargetMs);
  return 0;
}
