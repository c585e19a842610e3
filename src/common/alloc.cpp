/*
 * Hands out 64-byte aligned blocks cut from malloc, storing malloc's own pointer just below each
 * block so that release can find it. Atomic counters track attempts, failed ones included, and
 * live blocks; an armed attempt number makes one request fail.
 */
#include "common/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace idchar {
namespace {

constexpr std::size_t kAlignment = 64;
std::atomic<long> gAllocations{0};
std::atomic<long> gFailAt{-1};
std::atomic<long> gLive{0};

}  // namespace

void* AllocateBytes(std::size_t bytes) {
  long n = gAllocations.fetch_add(1);
  long failAt = gFailAt.load();
  if (failAt >= 0 && n == failAt) return nullptr;
  // Without this check the sum below could wrap and yield a block smaller than requested.
  if (bytes > SIZE_MAX - kAlignment - sizeof(void*)) return nullptr;
  // Over-allocate and keep the raw pointer just before the aligned block:
  // aligned_alloc is missing from the Windows C runtime.
  void* raw = std::malloc(bytes + kAlignment + sizeof(void*));
  if (raw == nullptr) return nullptr;
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  // Rounds up to a multiple of 64, so 0x1018 becomes 0x1040; this skips at most 63 bytes, which
  // the padding covers.
  std::uintptr_t aligned = (start + kAlignment - 1) & ~static_cast<std::uintptr_t>(kAlignment - 1);
  void* block = reinterpret_cast<void*>(aligned);
  std::memcpy(static_cast<char*>(block) - sizeof(void*), &raw, sizeof(void*));
  gLive.fetch_add(1);
  return block;
}

void ReleaseBytes(void* block) {
  if (block == nullptr) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof(void*));
  std::free(raw);
  gLive.fetch_sub(1);
}

void FailAllocationAfter(long nth) {
  gAllocations.store(0);
  gFailAt.store(nth);
}

long AllocationsSinceReset() { return gAllocations.load(); }

long LiveAllocations() { return gLive.load(); }

}  // namespace idchar
