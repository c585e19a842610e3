// AVX2 versions of the quantisation and pooling loops: lanes are
// independent elements, orientations or blocks, each computed with the
// scalar version's operations.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "features/feature_kernels.h"

namespace idchar {
namespace {

constexpr double kRoundingShift = 6755399441055744.0;

// Four blocks of four floats, transposed: out[x] holds element x of each.
void Transpose4(const float* a, const float* b, const float* c, const float* d, __m128* out) {
  __m128 r0 = _mm_loadu_ps(a), r1 = _mm_loadu_ps(b), r2 = _mm_loadu_ps(c), r3 = _mm_loadu_ps(d);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3;
}

// Levels of four doubles t (already clamped to +-100) as truncated integers.
__m128i Truncate(__m256d t) { return _mm256_cvttpd_epi32(t); }

}  // namespace

void SumOrientationsAvx2(const float* response, std::int32_t area, float* maximum, double* positiveSum,
                         double* negativeSum) {
  const __m256d zero = _mm256_setzero_pd();
  __m128 top = _mm_setzero_ps();
  __m256d positive = zero, negative = zero;
  for (std::int32_t j = 0; j < area; j += 4) {
    __m128 v[4];
    Transpose4(response + j, response + area + j, response + 2 * area + j, response + 3 * area + j, v);
    for (int k = 0; k < 4; ++k) {
      // Lane o is orientation o; std::max(m, v) is v only when m < v.
      top = _mm_max_ps(v[k], top);
      const __m256d d = _mm256_cvtps_pd(v[k]);
      positive = _mm256_add_pd(positive, _mm256_max_pd(d, zero));
      negative = _mm256_add_pd(negative, _mm256_min_pd(d, zero));
    }
  }
  _mm_storeu_ps(maximum, top);
  _mm256_storeu_pd(positiveSum, positive);
  _mm256_storeu_pd(negativeSum, negative);
}

void QuantiseOrientationAvx2(float* values, std::int32_t area, float maximum, float positiveMean,
                             float negativeMean, const float* tanhTable) {
  const double top = maximum;
  const __m256d inverseMaximum = _mm256_set1_pd(1.0 / top);
  const __m256d topVector = _mm256_set1_pd(top);
  const __m128 zero = _mm_setzero_ps();
  const __m128 pm = _mm_set1_ps(positiveMean), nm = _mm_set1_ps(negativeMean);
  const __m256d pmd = _mm256_set1_pd(positiveMean), nmd = _mm256_set1_pd(negativeMean);
  const __m256d minus30 = _mm256_set1_pd(-30.0);
  const __m256d high = _mm256_set1_pd(100.0), low = _mm256_set1_pd(-100.0);
  const __m256d shift = _mm256_set1_pd(kRoundingShift);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  const __m256d tiny = _mm256_set1_pd(1e-12);
  const __m128i centre = _mm_set1_epi32(30), levelTop = _mm_set1_epi32(60), zeroInt = _mm_setzero_si128();
  for (std::int32_t j = 0; j < area; j += 4) {
    const __m128 v = _mm_loadu_ps(values + j);
    const __m128 positive = _mm_cmpgt_ps(v, zero), negative = _mm_cmplt_ps(v, zero);
    const __m128 nearZero = _mm_or_ps(_mm_and_ps(positive, _mm_cmplt_ps(v, pm)),
                                      _mm_and_ps(negative, _mm_cmplt_ps(nm, v)));
    const __m256d vd = _mm256_cvtps_pd(v);
    const __m128 sp = _mm256_cvtpd_ps(_mm256_sub_pd(vd, pmd));
    const __m128 sn = _mm256_cvtpd_ps(_mm256_sub_pd(vd, nmd));
    const __m128 shifted = _mm_add_ps(_mm_and_ps(positive, sp), _mm_and_ps(negative, sn));
    const __m256d scaled = _mm256_mul_pd(minus30, _mm256_cvtps_pd(shifted));
    // std::min(100, std::max(-100, x)): max_pd/min_pd return the second
    // operand on ties, as std::max(a, b) = a < b ? b : a does here.
    __m256d t = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(scaled, inverseMaximum), low), high);
    const __m256d nearest = _mm256_sub_pd(_mm256_add_pd(t, shift), shift);
    const __m256d close = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(t, nearest), absMask), tiny, _CMP_LT_OQ);
    if (_mm256_movemask_pd(close) != 0) {
      const __m256d exact = _mm256_min_pd(_mm256_max_pd(_mm256_div_pd(scaled, topVector), low), high);
      t = _mm256_blendv_pd(t, exact, close);
    }
    const __m128i whole = Truncate(t);
    __m128i q = _mm_min_epi32(levelTop, _mm_max_epi32(zeroInt, _mm_sub_epi32(centre, whole)));
    q = _mm_blendv_epi8(q, centre, _mm_castps_si128(nearZero));
    // Four plain loads: gathers are slow on several AVX2 processors.
    alignas(16) std::int32_t level[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(level), q);
    values[j] = tanhTable[level[0]];
    values[j + 1] = tanhTable[level[1]];
    values[j + 2] = tanhTable[level[2]];
    values[j + 3] = tanhTable[level[3]];
  }
}

void SumBlocksAvx2(const float* values, float* blockSums) {
  const __m256d zero = _mm256_setzero_pd();
  for (int r = 0; r < 16; ++r) {
    for (int c0 = 0; c0 < 16; c0 += 4) {
      // Lane b is block c0 + b; each takes its values row by row.
      __m256d positive = zero, negative = zero;
      for (int y = 4 * r; y < 4 * r + 4; ++y) {
        const float* row = values + y * 64 + c0 * 4;
        __m128 v[4];
        Transpose4(row, row + 4, row + 8, row + 12, v);
        for (int x = 0; x < 4; ++x) {
          const __m256d d = _mm256_cvtps_pd(v[x]);
          positive = _mm256_add_pd(positive, _mm256_max_pd(d, zero));
          negative = _mm256_sub_pd(negative, _mm256_min_pd(d, zero));
        }
      }
      _mm_storeu_ps(blockSums + r * 16 + c0, _mm256_cvtpd_ps(positive));
      _mm_storeu_ps(blockSums + 256 + r * 16 + c0, _mm256_cvtpd_ps(negative));
    }
  }
}

}  // namespace idchar
