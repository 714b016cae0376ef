// The whole command-line decoder on a log of 10000 beacons: wall time and peak resident
// memory of the process, beside the same program started only to print its version.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#ifndef BT_BEACON_DECODE
#error "BT_BEACON_DECODE must name the beacon-decode executable"
#endif

namespace {

using bt::bench::Figure;

constexpr int kBeacons = 10000;

// Budgets of our own: a full log is decoded in half a second and without memory that a
// small machine would miss.
constexpr double kWallBudgetMs = 500.0;
constexpr double kMemoryBudgetMib = 32.0;

struct Run {
  double seconds = 0.0;
  long maxRssKb = 0;
  int status = -1;
};

// fork, exec and wait4: the rusage of wait4 holds the child's peak resident size. The
// child starts as a copy of this process, so this process keeps its own memory small
// while it spawns (the generated log is written to disk and freed before).
Run Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  const std::chrono::duration<double> span = std::chrono::steady_clock::now() - start;
  run.seconds = span.count();
  run.maxRssKb = usage.ru_maxrss;
  run.status = status;
  return run;
}

bool& RunFailed() {
  static bool failed = false;
  return failed;
}

// Peak resident sizes in KiB per figure, of the final measured run.
std::vector<long>& PeakRss(const std::string& figure) {
  static std::map<std::string, std::vector<long>> sizes;
  return sizes[figure];
}

void Process(benchmark::State& state, const std::vector<std::string>& args, const std::string& figureName) {
  bt::bench::Timings& figure = Figure(figureName);
  figure.seconds.clear();
  std::vector<long>& rss = PeakRss(figureName);
  rss.clear();
  for (auto _ : state) {
    const Run run = Spawn(args);
    if (run.status != 0) {
      state.SkipWithError("the program did not exit with status 0");
      figure.seconds.clear();
      RunFailed() = true;
      break;
    }
    state.SetIterationTime(run.seconds);
    figure.seconds.push_back(run.seconds);
    rss.push_back(run.maxRssKb);
  }
}

// Lines of a text file, so a run that wrote nothing is not taken for a fast one.
std::size_t CountLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines;
}

double MedianMib(std::vector<long> kb) {
  if (kb.empty()) return 0.0;
  std::sort(kb.begin(), kb.end());
  return static_cast<double>(kb[kb.size() / 2]) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const bt::bench::TempFolder folder;
  const std::string log = (folder.path / "beacons.kss").string();
  const std::string csv = (folder.path / "beacons.csv").string();
  bt::bench::WriteFile(log, bt::bench::KissLog(kBeacons));

  const std::vector<std::string> decode = {BT_BEACON_DECODE, "--kiss", log, "-o", csv};
  const std::vector<std::string> version = {BT_BEACON_DECODE, "--version"};
  benchmark::RegisterBenchmark("beacon-decode/kiss_10000_beacons", Process, decode, std::string("cli"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("beacon-decode/version", Process, version, std::string("cli-version"))
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double wall = Figure("cli").Median() * 1e3;
  const double floorWall = Figure("cli-version").Median() * 1e3;
  if (!Figure("cli").seconds.empty() && CountLines(csv) != kBeacons + 1) {
    std::fprintf(stderr, "beacon-decode did not write the head line and %d records to %s\n", kBeacons, csv.c_str());
    return 1;
  }
  if (wall > 0.0 && floorWall > 0.0) {
    bt::bench::PrintRow("beacon-decode --kiss 10000 beacons, wall", bt::bench::Fixed(wall, 1) + " ms",
                        "--version " + bt::bench::Fixed(floorWall, 1) + " ms",
                        "<= " + bt::bench::Fixed(kWallBudgetMs, 0) + " ms", wall / floorWall, wall <= kWallBudgetMs);
    const double memory = MedianMib(PeakRss("cli"));
    const double floorMemory = MedianMib(PeakRss("cli-version"));
    bt::bench::PrintRow("beacon-decode --kiss 10000 beacons, peak RSS", bt::bench::Fixed(memory, 1) + " MiB",
                        "--version " + bt::bench::Fixed(floorMemory, 1) + " MiB",
                        "<= " + bt::bench::Fixed(kMemoryBudgetMib, 0) + " MiB", memory / floorMemory,
                        memory <= kMemoryBudgetMib);
  }
  // A failed run leaves its figure empty and gives no row; the script learns of it here.
  return RunFailed() ? 1 : 0;
}
