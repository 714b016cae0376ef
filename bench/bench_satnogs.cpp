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

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
}

// Writes the download in pieces, so that making it takes little memory itself. Passes of
// 400 beacons; each station's frames of a pass stand together, the stations one after
// the other, so times go back at every station's start; a station hears a beacon a few
// seconds after another. Every sixteenth line is a frame that is no beacon.
void WriteDownload(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  std::size_t written = 0;
  std::string piece;
  std::uint32_t random = 20260314;
  const auto next = [&random] { return random = random * 1664525u + 1013904223u; };
  constexpr int kPass = 400;
  for (int first = 0; written < kDownloadBytes; first += kPass) {
    piece.clear();
    for (int station = 0; station < 3; ++station) {
      for (int i = first; i < first + kPass; ++i) {
        // Every beacon is heard by the first station, half of them by a second, a quarter by a third.
        const std::uint32_t heard = static_cast<std::uint32_t>(i) * 2654435761u >> 30;
        if (station == 1 && heard < 2) continue;
        if (station == 2 && heard < 3) continue;
        std::string time = bt::bench::ReceptionTime(i);
        time[18] = static_cast<char>('0' + station * 2 + (time[18] - '0') % 2);  // a few seconds apart
        piece += time;
        piece += '|';
        const std::vector<std::uint8_t> payload = bt::bench::BeaconPayload(i);
        AppendHex(piece, payload.data(), payload.size());
        piece += "\r\n";
        if (next() % 16 == 0) {
          std::uint8_t other[120];
          const std::size_t length = 30 + next() % 90;
          for (std::size_t k = 0; k < length; ++k) other[k] = static_cast<std::uint8_t>(next() >> 24);
          piece += time;
          piece += '|';
          AppendHex(piece, other, length);
          piece += "\r\n";
        }
      }
    }
    if (std::fwrite(piece.data(), 1, piece.size(), file.get()) != piece.size()) {
      throw std::runtime_error("cannot write " + path.string());
    }
    written += piece.size();
  }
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
  WriteDownload(path);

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
