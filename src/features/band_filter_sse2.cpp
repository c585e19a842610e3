// SSE2 lanes for the band path's stages: four doubles as two registers of
// two, each lane with the scalar version's operations.
#include <emmintrin.h>

#include <cstdint>

#include "features/band_filter.h"

namespace idchar {
namespace {

struct Sse2Ops {
  // The direct evaluation of rows takes one column group per pass (two
  // would not fit the registers).
  static constexpr bool kTwoColumnGroups = false;
  struct D {
    __m128d lo;  // lanes 0 and 1
    __m128d hi;  // lanes 2 and 3
  };
  using F = __m128;
  static D Zero() { return D{_mm_setzero_pd(), _mm_setzero_pd()}; }
  static D Set1(double x) { return D{_mm_set1_pd(x), _mm_set1_pd(x)}; }
  static D Load(const double* p) { return D{_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
  static void Store(double* p, D a) {
    _mm_storeu_pd(p, a.lo);
    _mm_storeu_pd(p + 2, a.hi);
  }
  static D Add(D a, D b) { return D{_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
  static D Sub(D a, D b) { return D{_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
  static D Mul(D a, D b) { return D{_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
  static D Abs(D a) {
    const __m128d sign = _mm_set1_pd(-0.0);
    return D{_mm_andnot_pd(sign, a.lo), _mm_andnot_pd(sign, a.hi)};
  }
  static D Round(D a) {
    const __m128d shift = _mm_set1_pd(6755399441055744.0);  // 1.5 x 2^52
    return D{_mm_sub_pd(_mm_add_pd(a.lo, shift), shift),
             _mm_sub_pd(_mm_add_pd(a.hi, shift), shift)};
  }
  static int NotLess(D a, D b) {
    return _mm_movemask_pd(_mm_cmpnlt_pd(a.lo, b.lo)) |
           (_mm_movemask_pd(_mm_cmpnlt_pd(a.hi, b.hi)) << 2);
  }
  static void Transpose(D* r) {
    const D a = r[0], b = r[1], c = r[2], d = r[3];
    r[0] = D{_mm_unpacklo_pd(a.lo, b.lo), _mm_unpacklo_pd(c.lo, d.lo)};
    r[1] = D{_mm_unpackhi_pd(a.lo, b.lo), _mm_unpackhi_pd(c.lo, d.lo)};
    r[2] = D{_mm_unpacklo_pd(a.hi, b.hi), _mm_unpacklo_pd(c.hi, d.hi)};
    r[3] = D{_mm_unpackhi_pd(a.hi, b.hi), _mm_unpackhi_pd(c.hi, d.hi)};
  }
  static F ToFloat(D a) { return _mm_movelh_ps(_mm_cvtpd_ps(a.lo), _mm_cvtpd_ps(a.hi)); }
  static int Differ(F a, F b) { return _mm_movemask_ps(_mm_cmpneq_ps(a, b)); }
  static F NoneOpen() { return _mm_setzero_ps(); }
  static F OrDiffer(F open, F a, F b) { return _mm_or_ps(open, _mm_cmpneq_ps(a, b)); }
  static bool AnyOpen(F open) { return _mm_movemask_ps(open) != 0; }
  static F Reverse(F a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static void StoreF(float* p, F a) { _mm_storeu_ps(p, a); }
  // Four rows of bytes interleaved so that each column's four pixels form
  // one 32-bit group, then widened to doubles.
  static void LoadColumns(const std::uint8_t* rows, const std::uint8_t* slot, D* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int x0 = 0; x0 < 64; x0 += 16) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + x0));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 64 + x0));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 128 + x0));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 192 + x0));
      const __m128i a = _mm_unpacklo_epi8(r0, r1), b = _mm_unpackhi_epi8(r0, r1);
      const __m128i c = _mm_unpacklo_epi8(r2, r3), d = _mm_unpackhi_epi8(r2, r3);
      const __m128i q[4] = {_mm_unpacklo_epi16(a, c), _mm_unpackhi_epi16(a, c),
                            _mm_unpacklo_epi16(b, d), _mm_unpackhi_epi16(b, d)};
      for (int g = 0; g < 4; ++g) {
        // Bytes to 16 bits: columns x, x + 1 and x + 2, x + 3 in two registers.
        const __m128i low = _mm_unpacklo_epi8(q[g], zero), high = _mm_unpackhi_epi8(q[g], zero);
        const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int k = 0; k < 4; ++k) {
          out[slot[x0 + 4 * g + k]] =
              D{_mm_cvtepi32_pd(words[k]),
                _mm_cvtepi32_pd(_mm_shuffle_epi32(words[k], _MM_SHUFFLE(1, 0, 3, 2)))};
        }
      }
    }
  }
};

}  // namespace
}  // namespace idchar

#include "features/band_filter_stages.h"

namespace idchar {

int ForwardBandSse2(const BandPlan& plan, const SpectralPlan& spectral, const std::uint8_t* pixels,
                    double margin, const BandWork& work) {
  return ForwardBandStages<Sse2Ops>(plan, spectral, pixels, margin, work);
}

int InverseBandSse2(const BandPlan& plan, const SpectralPlan& spectral, int index,
                    const BandWork& work, float* block) {
  return InverseBandStages<Sse2Ops>(plan, spectral, index, work, block);
}

std::int32_t PixelSumSse2(const std::uint8_t* pixels) {
  // Byte sums of eight against zero, two 64-bit lanes of at most 2040 each.
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < kSpectrumArea; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(v, _mm_setzero_si128()));
  }
  sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
  return _mm_cvtsi128_si32(sum);
}

}  // namespace idchar
