#include "core/large_block.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace bt {
namespace {

#if defined(__linux__)
// Large pages pay off from about half of one: the store of 10000 records is 1.5 MB.
constexpr std::size_t kLargeFrom = kLargePageBytes / 2;

std::size_t RoundedToLargePages(std::size_t bytes) {
  return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}
#endif

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
#if defined(__linux__)
  if (bytes >= kLargeFrom) {
    // Mapped one large page longer, so that an aligned start can be cut out of it; fresh
    // mappings read as zeros.
    const std::size_t rounded = RoundedToLargePages(bytes);
    void* const mapped =
        ::mmap(nullptr, rounded + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (at + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    if (aligned > at) ::munmap(mapped, aligned - at);
    const std::uintptr_t tail = aligned + rounded;
    if (tail < at + rounded + kLargePageBytes) ::munmap(reinterpret_cast<void*>(tail), at + rounded + kLargePageBytes - tail);
    void* const block = reinterpret_cast<void*>(aligned);
    ::madvise(block, rounded, MADV_HUGEPAGE);  // only a hint: small pages work the same, slower
    return block;
  }
#endif
  void* const block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void FreeLargeBlock(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
  if (block == nullptr) return;
#if defined(__linux__)
  if (bytes >= kLargeFrom) {
    ::munmap(block, RoundedToLargePages(bytes));
    return;
  }
#endif
  std::free(block);
}

}  // namespace bt
