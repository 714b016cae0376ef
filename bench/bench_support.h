// What the benchmark programs share: generated input logs, the plain scan that serves as
// the speed limit of reading, timing kept per figure, and the result rows that
// scripts/bench.sh gathers into one table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_carry.h"
#include "core/record_store.h"

namespace bt::bench {

// What a load reads into: a record store and the reading state its files carry.
struct Reading {
  RecordStore store;
  ReadCarry carry;
};

// A fresh folder under the system's temporary folder, removed with everything in it when
// the program ends. Inputs are generated here, never kept in the repository.
struct TempFolder {
  std::filesystem::path path;
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// The 23-byte payload of beacon number index: slowly varying values of two satellites,
// with bytes 0xC0 and 0xDB turning up now and then so the KISS form needs escaping.
std::vector<std::uint8_t> BeaconPayload(int index);

// "YYYY-MM-DD HH:MM:SS" of beacon number index, ten seconds apart.
std::string ReceptionTime(int index);

// A KISS log of `beacons` beacons, each preceded by a reception-time frame (type 0 and
// the time text); every eighth beacon is followed by another frame of 40 to 220 random
// bytes, as a ground station logs frames that are no beacons.
std::string KissLog(int beacons);

// The same kind of log, repeated until it holds at least `bytes` bytes.
std::string KissStream(std::size_t bytes);

// A hex-dump text log of `dumps` frame dumps in the message-debug layout: a time line,
// "pdu_length = 24", "contents =", two hex lines and a rule of asterisks.
std::string HexDumpLog(int dumps);

// A SatNOGS frame download in CSV of at least `bytes` bytes: passes of 400 beacons, each
// heard by one to three stations a few seconds apart, every station's frames of a pass
// together, and now and then a frame that is no beacon.
void WriteDownload(const std::filesystem::path& path, std::size_t bytes);

void WriteFile(const std::filesystem::path& path, std::string_view content);

// The speed limit of reading a file: fread in 1 MiB chunks and memchr for every 0xC0.
// Returns how many it found, so the work cannot be optimised away.
std::size_t ScanFile(const std::string& path);

// Spans of the iterations of one figure. Benchmark functions start a figure's list anew
// each time the library calls them, so the list ends up holding the final, measured run.
struct Timings {
  std::vector<double> seconds;
  double Median() const;
};
Timings& Figure(const std::string& name);

// CPU time of the calling thread in seconds. Other programs share the machine's cores,
// so the figures count the time the work itself took, not the time it waited for a core.
double ThreadCpuSeconds();

// Times one iteration of a manually timed benchmark and records it under `figure`.
template <typename Work>
void TimeIteration(benchmark::State& state, Timings& figure, Work&& work) {
  const double start = ThreadCpuSeconds();
  work();
  const double span = ThreadCpuSeconds() - start;
  state.SetIterationTime(span);
  figure.seconds.push_back(span);
}

// One row of the result table, one line each: "row", then figure, value, limit, target,
// ratio and OK or MISSED, separated by tabs. scripts/bench.sh collects the rows of every
// benchmark program, so another program adds its figures by printing rows the same way.
void PrintRow(std::string_view figure, std::string_view value, std::string_view limit,
              std::string_view target, double ratio, bool ok);

// A number with the given count of decimals.
std::string Fixed(double value, int decimals);

}  // namespace bt::bench
