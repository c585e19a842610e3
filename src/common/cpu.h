// Instruction-set levels for the hot loops. Every level gives bit-identical
// results; a level is only ever a faster way to the same numbers.
#pragma once

namespace idchar {

enum class Isa : int { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// The best level this CPU (and OS) supports, capped by the ceiling.
Isa DetectIsa();
// Tests, tools and benchmarks cap the level to run every path on one machine.
// Takes effect at the next engine load (dispatch is chosen there).
void SetIsaCeiling(Isa ceiling);
const char* IsaName(Isa isa);

}  // namespace idchar
