// SSE2 versions of the preparation's inner loops: 16-bit lanes hold the
// integer sums of the plain versions, which never leave 16 bits (or pair
// into 32 bits exactly).
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "prep/prep_kernels.h"

namespace idchar {

void ResampleRowOnGridSse2(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                           std::int32_t span, std::int16_t* blend, const std::int32_t* pairs,
                           const std::int16_t* weights, std::int32_t count, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i fraction = _mm_set1_epi16(static_cast<std::int16_t>(a));
  std::int32_t x = 0;
  // At most 32 x 255 = 8160, and a (bottom - top) within +-31 x 255. The
  // last sixteen may overlap the ones before (the same values again).
  for (; x < span && span >= 16; x += 16) {
    if (x + 16 > span) x = span - 16;
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x));
    const __m128i tl = _mm_unpacklo_epi8(t, zero), th = _mm_unpackhi_epi8(t, zero);
    const __m128i bl = _mm_unpacklo_epi8(b, zero), bh = _mm_unpackhi_epi8(b, zero);
    const __m128i vl =
        _mm_add_epi16(_mm_slli_epi16(tl, 5), _mm_mullo_epi16(fraction, _mm_sub_epi16(bl, tl)));
    const __m128i vh =
        _mm_add_epi16(_mm_slli_epi16(th, 5), _mm_mullo_epi16(fraction, _mm_sub_epi16(bh, th)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blend + x), vl);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blend + x + 8), vh);
  }
  for (; x < span; ++x)
    blend[x] = static_cast<std::int16_t>(32 * top[x] + a * (bottom[x] - top[x]));
  blend[span] = 0;  // read (with weight 0) by an output on the last column
  // Four outputs per multiply-add: the pair (V(left), V(left + 1)) times
  // (32 - b, b), summed into 32 bits (at most 255 x 1024).
  std::int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i sums[2];
    for (int h = 0; h < 2; ++h) {
      std::int32_t p[4];
      for (int l = 0; l < 4; ++l) std::memcpy(&p[l], blend + pairs[i + 4 * h + l], sizeof p[l]);
      const __m128i lo = _mm_unpacklo_epi32(_mm_cvtsi32_si128(p[0]), _mm_cvtsi32_si128(p[1]));
      const __m128i hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128(p[2]), _mm_cvtsi32_si128(p[3]));
      const __m128i w =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * (i + 4 * h)));
      sums[h] = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi64(lo, hi), w), 10);
    }
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
  }
  for (; i < count; ++i) {
    const std::int16_t* pair = blend + pairs[i];
    out[i] =
        static_cast<std::uint8_t>((weights[2 * i] * pair[0] + weights[2 * i + 1] * pair[1]) >> 10);
  }
}

void DirectionalMaxRowSse2(const std::uint8_t* above, const std::uint8_t* at,
                           const std::uint8_t* below, std::int32_t count, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  std::int32_t c = 0;
  // Sums of at most 4 x 255 in signed 16 bits; their maximum is the signed one.
  for (; c + 8 <= count; c += 8) {
    auto load = [&](const std::uint8_t* row, int offset) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + c + offset)),
                               zero);
    };
    // The centre is common to all four sums: added after the maximum.
    const __m128i across = _mm_add_epi16(load(at, 0), load(at, 2));
    const __m128i down = _mm_add_epi16(load(above, 1), load(below, 1));
    const __m128i falling = _mm_add_epi16(load(above, 0), load(below, 2));
    const __m128i rising = _mm_add_epi16(load(above, 2), load(below, 0));
    const __m128i largest =
        _mm_add_epi16(_mm_max_epi16(_mm_max_epi16(across, down), _mm_max_epi16(falling, rising)),
                      _mm_slli_epi16(load(at, 1), 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + c),
                     _mm_packus_epi16(_mm_srli_epi16(largest, 2), zero));
  }
  for (; c < count; ++c) {
    const int centre = 2 * at[c + 1];
    const int across = at[c] + centre + at[c + 2];
    const int down = above[c + 1] + centre + below[c + 1];
    const int falling = above[c] + centre + below[c + 2];
    const int rising = above[c + 2] + centre + below[c];
    int largest = across > down ? across : down;
    largest = largest > falling ? largest : falling;
    largest = largest > rising ? largest : rising;
    out[c] = static_cast<std::uint8_t>(largest >> 2);
  }
}

}  // namespace idchar
