// Fuzzes the frame-download reader with arbitrary files, read whole and in small pieces,
// once and twice over, and checks what the records must be whatever the input.
// The provider takes its choices (start count, piece size) from the end of the input;
// the rest is the file.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_carry.h"
#include "core/record_store.h"
#include "core/telemetry.h"
#include "input/satnogs_reader.h"
#include "reference.h"

namespace {

// What a load reads into: the records and the state its files carry.
struct Reading {
  bt::RecordStore store;
  bt::ReadCarry carry;
};

using ref::Require;

struct Result {
  std::vector<std::string> records;  // reception time, callsign, on-board time, values
  std::int32_t count = 0;
  std::int64_t dropped = 0, distinct = 0, duplicates = 0, skippedLines = 0, skippedObjects = 0;
  std::vector<std::string> notes;
  std::string frameLog;
};

// One Reading holds a 10000-entry store; make it once and reset what a read touches.
Reading& State(std::int32_t recordCount) {
  static Reading state;
  state.store.Clear();
  for (std::int32_t i = 0; i < recordCount; ++i) state.store.Append(bt::TelemetryRecord{});
  return state;
}

Result Read(const std::vector<std::string_view>& files, std::size_t chunk, std::int32_t startCount) {
  Result result;
  bt::ReadSink sink;
  sink.frameLog = [&result](std::string_view line) { result.frameLog += line; };
  bt::SatnogsCollection collection;
  for (const std::string_view bytes : files) {
    std::size_t at = 0;
    const bt::SatnogsSource source = [bytes, &at](char* buffer, std::size_t size) {
      const std::size_t n = std::min(size, bytes.size() - at);
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      return n;
    };
    Require(static_cast<bool>(collection.ReadSatnogsSource(source, "file", sink, chunk)),
            "a source that nothing cancels is read to its end");
  }
  Reading& state = State(startCount);
  collection.Finish(state.store);
  result.count = state.store.Count();
  result.dropped = state.store.Dropped();
  result.distinct = collection.DistinctBeacons();
  result.duplicates = collection.DuplicatesMerged();
  result.skippedLines = collection.SkippedLines();
  result.skippedObjects = collection.SkippedObjects();
  result.notes = collection.Notes();
  for (std::int32_t r = startCount + 1; r <= state.store.Count(); ++r) {
    const bt::TelemetryRecord& record = state.store[r];
    std::string text = record.RxTime.str() + "|" + record.Callsign + "|" + record.ObcTime;
    for (double v : record.Values) text += "|" + std::to_string(v);
    result.records.push_back(std::move(text));
  }
  return result;
}

bool SameReading(const Result& a, const Result& b) {
  return a.records == b.records && a.count == b.count && a.dropped == b.dropped && a.distinct == b.distinct &&
         a.duplicates == b.duplicates && a.skippedLines == b.skippedLines && a.skippedObjects == b.skippedObjects &&
         a.frameLog == b.frameLog;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::int32_t startCount =
      fdp.ConsumeBool() ? 0 : bt::kRecordCapacity - fdp.ConsumeIntegralInRange<std::int32_t>(0, 3);
  const std::size_t chunk = fdp.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string text = fdp.ConsumeRemainingBytesAsString();
  const std::string_view file(text);

  const Result whole = Read({file}, 1u << 18, startCount);
  Require(whole.count >= startCount && whole.count <= bt::kRecordCapacity, "RecordCount within the store");
  Require(whole.count - startCount + whole.dropped == whole.distinct, "every distinct beacon is a record or dropped");
  for (std::size_t i = 1; i < whole.records.size(); ++i) {
    Require(whole.records[i - 1].substr(0, 19) <= whole.records[i].substr(0, 19), "records in time order");
  }
  for (const std::string& record : whole.records) {
    Require(record.size() >= 20 && record[19] == '|', "a reception time has 19 characters");
  }

  // Pieces of any size give the same reading: lines and values cut anywhere, the
  // byte-order mark included.
  const Result pieces = Read({file}, chunk, startCount);
  Require(SameReading(whole, pieces), "reading in pieces gives the same result");
  Require(whole.notes.size() == pieces.notes.size(), "reading in pieces gives the same notes");

  // The same file twice: every beacon of the second copy merges with one of the first,
  // which keeps its time and place, so the records are those of one copy.
  const Result twice = Read({file, file}, chunk, startCount);
  Require(twice.records == whole.records, "a second copy adds no record");
  Require(twice.distinct == whole.distinct, "a second copy adds no distinct beacon");
  Require(twice.duplicates == 2 * whole.duplicates + whole.distinct, "every beacon of a second copy is merged");
  Require(twice.skippedLines == 2 * whole.skippedLines && twice.skippedObjects == 2 * whole.skippedObjects,
          "a second copy skips the same");
  Require(twice.frameLog == whole.frameLog + whole.frameLog, "a second copy logs the same frames");
  return 0;
}
