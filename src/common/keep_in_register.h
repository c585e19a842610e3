// A hint for the AVX2 kernels' running sums.
#pragma once

#include <immintrin.h>

namespace idchar {

// An empty statement that needs v in a register: a running sum marked so
// stays one chain of additions in a register through its loop, where GCC
// would otherwise regroup the additions of several sums into one tree and
// keep its pieces in memory.
inline __m256i KeepInRegister(__m256i v) {
#if defined(__GNUC__)
  __asm__("" : "+x"(v));
#endif
  return v;
}

}  // namespace idchar
