/*
 * Probes the processor once and returns the lower of that level and an adjustable ceiling.
 */
#include "common/cpu.h"

#include <atomic>

namespace idchar {
namespace {
std::atomic<int> gCeiling{static_cast<int>(Isa::kAvx2)};

Isa ProbeCpu() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  __builtin_cpu_init();
  // libgcc's probe also checks that the OS saves the AVX state.
  if (__builtin_cpu_supports("avx2")) return Isa::kAvx2;
  if (__builtin_cpu_supports("sse2")) return Isa::kSse2;
#endif
  return Isa::kScalar;
}
}  // namespace

Isa DetectIsa() {
  static const Isa probed = ProbeCpu();
  int ceiling = gCeiling.load();
  // The enum values rise with capability, so this is a minimum: AVX2 (2) under an SSE2 ceiling (1)
  // gives SSE2, while a scalar CPU stays scalar under a higher ceiling.
  return static_cast<int>(probed) < ceiling ? probed : static_cast<Isa>(ceiling);
}

void SetIsaCeiling(Isa ceiling) { gCeiling.store(static_cast<int>(ceiling)); }

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return "scalar";
    case Isa::kSse2:
      return "sse2";
    case Isa::kAvx2:
      return "avx2";
  }
  return "unknown";
}

}  // namespace idchar
