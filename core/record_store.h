// The records of one load or one live session. The store has one owner at a time: the
// window, or a load's worker while it reads (the window hands the store over and takes it
// back after each file), so no two threads ever touch it at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/large_block.h"
#include "core/telemetry.h"

namespace bt {

using BeaconPayload = std::span<const std::uint8_t, kBeaconPayloadSize>;

// Fills record from a 23-byte beacon payload received at rxTime. The record's texts keep
// their storage, so a store that is filled again allocates little.
void DecodePayload(BeaconPayload payload, const SharedText& rxTime, TelemetryRecord& record);

// kRecordCapacity records addressed 1..Count(); there is no record 0. Clearing only resets
// the count: entries beyond it keep what they held until an append overwrites them, and
// nothing reads them.
class RecordStore {
 public:
  RecordStore() : entries_(kRecordCapacity) {}
  RecordStore(RecordStore&&) noexcept = default;
  RecordStore& operator=(RecordStore&&) noexcept = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  int Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ >= kRecordCapacity; }
  // Beacons that found the store full since it was last cleared.
  std::int64_t Dropped() const { return dropped_; }

  // Record index, 1 <= index <= Count().
  const TelemetryRecord& operator[](int index) const { return entries_[static_cast<std::size_t>(index - 1)]; }
  // Records 1..Count() in order.
  std::span<const TelemetryRecord> Records() const { return {entries_.data(), static_cast<std::size_t>(count_)}; }

  // Decodes one beacon into the next record. When the store is full the beacon is only
  // counted as dropped, and false comes back.
  bool Append(BeaconPayload payload, const SharedText& rxTime) {
    if (Full()) {
      ++dropped_;
      return false;
    }
    DecodePayload(payload, rxTime, entries_[static_cast<std::size_t>(count_)]);
    ++count_;  // only once the record is whole
    return true;
  }
  // Appends a record whose values were made elsewhere (generated, or decoded earlier).
  bool Append(const TelemetryRecord& record) {
    if (Full()) {
      ++dropped_;
      return false;
    }
    entries_[static_cast<std::size_t>(count_)] = record;
    ++count_;
    return true;
  }
  // Counts beacons that a reader dropped without offering them.
  void CountDropped(std::int64_t beacons) { dropped_ += beacons; }
  // Empties the store for a new load.
  void Clear() {
    count_ = 0;
    dropped_ = 0;
  }

 private:
  std::vector<TelemetryRecord, LargeBlockAllocator<TelemetryRecord>> entries_;
  int count_ = 0;
  std::int64_t dropped_ = 0;
};

}  // namespace bt
