// AVX2 lanes for the band path's stages: four doubles per register, each
// lane with the scalar version's operations.
#include <immintrin.h>

#include <cstdint>

#include "features/band_filter.h"

namespace idchar {
namespace {

// Supplies the AVX2 build of the band path: a set of four-lane operations, and three entry points
// that the stage table can hold. The operations must be defined before band_filter_stages.h is
// included, because its templates are instantiated over them here. In the forward stage pixels
// enter through LoadColumns, and Round and NotLess then settle each spectrum part or leave it
// open. In the inverse, ToFloat and the comparison helpers do the same for responses. The pixel
// sum uses integer registers and none of these operations.
struct Avx2Ops {
  // The direct evaluation of rows takes two column groups per pass.
  static constexpr bool kTwoColumnGroups = true;
  using D = __m256d;
  using F = __m128;
  static D Zero() { return _mm256_setzero_pd(); }
  static D Set1(double x) { return _mm256_set1_pd(x); }
  static D Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, D a) { _mm256_storeu_pd(p, a); }
  static D Add(D a, D b) { return _mm256_add_pd(a, b); }
  static D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D Abs(D a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static D Round(D a) {
    // At this size neighbouring doubles are 1 apart, so the addition rounds the fraction away and
    // the subtraction recovers the integer: 2.7 gives 3. This needs |a| below 2^51 and a compiler
    // that doesn't reassociate the two steps.
    const D shift = _mm256_set1_pd(6755399441055744.0);  // 1.5 x 2^52
    return _mm256_sub_pd(_mm256_add_pd(a, shift), shift);
  }
  // Bit l answers for lane l. The unordered predicate also sets the bit for a NaN, so such a lane
  // counts as open.
  static int NotLess(D a, D b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_NLT_UQ)); }
  static void Transpose(D* r) {
    const D t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
    const D t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
    // The unpacks pair rows only within 128-bit halves: t0 holds columns 0 and 2 of rows 0 and 1.
    // Selector 0x20 joins the low halves into columns 0 and 1, 0x31 the high halves into 2 and 3.
    r[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    r[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    r[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    r[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  static F ToFloat(D a) { return _mm256_cvtpd_ps(a); }
  static int Differ(F a, F b) { return _mm_movemask_ps(_mm_cmpneq_ps(a, b)); }
  static F NoneOpen() { return _mm_setzero_ps(); }
  static F OrDiffer(F open, F a, F b) { return _mm_or_ps(open, _mm_cmpneq_ps(a, b)); }
  static bool AnyOpen(F open) { return _mm_movemask_ps(open) != 0; }
  static F Reverse(F a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
  static void StoreF(float* p, F a) { _mm_storeu_ps(p, a); }
  // Four rows of bytes interleaved so that each column's four pixels form
  // one 32-bit group, then widened to doubles.
  static void LoadColumns(const std::uint8_t* rows, const std::uint8_t* slot, D* out) {
    for (int x0 = 0; x0 < 64; x0 += 16) {
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + x0));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 64 + x0));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 128 + x0));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + 192 + x0));
      const __m128i a = _mm_unpacklo_epi8(r0, r1), b = _mm_unpackhi_epi8(r0, r1);
      const __m128i c = _mm_unpacklo_epi8(r2, r3), d = _mm_unpackhi_epi8(r2, r3);
      __m128i q[4] = {_mm_unpacklo_epi16(a, c), _mm_unpackhi_epi16(a, c), _mm_unpacklo_epi16(b, d),
                      _mm_unpackhi_epi16(b, d)};
      for (int g = 0; g < 4; ++g) {
        const int x = x0 + 4 * g;
        // The widening reads only the low four bytes, so the shifts below bring each later
        // column's group down. Lane l is row l, and slot places the column where the transform
        // expects its input.
        out[slot[x]] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(q[g]));
        out[slot[x + 1]] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(q[g], 4)));
        out[slot[x + 2]] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(q[g], 8)));
        out[slot[x + 3]] = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(q[g], 12)));
      }
    }
  }
};

}  // namespace
}  // namespace idchar

#include "features/band_filter_stages.h"

namespace idchar {

int ForwardBandAvx2(const BandPlan& plan, const SpectralPlan& spectral, const std::uint8_t* pixels,
                    double margin, const BandWork& work) {
  return ForwardBandStages<Avx2Ops>(plan, spectral, pixels, margin, work);
}

int InverseBandAvx2(const BandPlan& plan, const SpectralPlan& spectral, int index,
                    const BandWork& work, float* block) {
  return InverseBandStages<Avx2Ops>(plan, spectral, index, work, block);
}

std::int32_t PixelSumAvx2(const std::uint8_t* pixels) {
  // Byte sums of eight against zero, four 64-bit lanes of at most 2040 each.
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < kSpectrumArea; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
    sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, _mm256_setzero_si256()));
  }
  // Folds four lanes into one. The total is at most 4096 x 255 = 1044480, so the low 32 bits hold
  // it.
  __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi64(half, _mm_unpackhi_epi64(half, half));
  return _mm_cvtsi128_si32(half);
}

}  // namespace idchar
