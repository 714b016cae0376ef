// The orbit geometry's two budgets: placing a full store of records (each record's look
// angles, sub-satellite point, illumination and element age) and predicting 48 hours of
// both satellites' passes. Each beside the bare propagations it cannot do with fewer.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/orbit/context.h"
#include "core/orbit/elements.h"
#include "core/orbit/prediction.h"
#include "core/orbit/sky.h"
#include "core/date_time.h"
#include "core/settings.h"
#include "core/telemetry.h"

namespace {

using bt::bench::Figure;
using bt::bench::TimeIteration;

// Budgets in milliseconds, checked against the medians at the end of main. The ratio printed
// beside each row compares the figure with its bare-propagation counterpart, and only the budget
// decides pass or fail.
constexpr double kPlaceBudgetMs = 10.0;
constexpr double kPassesBudgetMs = 50.0;
constexpr double kPassHours = 48.0;

// Two low orbits, a sun-synchronous one and one at 51.6 degrees, with epochs a day apart.
constexpr const char* kElements =
    "VALMORA-5\n"
    "1 43017U 18001A   26072.60000000  .00000000  00000-0  21000-4 0  9995\n"
    "2 43017  97.6000 120.0000 0012000  80.0000  10.0000 15.05000000 12345\n"
    "TESK-RN4\n"
    "1 43018U 18001A   26073.20000000  .00000000  00000-0  21000-4 0  9993\n"
    "2 43018  51.6400 200.0000 0005000  80.0000  10.0000 15.50000000 12341\n";
// Both the record times and the pass window start here, in Unix seconds. The code multiplies by
// 1000 wherever tracks and pass prediction take milliseconds.
constexpr std::int64_t kStartSeconds = 1773446400;  // 2026-03-14 00:00:00

// Each benchmark builds the sky once, before its timing loop, so parsing the settings and element
// sets stays out of every timed iteration.
bt::orbit::OrbitSky Sky() {
  bt::Settings settings = bt::ParseSettings(
      "STATION_LATITUDE=48.75\nSTATION_LONGITUDE=9.10\nSTATION_ALTITUDE=250\nNORAD_VALMORA5=43017\nNORAD_TESKRN4=43018\n");
  const bt::orbit::ElementFile file = bt::orbit::ParseElementSets(kElements);
  return bt::orbit::BuildSky(settings, file.sets);
}

// A full store: the two satellites' beacons in turn, ten seconds apart.
std::vector<bt::TelemetryRecord> Records() {
  // The vector is sized to kRecordCapacity up front and then filled in place. Record i is received
  // at kStartSeconds + 10·i, so the last record, 9999, lies 99,990 s (about 27.8 h) after the
  // start.
  std::vector<bt::TelemetryRecord> records(bt::kRecordCapacity);
  for (int i = 0; i < bt::kRecordCapacity; ++i) {
    auto& record = records[static_cast<std::size_t>(i)];
    record.Callsign = i % 2 == 0 ? "VZ4QLP" : "VZ8HRW";
    // WriteDateTime fills text, and only its first 19 characters become RxTime.
    char text[20];
    bt::WriteDateTime(kStartSeconds + 10 * i, text);
    record.RxTime = std::string_view(text, 19);
  }
  return records;
}

void Place(benchmark::State& state) {
  // Clearing the samples first keeps an earlier run of the same figure out of the median that main
  // reads.
  bt::bench::Timings& figure = Figure("place");
  figure.seconds.clear();
  const auto sky = Sky();
  const auto records = Records();
  for (auto _ : state) {
    std::vector<std::optional<bt::orbit::OrbitContext>> placed;
    TimeIteration(state, figure, [&] { placed = bt::orbit::PlaceRecords(sky, records); });
    // Passing the result's data keeps the compiler from dropping the PlaceRecords call as unused.
    benchmark::DoNotOptimize(placed.data());
  }
}

// The same times only propagated, with the satellite found and the time read.
void Propagate(benchmark::State& state) {
  bt::bench::Timings& figure = Figure("place-propagate");
  figure.seconds.clear();
  const auto sky = Sky();
  for (auto _ : state) {
    double sum = 0.0;
    TimeIteration(state, figure, [&] {
      for (int i = 0; i < bt::kRecordCapacity; ++i) {
        // i % 2 alternates the first two satellites just as Records alternates callsigns, so each
        // satellite gets 5000 of the times. This needs Sky to yield at least two satellites.
        const auto& track = sky.satellites[static_cast<std::size_t>(i % 2)].track;
        sum += track.At(static_cast<double>(kStartSeconds + 10 * i) * 1000.0).r[0];
      }
    });
    benchmark::DoNotOptimize(sum);
  }
}

void Passes(benchmark::State& state) {
  bt::bench::Timings& figure = Figure("passes");
  figure.seconds.clear();
  const auto sky = Sky();
  const double from = static_cast<double>(kStartSeconds) * 1000.0;
  // 48 h × 3,600,000 ms per hour puts the end 172,800,000 ms after from.
  const double to = from + kPassHours * 3600000.0;
  for (auto _ : state) {
    std::size_t count = 0;
    TimeIteration(state, figure, [&] {
      for (const auto& satellite : sky.satellites) count += bt::orbit::PredictPasses(satellite.track, sky.frame, from, to).size();
    });
    benchmark::DoNotOptimize(count);
  }
}

// One propagation a minute over the same 48 hours for both satellites.
void PassesPropagate(benchmark::State& state) {
  bt::bench::Timings& figure = Figure("passes-propagate");
  figure.seconds.clear();
  const auto sky = Sky();
  const double from = static_cast<double>(kStartSeconds) * 1000.0;
  for (auto _ : state) {
    double sum = 0.0;
    TimeIteration(state, figure, [&] {
      for (const auto& satellite : sky.satellites) {
        // The bound is inclusive: minutes 0 to 2880 make 2881 propagations per satellite, 5762 in
        // all.
        for (int minute = 0; minute <= static_cast<int>(kPassHours * 60.0); ++minute) {
          sum += satellite.track.At(from + minute * 60000.0).r[0];
        }
      }
    });
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // Manual time makes the reported time the span that TimeIteration records, not the whole loop
  // body.
  const auto add = [](const char* name, void (*body)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, body)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  add("PlaceRecords/10000_records", Place);
  add("Propagate/10000_times", Propagate);
  add("PredictPasses/48h_two_satellites", Passes);
  add("Propagate/48h_each_minute_two_satellites", PassesPropagate);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Medians come in seconds and are turned into milliseconds. A row is printed only when both of
  // its medians are positive.
  const double place = Figure("place").Median() * 1e3;
  const double bare = Figure("place-propagate").Median() * 1e3;
  if (place > 0.0 && bare > 0.0) {
    bt::bench::PrintRow("PlaceRecords, 10000 records", bt::bench::Fixed(place, 2) + " ms",
                        "propagation alone " + bt::bench::Fixed(bare, 2) + " ms",
                        "<= " + bt::bench::Fixed(kPlaceBudgetMs, 0) + " ms", place / bare, place <= kPlaceBudgetMs);
  }
  const double passes = Figure("passes").Median() * 1e3;
  const double minutes = Figure("passes-propagate").Median() * 1e3;
  if (passes > 0.0 && minutes > 0.0) {
    bt::bench::PrintRow("PredictPasses, 48 h of both satellites", bt::bench::Fixed(passes, 2) + " ms",
                        "a propagation a minute " + bt::bench::Fixed(minutes, 2) + " ms",
                        "<= " + bt::bench::Fixed(kPassesBudgetMs, 0) + " ms", passes / minutes, passes <= kPassesBudgetMs);
  }
  // The exit status is 0 whatever the rows show; pass or fail appears only in the printed rows.
  return 0;
}
