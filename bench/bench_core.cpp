// Decoding one beacon and writing the CSV table of a full store, each beside the plain
// work it cannot do with less: copying a finished record, formatting the bare numbers.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/decoder.h"
#include "core/telemetry.h"
#include "export/writers.h"

namespace {

using bt::bench::Figure;
using bt::bench::TimeIteration;

constexpr int kBeacons = bt::kRecordCapacity;

// Budgets of our own: a full store is decoded within a millisecond, and the CSV export
// answers its menu click within a tenth of a second.
constexpr double kDecodeBudgetNs = 100.0;
constexpr double kCsvBudgetMs = 100.0;

std::vector<std::vector<std::uint8_t>> Payloads() {
  std::vector<std::vector<std::uint8_t>> payloads;
  for (int i = 0; i < kBeacons; ++i) payloads.push_back(bt::bench::BeaconPayload(i));
  return payloads;
}

// A full store of decoded beacons, with the reception time each came with.
std::unique_ptr<bt::bench::Reading> FullStore() {
  auto shared = std::make_unique<bt::bench::Reading>();
  const auto payloads = Payloads();
  for (int i = 0; i < kBeacons; ++i) {
    shared->carry.LastRxTime = bt::bench::ReceptionTime(i);
    std::memcpy(shared->carry.FrameBuffer.data(), payloads[static_cast<std::size_t>(i)].data(), bt::kBeaconPayloadSize);
    bt::DecodeBeacon(shared->store, shared->carry);
  }
  return shared;
}


// A full store decoded, into a store that lives from one load to the next as the window's.
void Decode(benchmark::State& state) {
  bt::bench::Timings& figure = Figure("decode");
  figure.seconds.clear();
  const auto payloads = Payloads();
  auto shared = std::make_unique<bt::bench::Reading>();
  shared->carry.LastRxTime = "2026-03-14 08:00:00";
  for (auto _ : state) {
    shared->store.Clear();
    TimeIteration(state, figure, [&] {
      for (const auto& payload : payloads) {
        std::memcpy(shared->carry.FrameBuffer.data(), payload.data(), bt::kBeaconPayloadSize);
        bt::DecodeBeacon(shared->store, shared->carry);
      }
    });
    benchmark::DoNotOptimize(shared->store[kBeacons].Values[8]);
  }
  state.SetItemsProcessed(state.iterations() * kBeacons);
}

// The same records, finished beforehand, copied into such a store.
void CopyRecords(benchmark::State& state) {
  bt::bench::Timings& figure = Figure("decode-copy");
  figure.seconds.clear();
  const auto done = FullStore();
  auto shared = std::make_unique<bt::bench::Reading>();
  for (auto _ : state) {
    shared->store.Clear();
    TimeIteration(state, figure, [&] {
      for (const bt::TelemetryRecord& record : done->store.Records()) shared->store.Append(record);
    });
    benchmark::DoNotOptimize(shared->store[kBeacons].Values[8]);
  }
  state.SetItemsProcessed(state.iterations() * kBeacons);
}

void Csv(benchmark::State& state) {
  bt::bench::Timings& figure = Figure("csv");
  figure.seconds.clear();
  const auto shared = FullStore();
  const bt::ChannelTexts captions = bt::ChannelNames();
  for (auto _ : state) {
    std::string table;
    TimeIteration(state, figure, [&] { table = bt::CsvTable(shared->store, captions, '.'); });
    benchmark::DoNotOptimize(table.data());
  }
}

// The bare numbers of the table: each value by std::to_chars with two decimals.
void CsvNumbers(benchmark::State& state) {
  bt::bench::Timings& figure = Figure("csv-numbers");
  figure.seconds.clear();
  const auto shared = FullStore();
  for (auto _ : state) {
    std::string table;
    TimeIteration(state, figure, [&] {
      table.reserve(static_cast<std::size_t>(kBeacons) * 64 + 160);
      char text[64];
      for (int r = 1; r <= shared->store.Count(); ++r) {
        for (double value : shared->store[r].Values) {
          const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
          table.append(text, result.ptr);
          table += ';';
        }
        table += "\r\n";
      }
    });
    benchmark::DoNotOptimize(table.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  const auto add = [](const char* name, void (*body)(benchmark::State&), benchmark::TimeUnit unit) {
    benchmark::RegisterBenchmark(name, body)->UseManualTime()->Unit(unit);
  };
  add("DecodeBeacon/10000_beacons", Decode, benchmark::kMicrosecond);
  add("CopyRecord/10000_records", CopyRecords, benchmark::kMicrosecond);
  add("CsvTable/10000_records", Csv, benchmark::kMillisecond);
  add("ToCharsFixed2/10000_records", CsvNumbers, benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double decode = Figure("decode").Median() / kBeacons * 1e9;
  const double copy = Figure("decode-copy").Median() / kBeacons * 1e9;
  if (decode > 0.0 && copy > 0.0) {
    bt::bench::PrintRow("DecodeBeacon, per beacon", bt::bench::Fixed(decode, 0) + " ns",
                        "record copy " + bt::bench::Fixed(copy, 0) + " ns",
                        "<= " + bt::bench::Fixed(kDecodeBudgetNs, 0) + " ns", decode / copy,
                        decode <= kDecodeBudgetNs);
  }
  const double csv = Figure("csv").Median() * 1e3;
  const double numbers = Figure("csv-numbers").Median() * 1e3;
  if (csv > 0.0 && numbers > 0.0) {
    bt::bench::PrintRow("CsvTable, 10000 records", bt::bench::Fixed(csv, 1) + " ms",
                        "to_chars " + bt::bench::Fixed(numbers, 1) + " ms",
                        "<= " + bt::bench::Fixed(kCsvBudgetMs, 0) + " ms", csv / numbers, csv <= kCsvBudgetMs);
  }
  return 0;
}
