// AVX2 versions of the quantisation and pooling loops: lanes are
// independent elements, orientations or blocks, each computed with the
// scalar version's operations.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "features/feature_kernels.h"

namespace idchar {
namespace {

// Four blocks of four floats, transposed: out[x] holds element x of each.
void Transpose4(const float* a, const float* b, const float* c, const float* d, __m128* out) {
  __m128 r0 = _mm_loadu_ps(a), r1 = _mm_loadu_ps(b), r2 = _mm_loadu_ps(c), r3 = _mm_loadu_ps(d);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3;
}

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
  // The scalar version's operations, four values at a time.
  const double top = maximum;
  const __m256d factor = _mm256_set1_pd(-30.0 * (1.0 / top));
  const __m256d topVector = _mm256_set1_pd(top);
  const __m128 zero = _mm_setzero_ps();
  const __m128 pm = _mm_set1_ps(positiveMean), nm = _mm_set1_ps(negativeMean);
  const __m256d minus30 = _mm256_set1_pd(-30.0);
  const __m256d high = _mm256_set1_pd(100.5), low = _mm256_set1_pd(-100.5);
  const __m256d epsilon = _mm256_set1_pd(1e-12);
  const __m128i centre = _mm_set1_epi32(30), levelTop = _mm_set1_epi32(60), zeroInt = _mm_setzero_si128();
  // Levels first, a chunk at a time, then the table lookups: keeps the
  // lookups out of the vector code's dependency chains.
  constexpr std::int32_t kChunk = 256;
  alignas(16) std::int32_t level[kChunk];
  for (std::int32_t start = 0; start < area; start += kChunk) {
    const std::int32_t end = start + kChunk < area ? start + kChunk : area;
    for (std::int32_t j = start; j < end; j += 4) {
      const __m128 v = _mm_loadu_ps(values + j);
      const __m128 positive = _mm_cmpgt_ps(v, zero), negative = _mm_cmplt_ps(v, zero);
      const __m128 nearZero = _mm_or_ps(_mm_and_ps(positive, _mm_cmplt_ps(v, pm)),
                                        _mm_and_ps(negative, _mm_cmplt_ps(nm, v)));
      const __m128 mean = _mm_add_ps(_mm_and_ps(positive, pm), _mm_and_ps(negative, nm));
      // float(double(v) - mean) is the float difference itself: rounding
      // an exact sum first to double (53 >= 2 x 24 + 2 bits) and then to
      // float gives the float nearest to it.
      const __m256d shifted = _mm256_cvtps_pd(_mm_sub_ps(v, mean));
      // std::min(100.5, std::max(-100.5, x)): max_pd/min_pd return the
      // second operand on ties, as std::max(a, b) = a < b ? b : a does here.
      const __m256d t = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(shifted, factor), low), high);
      __m128i whole = _mm256_cvttpd_epi32(_mm256_sub_pd(t, epsilon));
      const __m128i upper = _mm256_cvttpd_epi32(_mm256_add_pd(t, epsilon));
      const __m128i differ = _mm_cmpeq_epi32(whole, upper);
      if (_mm_movemask_ps(_mm_castsi128_ps(differ)) != 0xF) {
        const __m256d exact = _mm256_div_pd(_mm256_mul_pd(minus30, shifted), topVector);
        const __m128i decided = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(exact, low), high));
        whole = _mm_blendv_epi8(decided, whole, differ);
      }
      __m128i q = _mm_min_epi32(levelTop, _mm_max_epi32(zeroInt, _mm_sub_epi32(centre, whole)));
      q = _mm_blendv_epi8(q, centre, _mm_castps_si128(nearZero));
      _mm_store_si128(reinterpret_cast<__m128i*>(level + (j - start)), q);
    }
    for (std::int32_t j = start; j < end; ++j) values[j] = tanhTable[level[j - start]];
  }
}

void PoolPaddedAvx2(const float (*padded)[kPaddedColumns], const double (*weights)[4], float* cells) {
  // Lanes are four neighbouring cells of a row; their sources are every
  // second value of a padded row.
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      const __m256d weight = _mm256_set1_pd(weights[a][b]);
      for (int p = 0; p < 8; ++p) {
        for (int q = 0; q < 8; q += 4) {
          const __m256 row = _mm256_loadu_ps(&padded[2 * p + a][2 * q + b]);
          const __m128 source = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(row, even));
          const __m256d term = _mm256_mul_pd(weight, _mm256_cvtps_pd(source));
          const __m256d sum = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(cells + p * 8 + q)), term);
          _mm_storeu_ps(cells + p * 8 + q, _mm256_cvtpd_ps(sum));
        }
      }
    }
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
