// Reading a SatNOGS frame download of about 100 MB (some 1.5 million frames, most of them
// beacons heard by one to three stations, in the order of the stations' observations)
// into records: its speed beside a plain scan of the same file, and the memory it takes
// beyond the record store.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/telemetry.h"
#include "input/read_sink.h"
#include "input/satnogs_reader.h"

namespace {

using bt::bench::Figure;
using bt::bench::Fixed;

constexpr std::size_t kDownloadBytes = 100'000'000;
constexpr double kMemoryLimitMb = 64.0;

// Resident memory and its peak in MB (10^6 bytes), as the kernel counts them in kB.
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::strtod(line.c_str() + length, nullptr) * 1024.0 / 1e6;
  }
  return -1.0;
}

// Starts the peak again from the present resident size; false where the kernel does not allow it.
bool ResetPeak() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  const bool ok = std::fputs("5", file) >= 0;
  return std::fclose(file) == 0 && ok;
}

// As the window reads: one store and one capped frame log that outlive the command.
struct Reading {
  std::unique_ptr<bt::bench::Reading> state = std::make_unique<bt::bench::Reading>();
  bt::FrameLogBuffer frameLog;
  bt::ReadSink sink;
  std::int64_t duplicates = 0;

  Reading() {
    sink.frameLog = [this](std::string_view line) { frameLog.Append(line); };
  }
  void Read(const std::string& path) {
    state->store.Clear();
    bt::SatnogsCollection collection;
    if (!collection.ReadSatnogsFile(path, sink)) throw std::runtime_error("cannot read " + path);
    collection.Finish(state->store);
    duplicates = collection.DuplicatesMerged();
  }
};

void ReadDownload(benchmark::State& state, const std::string& path) {
  bt::bench::Timings& figure = Figure("satnogs");
  bt::bench::Timings& scan = Figure("satnogs-scan");
  figure.seconds.clear();
  scan.seconds.clear();
  Reading reading;
  for (auto _ : state) {
    bt::bench::TimeIteration(state, figure, [&] { reading.Read(path); });
    benchmark::DoNotOptimize(reading.state->store.Count());
    const double start = bt::bench::ThreadCpuSeconds();
    benchmark::DoNotOptimize(bt::bench::ScanFile(path));
    scan.seconds.push_back(bt::bench::ThreadCpuSeconds() - start);
  }
  state.counters["records"] = reading.state->store.Count();
  state.counters["dropped"] = static_cast<double>(reading.state->store.Dropped());
  state.counters["merged"] = static_cast<double>(reading.duplicates);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const bt::bench::TempFolder folder;
  const std::string path = (folder.path / "frames.csv").string();
  bt::bench::WriteDownload(path, kDownloadBytes);

  // Memory first, in a process that holds nothing else big yet: the peak of one read
  // beyond what the store, the frame log's owner and the program held before it.
  double memory = -1.0, before = 0.0;
  {
    Reading reading;
    bt::bench::ScanFile(path);  // its buffer is no part of the reading
    before = StatusMb("VmRSS:");
    if (ResetPeak()) {
      reading.Read(path);
      memory = StatusMb("VmHWM:") - before;
    }
  }

  benchmark::RegisterBenchmark("ReadSatnogsFile/download_100MB", ReadDownload, path)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double readSeconds = Figure("satnogs").Median();
  const double scanSeconds = Figure("satnogs-scan").Median();
  if (readSeconds > 0.0 && scanSeconds > 0.0) {
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    const double ratio = scanSeconds / readSeconds;
    bt::bench::PrintRow("SatNOGS download, 100 MB CSV", Fixed(megabytes / readSeconds, 0) + " MB/s",
                        "scan " + Fixed(megabytes / scanSeconds, 0) + " MB/s", ">= 1/5 of limit", ratio, ratio >= 0.2);
  }
  if (memory >= 0.0) {
    bt::bench::PrintRow("SatNOGS download: peak memory beyond the store", Fixed(memory, 1) + " MB",
                        Fixed(kMemoryLimitMb, 0) + " MB", "< " + Fixed(kMemoryLimitMb, 0) + " MB",
                        memory / kMemoryLimitMb, memory < kMemoryLimitMb);
  } else {
    bt::bench::PrintRow("SatNOGS download: peak memory beyond the store", "unmeasured (no clear_refs)",
                        Fixed(kMemoryLimitMb, 0) + " MB", "< " + Fixed(kMemoryLimitMb, 0) + " MB", 0.0, false);
  }
  return 0;
}
