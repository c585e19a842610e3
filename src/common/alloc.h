// All memory the engine obtains goes through here: aligned blocks that never
// throw, and a counter that tests use to make one chosen allocation fail.
#pragma once

#include <cstddef>

namespace idchar {

// 64-byte aligned block of `bytes` bytes (uninitialised), or nullptr.
void* AllocateBytes(std::size_t bytes);
// Releases a block from AllocateBytes; nullptr is ignored.
void ReleaseBytes(void* block);

template <typename T>
T* AllocateArray(std::size_t count) {
  return static_cast<T*>(AllocateBytes(count * sizeof(T)));
}

// Fault injection for tests: the allocation numbered `nth` from now (0 is the
// next one) fails; a negative value turns failures off. The count of
// allocations made since the last call is returned by AllocationsSince().
void FailAllocationAfter(long nth);
long AllocationsSinceReset();
// Blocks obtained and not yet released, over the whole process: tests use it
// to see that a failed load leaves nothing behind.
long LiveAllocations();

}  // namespace idchar
