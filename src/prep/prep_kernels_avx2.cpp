// AVX2 versions of the preparation's inner loops: the SSE2 versions' 16-bit
// sums, sixteen pixels per register.
#include <immintrin.h>

#include <cstdint>

#include "prep/prep_kernels.h"

namespace idchar {

void DirectionalMaxRowAvx2(const std::uint8_t* above, const std::uint8_t* at, const std::uint8_t* below,
                           std::int32_t count, std::uint8_t* out) {
  if (count < 16) {
    DirectionalMaxRowSse2(above, at, below, count, out);
    return;
  }
  // The last sixteen overlap the ones before: the output is a separate
  // buffer, so computing a pixel twice writes the same byte.
  for (std::int32_t c = 0;; c += 16) {
    if (c + 16 > count) c = count - 16;
    auto load = [&](const std::uint8_t* row, int offset) {
      return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c + offset)));
    };
    // max(W + E, N + S, NW + SE, NE + SW) + 2C: the centre is common to all
    // four sums (at most 4 x 255 in signed 16 bits).
    const __m256i across = _mm256_add_epi16(load(at, 0), load(at, 2));
    const __m256i down = _mm256_add_epi16(load(above, 1), load(below, 1));
    const __m256i falling = _mm256_add_epi16(load(above, 0), load(below, 2));
    const __m256i rising = _mm256_add_epi16(load(above, 2), load(below, 0));
    const __m256i largest = _mm256_add_epi16(_mm256_max_epi16(_mm256_max_epi16(across, down), _mm256_max_epi16(falling, rising)),
                                             _mm256_slli_epi16(load(at, 1), 1));
    const __m256i shifted = _mm256_srli_epi16(largest, 2);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(shifted), _mm256_extracti128_si256(shifted, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), bytes);
    if (c + 16 == count) break;
  }
}

}  // namespace idchar
