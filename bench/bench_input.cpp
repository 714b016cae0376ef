// Reading speed of both log readers, each beside a plain scan of the same file.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "core/telemetry.h"
#include "input/hexdump_reader.h"
#include "input/kiss_reader.h"
#include "input/read_sink.h"

namespace {

using bt::bench::Figure;
using bt::bench::TimeIteration;

constexpr std::size_t kStreamBytes = 50'000'000;
constexpr int kLogBeacons = 10000;

// After each timed read, the scan of the same file is timed as well, so reader and limit
// are measured side by side: a slower spell of the shared machine then slows both.
void ScanAlongside(const std::string& path, bt::bench::Timings& scan) {
  const double start = bt::bench::ThreadCpuSeconds();
  benchmark::DoNotOptimize(bt::bench::ScanFile(path));
  scan.seconds.push_back(bt::bench::ThreadCpuSeconds() - start);
}

// Reads as the window does them: one record store and one frame log, in the window's
// capped buffer, that live from one load to the next, the count of records set back to 0
// by each loading command.
void ReadKiss(benchmark::State& state, const std::string& path, const std::string& figureName) {
  bt::bench::Timings& figure = Figure(figureName);
  bt::bench::Timings& scan = Figure(figureName + "-scan");
  figure.seconds.clear();
  scan.seconds.clear();
  auto shared = std::make_unique<bt::bench::Reading>();
  bt::FrameLogBuffer frameLog;
  bt::ReadSink sink;
  sink.frameLog = [&frameLog](std::string_view line) { frameLog.Append(line); };
  for (auto _ : state) {
    shared->store.Clear();
    TimeIteration(state, figure, [&] { bt::ReadKissLog(shared->store, shared->carry, path, sink); });
    benchmark::DoNotOptimize(frameLog.text.data());
    benchmark::DoNotOptimize(shared->store.Count());
    ScanAlongside(path, scan);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void ReadHexDump(benchmark::State& state, const std::string& path, const std::string& figureName) {
  bt::bench::Timings& figure = Figure(figureName);
  bt::bench::Timings& scan = Figure(figureName + "-scan");
  figure.seconds.clear();
  scan.seconds.clear();
  auto shared = std::make_unique<bt::bench::Reading>();
  std::string loadInfo;
  bt::ReadSink sink;
  sink.loadInfo = [&loadInfo](std::string_view text) { loadInfo.assign(text); };
  for (auto _ : state) {
    TimeIteration(state, figure, [&] { bt::ReadHexDumpLog(shared->store, shared->carry, path, sink); });
    benchmark::DoNotOptimize(shared->store.Count());
    ScanAlongside(path, scan);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

void Register(const char* name, void (*body)(benchmark::State&, const std::string&, const std::string&),
              const std::string& path, const std::string& figureName) {
  benchmark::RegisterBenchmark(name, body, path, figureName)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// Reading speed in MB/s beside the scan's, with the share of it that must be reached.
void SpeedRow(const std::string& figure, const std::string& reader, const std::string& path, double share,
              const char* shareText) {
  const double readSeconds = Figure(reader).Median();
  const double scanSeconds = Figure(reader + "-scan").Median();
  if (readSeconds <= 0.0 || scanSeconds <= 0.0) return;  // left out by a filter
  const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  const double readSpeed = megabytes / readSeconds;
  const double scanSpeed = megabytes / scanSeconds;
  const double ratio = readSpeed / scanSpeed;
  bt::bench::PrintRow(figure, bt::bench::Fixed(readSpeed, 0) + " MB/s",
                      "scan " + bt::bench::Fixed(scanSpeed, 0) + " MB/s", shareText, ratio, ratio >= share);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const bt::bench::TempFolder folder;
  const std::string stream = (folder.path / "stream.kss").string();
  const std::string log = (folder.path / "beacons.kss").string();
  const std::string dumps = (folder.path / "beacons.txt").string();
  bt::bench::WriteFile(stream, bt::bench::KissStream(kStreamBytes));
  bt::bench::WriteFile(log, bt::bench::KissLog(kLogBeacons));
  bt::bench::WriteFile(dumps, bt::bench::HexDumpLog(kLogBeacons));

  Register("ReadKissLog/stream_50MB", ReadKiss, stream, "kiss-stream");
  Register("ReadKissLog/log_10000_beacons", ReadKiss, log, "kiss-log");
  Register("ReadHexDumpLog/log_10000_dumps", ReadHexDump, dumps, "hexdump");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  SpeedRow("KISS reading, 50 MB stream", "kiss-stream", stream, 0.25, ">= 1/4 of limit");
  SpeedRow("KISS reading, 10000 beacons", "kiss-log", log, 0.25, ">= 1/4 of limit");
  SpeedRow("Hex-dump reading, 10000 dumps", "hexdump", dumps, 0.10, ">= 1/10 of limit");
  return 0;
}
