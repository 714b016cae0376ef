// Memory for large blocks that are filled soon after they are made (the record store, the
// tables and read buffers of a frame download): where the system offers it, backed by
// 2 MiB pages. Touching a block then costs one page fault per 2 MiB instead of one per
// 4 KiB, and in a virtual machine a fault can cost more than reading the bytes it maps.
#pragma once

#include <cstddef>
#include <utility>

namespace bt {

// The size of the pages a large block is made of where the system offers them.
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// A zero-filled block of bytes: in large pages from half a large page on (Linux), plain
// heap memory otherwise. Throws std::bad_alloc when there is no memory.
void* AllocateLargeBlock(std::size_t bytes);
// Frees a block of AllocateLargeBlock; bytes is the size it was made with.
void FreeLargeBlock(void* block, std::size_t bytes) noexcept;

// One block of AllocateLargeBlock that frees itself; empty when default-made or moved from.
class LargeBlock {
 public:
  LargeBlock() = default;
  explicit LargeBlock(std::size_t bytes) : data_(AllocateLargeBlock(bytes)), bytes_(bytes) {}
  ~LargeBlock() { FreeLargeBlock(data_, bytes_); }
  LargeBlock(LargeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  LargeBlock& operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
      FreeLargeBlock(data_, bytes_);
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }

  void* data() const { return data_; }

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// An allocator for standard containers over AllocateLargeBlock.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateLargeBlock(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeLargeBlock(p, n * sizeof(T)); }
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator&) { return true; }
};

}  // namespace bt
