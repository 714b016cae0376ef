// The records of one load or one live session. The store has one owner at a time: the
// window, or a load's worker while it reads (the window hands the store over and takes it
// back after each file), so no two threads ever touch it at once.
#pragma once

#include <algorithm>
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

// At most kRecordCapacity records, addressed 1..Count(); there is no record 0. A load keeps
// the first kRecordCapacity and counts the beacons beyond them as dropped; live reception
// keeps the newest, the oldest record leaving as a new one comes. Clearing only resets the
// count: entries beyond the records keep what they held until an append overwrites them,
// and nothing reads them.
class RecordStore {
 public:
  enum class Keep { First, Newest };

  RecordStore() : entries_(kRecordCapacity) {}
  RecordStore(RecordStore&&) noexcept = default;
  RecordStore& operator=(RecordStore&&) noexcept = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  int Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  // The store takes no more beacons (keeping the first ones, it has all it keeps).
  bool Full() const { return keep_ == Keep::First && count_ >= kRecordCapacity; }
  Keep Keeps() const { return keep_; }
  // Beacons that found the store full since it was last cleared.
  std::int64_t Dropped() const { return dropped_; }
  // Keeping the newest: records that left to make room for newer ones since the last clear.
  std::int64_t RolledOff() const { return rolledOff_; }

  // Record index, 1 <= index <= Count(); 1 is the oldest kept.
  const TelemetryRecord& operator[](int index) const {
    return entries_[static_cast<std::size_t>(first_) + static_cast<std::size_t>(index - 1)];
  }
  // Records 1..Count() in order, side by side.
  std::span<const TelemetryRecord> Records() const {
    return {entries_.data() + first_, static_cast<std::size_t>(count_)};
  }

  // Decodes one beacon into the next record. When the store is full the beacon is only
  // counted as dropped, and false comes back.
  bool Append(BeaconPayload payload, const SharedText& rxTime) {
    if (Full()) {
      ++dropped_;
      return false;
    }
    DecodePayload(payload, rxTime, NextEntry());
    Commit();  // only once the record is whole
    return true;
  }
  // Appends a record whose values were made elsewhere (generated, or decoded earlier).
  bool Append(const TelemetryRecord& record) {
    if (Full()) {
      ++dropped_;
      return false;
    }
    NextEntry() = record;
    Commit();
    return true;
  }
  // Counts beacons that a reader dropped without offering them.
  void CountDropped(std::int64_t beacons) { dropped_ += beacons; }
  // Empties the store for a new load (keep First) or a live session (keep Newest).
  void Clear(Keep keep = Keep::First) {
    count_ = 0;
    first_ = 0;
    dropped_ = 0;
    rolledOff_ = 0;
    keep_ = keep;
  }

 private:
  // The entry the next record goes to. Keeping the newest, the records slide along twice
  // the capacity and move back to the front once they reach its end: one record moved per
  // record appended, on average, and the records stay side by side for Records().
  TelemetryRecord& NextEntry() {
    std::size_t next = static_cast<std::size_t>(first_) + static_cast<std::size_t>(count_);
    if (next == entries_.size()) {
      constexpr auto kSlideRoom = 2 * static_cast<std::size_t>(kRecordCapacity);
      if (entries_.size() < kSlideRoom) {
        entries_.resize(kSlideRoom);
      } else {
        std::move(entries_.begin() + first_, entries_.begin() + first_ + count_, entries_.begin());
        first_ = 0;
        next = static_cast<std::size_t>(count_);
      }
    }
    return entries_[next];
  }
  void Commit() {
    if (count_ < kRecordCapacity) {
      ++count_;
    } else {  // keeping the newest: the oldest leaves
      ++first_;
      ++rolledOff_;
    }
  }

  std::vector<TelemetryRecord, LargeBlockAllocator<TelemetryRecord>> entries_;
  int first_ = 0;  // the entry of record 1
  int count_ = 0;
  std::int64_t dropped_ = 0;
  std::int64_t rolledOff_ = 0;
  Keep keep_ = Keep::First;
};

}  // namespace bt
