// The distinct beacons of a loading command's frame downloads: each payload once, with the
// earliest time it was heard. Memory grows with the distinct beacons only: 32 bytes each
// in blocks that never move, and an open-addressing index of 4 bytes a slot over them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/decoder.h"
#include "core/large_block.h"
#include "input/satnogs_parts.h"

namespace bt {

class BeaconIndex {
 public:
  // A time whose numeric order is time order (a SatnogsTime).
  using Time = std::uint64_t;

  BeaconIndex() = default;
  BeaconIndex(const BeaconIndex&) = delete;
  BeaconIndex& operator=(const BeaconIndex&) = delete;

  // Room in the index for at least `entries` distinct beacons, so that it is not built
  // again and again as a large file is read.
  void Reserve(std::size_t entries);
  std::size_t Count() const { return count_; }

  // A beacon's payload as its bytes 0-7, 8-15 and 15-22, each as satnogs::LoadLittle64
  // loads it. It is kept back and looked up with a few others: the memory each look-up
  // reads is asked for as the beacon comes, so that the cache misses overlap instead of
  // following one another.
  void Add(Time time, const std::uint64_t (&words)[3]) {
    Pending& beacon = pending_[pendingCount_];
    satnogs::StoreLittle64(beacon.payload, words[0]);
    satnogs::StoreLittle64(beacon.payload + 8, words[1]);
    satnogs::StoreLittle64(beacon.payload + 15, words[2]);
    beacon.time = time;
    beacon.hash = Hash(words[0], words[1], words[2]);
    // (Prefetched here: GCC 12 drops calls of a function that does nothing but prefetch.)
    if (slotCount_ != 0) __builtin_prefetch(&slots_[beacon.hash & (slotCount_ - 1)]);
    if (++pendingCount_ == pending_.size()) Flush();
  }
  // Looks up the beacons kept back; the counts are then whole.
  void Flush();

  // Every beacon added, one for each distinct payload (those past what the index can
  // name included), and every later one of the same payload.
  std::int64_t Distinct() const { return distinct_; }
  std::int64_t Duplicates() const { return duplicates_; }

  // Hands out the `keep` earliest beacons in time order (equal times in the order they
  // first turned up), then forgets every beacon; the counts stay. Returns how many were
  // not handed out.
  using Visitor = std::function<void(const std::uint8_t* payload, Time time)>;
  std::int64_t Drain(std::size_t keep, const Visitor& visit);

 private:
  // Half a cache line each: in a block that starts on a large page, a look-up that
  // reaches an entry reads one line.
  struct Entry {
    std::uint8_t payload[kBeaconPayloadSize];
    Time time;
  };
  static_assert(sizeof(Entry) == 32);
  static constexpr unsigned kBlockBits = 16;  // a block is one large page
  static constexpr std::uint32_t kBlockSize = 1u << kBlockBits;
  // A slot holds the entry number + 1 in its low bits (0: free) and hash bits above it,
  // so that a probe seldom has to look at an entry that is not the one, and reads one
  // word for it. Past the entries it can name, a beacon not seen before is dropped.
  static constexpr unsigned kIndexBits = 26;
  static constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr std::uint32_t kMaxEntries = kIndexMask - 1;

  struct Pending {
    std::uint8_t payload[kBeaconPayloadSize];
    Time time;
    std::uint64_t hash;
  };

  static std::uint64_t Hash(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t h = a * 0x9E3779B97F4A7C15u ^ std::rotl(b * 0xC2B2AE3D27D4EB4Fu, 31) ^
                      std::rotl(c * 0x165667B19E3779F9u, 17);
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93u;
    return h ^ h >> 29;
  }

  Entry& At(std::uint32_t i) { return blockEntries_[i >> kBlockBits][i & (kBlockSize - 1)]; }
  void Place(std::uint32_t entry, std::uint64_t hash);
  // Adds one beacon; a known one keeps the earlier of the two times.
  void Insert(const Pending& beacon);

  std::vector<LargeBlock> blocks_;
  std::vector<Entry*> blockEntries_;
  std::uint32_t count_ = 0;
  LargeBlock slotMemory_;
  std::uint32_t* slots_ = nullptr;
  std::size_t slotCount_ = 0;  // a power of two, or 0 before the first Reserve
  std::int64_t distinct_ = 0;
  std::int64_t duplicates_ = 0;
  std::int64_t unindexed_ = 0;  // new beacons past the entries the index can name, dropped
  std::array<Pending, 32> pending_{};
  std::size_t pendingCount_ = 0;
};

}  // namespace bt
