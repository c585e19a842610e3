// Instruction-set levels for the hot loops. Every level gives bit-identical
// results; a level is only ever a faster way to the same numbers.
#pragma once

// The SSE2 and AVX2 levels exist in x86 builds only; elsewhere their files
// are not compiled and every call into them is left out with this.
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define IDCHAR_X86_LEVELS 1
#else
#define IDCHAR_X86_LEVELS 0
#endif

namespace idchar {

enum class Isa : int { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// The best level this CPU (and OS) supports, capped by the ceiling.
Isa DetectIsa();
// Tests, tools and benchmarks cap the level to run every path on one machine.
// Takes effect at the next engine load (dispatch is chosen there).
void SetIsaCeiling(Isa ceiling);
const char* IsaName(Isa isa);

}  // namespace idchar
