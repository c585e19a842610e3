// Calls an exported function through a thunk that measures the stack: how
// many argument bytes the callee removed (a __stdcall callee removes them
// all, a cdecl callee none), with the stack pointer shifted by a chosen
// amount first, since 32-bit callers only guarantee 4-byte alignment.
#pragma once

#include <cstdint>

namespace idchar_host {

struct ProbedCall {
  std::uint32_t result = 0;
  std::int32_t poppedBytes = -1;  // -1: not measurable on this platform
};

// True where the measurement exists (32-bit x86).
bool StackProbeAvailable();

// Pushes `count` 32-bit arguments (args[0] last, so it is the first
// argument) such that the stack pointer at the call is `shift` bytes (0, 4,
// 8 or 12) below a multiple of 16, calls `function` and reports its result
// and the bytes it popped. 32-bit Windows callers guarantee only 4-byte
// alignment; the i386 System V ABI requires 16 (shift 0).
ProbedCall CallProbed(void* function, const std::uint32_t* args, std::uint32_t count,
                      std::uint32_t shift);

}  // namespace idchar_host
