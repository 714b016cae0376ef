/*
 * Keeps each distinct 23-byte payload once, with its earliest time. Add stages beacons that Flush
 * passes to Insert. Insert probes the slot table by hash, and then either lowers a known entry's
 * time or appends a new entry to fixed blocks and places it. Reserve regrows the table from the
 * stored payloads, and Drain hands out the earliest entries in order and then frees all storage.
 */
#include "input/beacon_index.h"

#include <algorithm>
#include <cstring>

namespace bt {

using satnogs::LoadLittle64;

// This is linear probing from hash & mask. It always finds a free slot because Insert reserves
// room for one more entry first, keeping the table under 3/4 full. The slot keeps the hash's top 6
// bits as a tag above the entry number + 1.
void BeaconIndex::Place(std::uint32_t entry, std::uint64_t hash) {
  const std::size_t mask = slotCount_ - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(hash >> 58) << kIndexBits | (entry + 1);
}

// Within the load limit of 3/4.
void BeaconIndex::Reserve(std::size_t entries) {
  // For example, 769 entries in 1024 slots gives 3076 > 3072, so the table grows to 2048 slots.
  std::size_t size = slotCount_ == 0 ? 1024 : slotCount_;
  while (entries * 4 > size * 3) size *= 2;
  if (size == slotCount_) return;
  slotMemory_ = LargeBlock();  // the old index goes first; the entries hold the hashes' source
  slotMemory_ = LargeBlock(size * sizeof(std::uint32_t));
  slots_ = static_cast<std::uint32_t*>(slotMemory_.data());
  slotCount_ = size;
  // Hashes are not stored, so each is recomputed from its entry's payload, from the same
  // overlapping words Add hashes.
  for (std::uint32_t i = 0; i < count_; ++i) {
    const std::uint8_t* p = At(i).payload;
    Place(i, Hash(LoadLittle64(p), LoadLittle64(p + 8), LoadLittle64(p + 15)));
  }
}

void BeaconIndex::Insert(const Pending& beacon) {
  Reserve(static_cast<std::size_t>(count_) + 1);
  const std::uint32_t tag = static_cast<std::uint32_t>(beacon.hash >> 58) << kIndexBits;
  const std::size_t mask = slotCount_ - 1;
  for (std::size_t i = beacon.hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) break;
    // A different tag means a different payload, so the entry itself is not read.
    if ((slot & ~kIndexMask) != tag) continue;
    Entry& e = At((slot & kIndexMask) - 1);
    if (std::memcmp(e.payload, beacon.payload, kBeaconPayloadSize) == 0) {
      e.time = std::min(e.time, beacon.time);
      ++duplicates_;
      return;
    }
  }
  // The beacon counts as distinct even when the index is full and it is dropped.
  ++distinct_;
  if (count_ == kMaxEntries) {
    ++unindexed_;
    return;
  }
  // A new block is made whenever count_ reaches a multiple of 65536.
  if ((count_ >> kBlockBits) == blocks_.size()) {
    blocks_.emplace_back(kBlockSize * sizeof(Entry));
    blockEntries_.push_back(static_cast<Entry*>(blocks_.back().data()));
  }
  Entry& e = At(count_);
  std::memcpy(e.payload, beacon.payload, kBeaconPayloadSize);
  e.time = beacon.time;
  Place(count_, beacon.hash);
  ++count_;
}

void BeaconIndex::Flush() {
  for (std::size_t i = 0; i < pendingCount_; ++i) Insert(pending_[i]);
  pendingCount_ = 0;
}

std::int64_t BeaconIndex::Drain(std::size_t keep, const Visitor& visit) {
  Flush();
  keep = std::min<std::size_t>(keep, count_);
  // The `keep` earliest, by time and then by first appearance, in a heap whose top is
  // the latest of them.
  struct Key {
    Time time;
    std::uint32_t entry;
    bool operator<(const Key& other) const { return time != other.time ? time < other.time : entry < other.entry; }
  };
  std::vector<Key> heap;
  heap.reserve(keep);
  // A max-heap holds the keep earliest so far, and a key earlier than the latest kept replaces it.
  // With keep 0 nothing is scanned.
  for (std::uint32_t i = 0; i < count_ && keep > 0; ++i) {
    const Key key{At(i).time, i};
    if (heap.size() < keep) {
      heap.push_back(key);
      std::push_heap(heap.begin(), heap.end());
    } else if (key < heap.front()) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = key;
      std::push_heap(heap.begin(), heap.end());
    }
  }
  std::sort_heap(heap.begin(), heap.end());
  for (const Key& key : heap) visit(At(key.entry).payload, key.time);

  // For example, 10 entries, keep 3 and 2 unindexed leave 9.
  const std::int64_t left = static_cast<std::int64_t>(count_ - keep) + unindexed_;
  unindexed_ = 0;
  blocks_.clear();
  blockEntries_.clear();
  count_ = 0;
  slotMemory_ = LargeBlock();
  slots_ = nullptr;
  slotCount_ = 0;
  return left;
}

}  // namespace bt
