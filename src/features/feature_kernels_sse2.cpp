// SSE2 versions of the quantisation loops: lanes are independent values,
// each computed with the operations of the AVX2 version.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "features/feature_kernels.h"

namespace idchar {

// Works on float grids two or four values at a time: gathers a grid's maximum and signed sums,
// replaces values by quantised levels, sums positive and negative parts over blocks, and pools
// eight grids together. The functions share no state and communicate only through the caller's
// arrays. Where a vector shortcut might not match the one-by-one result, the code does not guess:
// the summing function returns false with its output unwritten, and the quantiser hands the
// doubtful values to QuantiseValue. The block and pooling sums instead keep a fixed order of
// additions in each lane.
bool SumAnyOrderSse2(const float* values, std::int32_t area, OrientationSums* sums) {
  if (area % 4 != 0) return false;
  const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128d magnitudeMaskD = _mm_castsi128_pd(_mm_set_epi32(0x7FFFFFFF, -1, 0x7FFFFFFF, -1));
  const __m128 infinity = _mm_castsi128_ps(_mm_set1_epi32(0x7F800000));
  const __m128 zero = _mm_setzero_ps();
  __m128 top = zero;
  __m128 smallest = infinity;  // smallest nonzero magnitude; zeros count as infinite
  __m128d sum0 = _mm_setzero_pd(), sum1 = _mm_setzero_pd();
  __m128d magnitude0 = _mm_setzero_pd(), magnitude1 = _mm_setzero_pd();
  for (std::int32_t j = 0; j < area; j += 4) {
    const __m128 v = _mm_loadu_ps(values + j);
    top = _mm_max_ps(v, top);  // v only when top < v, as std::max(top, v)
    const __m128 magnitude = _mm_and_ps(v, magnitudeMask);
    // A zero has infinity's bits ORed in, so it cannot win the minimum; a nonzero magnitude passes
    // through unchanged.
    smallest = _mm_min_ps(_mm_or_ps(magnitude, _mm_and_ps(_mm_cmpeq_ps(magnitude, zero), infinity)),
                          smallest);
    const __m128d d0 = _mm_cvtps_pd(v), d1 = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    sum0 = _mm_add_pd(sum0, d0);
    sum1 = _mm_add_pd(sum1, d1);
    magnitude0 = _mm_add_pd(magnitude0, _mm_and_pd(d0, magnitudeMaskD));
    magnitude1 = _mm_add_pd(magnitude1, _mm_and_pd(d1, magnitudeMaskD));
  }
  alignas(16) float tops[4], small[4];
  alignas(16) double lanes[4][2];
  _mm_store_ps(tops, top);
  _mm_store_ps(small, smallest);
  _mm_store_pd(lanes[0], sum0);
  _mm_store_pd(lanes[1], sum1);
  _mm_store_pd(lanes[2], magnitude0);
  _mm_store_pd(lanes[3], magnitude1);
  // Starting from 0 means a grid with no positive value reports a maximum of 0.
  float maximum = 0.0f, least = small[0];
  for (int l = 0; l < 4; ++l) {
    maximum = maximum < tops[l] ? tops[l] : maximum;
    least = small[l] < least ? small[l] : least;
  }
  // Stays all ones when every value is zero. Otherwise it is the bit pattern less one, so 1.0f
  // (0x3F800000) gives 0x3F7FFFFF.
  std::uint32_t smallestBits = 0xFFFFFFFFu;
  if (least != INFINITY) {
    std::uint32_t bits;
    std::memcpy(&bits, &least, sizeof bits);
    smallestBits = bits - 1;
  }
  double signedSum = 0.0, magnitudeSum = 0.0;
  for (int l = 0; l < 2; ++l) {
    signedSum += lanes[0][l] + lanes[1][l];
    magnitudeSum += lanes[2][l] + lanes[3][l];
  }
  // The lanes add in a different order from a left-to-right loop, so the sums are used only if
  // order cannot matter. This must come before the first write to sums.
  if (!AnyOrderSumsAreExact(magnitudeSum, smallestBits)) return false;
  sums->maximum = maximum;
  // Half the sum and half the difference separate the signs: values 3 and -1 give signed 2 and
  // magnitude 4, hence positive 3 and negative -1.
  sums->positive = (magnitudeSum + signedSum) * 0.5;
  sums->negative = (signedSum - magnitudeSum) * 0.5;
  return true;
}

// Rewrites values in place. Each chunk first fills index with table positions, settling doubtful
// lanes on the way, and then does the table lookups.
void QuantiseSse2(float* values, std::int32_t area, const LevelParameters& p) {
  // The AVX2 version's estimate four values at a time; the signed table
  // is looked up after each chunk (SSE2 has no variable permute).
  const __m128 positiveMean = _mm_set1_ps(p.positiveMean),
               negativeMean = _mm_set1_ps(p.negativeMean);
  const __m128 scale = _mm_set1_ps(p.scale), zero = _mm_setzero_ps(), top = _mm_set1_ps(30.5f);
  const __m128 window = _mm_set1_ps(kLevelWindow), signMask = _mm_set1_ps(-0.0f);
  // Must stay a multiple of 4: the aligned stores into index rely on it, and only the last chunk
  // may then leave a scalar tail.
  constexpr std::int32_t kChunk = 256;
  alignas(16) std::int32_t index[kChunk];
  for (std::int32_t start = 0; start < area; start += kChunk) {
    const std::int32_t end = start + kChunk < area ? start + kChunk : area;
    std::int32_t j = start;
    for (; j + 4 <= end; j += 4) {
      const __m128 v = _mm_loadu_ps(values + j);
      // Spreads the sign bit over the lane, so -0.0 takes the negative mean, in step with the sign
      // used below.
      const __m128 negative = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(v), 31));
      const __m128 mean =
          _mm_or_ps(_mm_and_ps(negative, negativeMean), _mm_andnot_ps(negative, positiveMean));
      const __m128 s = _mm_sub_ps(v, mean);
      const __m128 sign = _mm_and_ps(v, signMask);
      // Flipping by the sign of v turns v - mean into mean - v for negative values, so both signs
      // measure distance outwards from their mean. Anything short of the mean clamps to 0.
      const __m128 t = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_xor_ps(s, sign), scale), zero), top);
      const __m128i level = _mm_cvttps_epi32(_mm_sub_ps(t, window));
      const __m128i upper = _mm_cvttps_epi32(_mm_add_ps(t, window));
      // Negative values index the second half of the signed table.
      const __m128i signedIndex = _mm_or_si128(level, _mm_srli_epi32(_mm_castps_si128(sign), 26));
      _mm_store_si128(reinterpret_cast<__m128i*>(index + (j - start)), signedIndex);
      // A lane is decided when both ends of the window truncate to the same level. With a window
      // of 0.01, t = 4.995 gives 4 and 5 and goes to QuantiseValue.
      const int decided = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(level, upper)));
      if (decided != 0xF) {
        alignas(16) float original[4];
        _mm_store_ps(original, v);
        for (int l = 0; l < 4; ++l) {
          if (decided & (1 << l)) continue;
          values[j + l] = QuantiseValue(original[l], p);
          index[j - start + l] = -1;  // done: no table entry
        }
      }
    }
    const std::int32_t vectorEnd = j;
    for (std::int32_t i = start; i < vectorEnd; ++i) {
      const std::int32_t k = index[i - start];
      // Skips lanes marked -1, whose values are already final.
      if (k >= 0) values[i] = p.signedLevels[k];
    }
    for (; j < end; ++j) values[j] = QuantiseValue(values[j], p);
  }
}

// Reduces a 64 by 64 grid to two 16 by 16 grids, one entry per 4 by 4 block. For r = 1 and c0 = 2
// it reads rows 4 to 7, columns 8 to 15, and writes entries 18 and 19.
void SumBlocksSse2(const float* values, float* positiveSums, float* negativeSums) {
  const __m128d zero = _mm_setzero_pd();
  for (int r = 0; r < 16; ++r) {
    for (int c0 = 0; c0 < 16; c0 += 2) {
      // Lane b is block c0 + b; each takes its values row by row, left to
      // right, in double.
      __m128d positive = zero, negative = zero;
      for (int y = 4 * r; y < 4 * r + 4; ++y) {
        const __m128 a = _mm_loadu_ps(values + y * 64 + c0 * 4),
                     b = _mm_loadu_ps(values + y * 64 + c0 * 4 + 4);
        const __m128 low = _mm_unpacklo_ps(a, b),
                     high = _mm_unpackhi_ps(a, b);  // x = 0, 1 and 2, 3
        const __m128d d[4] = {_mm_cvtps_pd(low), _mm_cvtps_pd(_mm_movehl_ps(low, low)),
                              _mm_cvtps_pd(high), _mm_cvtps_pd(_mm_movehl_ps(high, high))};
        for (int x = 0; x < 4; ++x) {
          positive = _mm_add_pd(positive, _mm_max_pd(d[x], zero));
          // Subtracting the negative part accumulates its magnitude, so negativeSums holds values
          // of zero or more.
          negative = _mm_sub_pd(negative, _mm_min_pd(d[x], zero));
        }
      }
      const __m128 p = _mm_cvtpd_ps(positive), n = _mm_cvtpd_ps(negative);
      _mm_storel_pi(reinterpret_cast<__m64*>(positiveSums + r * 16 + c0), p);
      _mm_storel_pi(reinterpret_cast<__m64*>(negativeSums + r * 16 + c0), n);
    }
  }
}

// Pools each 16 by 16 grid to 8 by 8 with a 4 by 4 weight window moving two cells at a time.
// scratch holds 18 * 18 * 8 floats, and its border must be zero on entry because it is read but
// never written here.
void PoolEightSse2(const float* grids, const double (*weights)[4], float* scratch, float* cells) {
  // The AVX2 version's order with four registers of two doubles per cell:
  // the grids interleaved into the padded layout (zero border kept), then
  // two cells at a time.
  for (int position = 0; position < 256; position += 4) {
    for (int g = 0; g < 8; g += 4) {
      __m128 r0 = _mm_loadu_ps(grids + g * 256 + position),
             r1 = _mm_loadu_ps(grids + (g + 1) * 256 + position);
      __m128 r2 = _mm_loadu_ps(grids + (g + 2) * 256 + position),
             r3 = _mm_loadu_ps(grids + (g + 3) * 256 + position);
      // Afterwards each register holds one column position from four grids, so a scratch cell
      // keeps its eight grid values side by side.
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const int i = position / 16, j = position % 16;
      const __m128 columns[4] = {r0, r1, r2, r3};
      for (int k = 0; k < 4; ++k)
        _mm_storeu_ps(scratch + ((i + 1) * 18 + j + 1 + k) * 8 + g, columns[k]);
    }
  }
  for (int p = 0; p < 8; ++p) {
    for (int q0 = 0; q0 < 8; q0 += 2) {
      __m128d sums[2][4];
      for (auto& cell : sums)
        for (__m128d& part : cell) part = _mm_setzero_pd();
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
          const __m128d weight = _mm_set1_pd(weights[a][b]);
          for (int c = 0; c < 2; ++c) {
            // The window starts one cell outside the grid: p = 0, a = 0 reads border row 0, and p
            // = 7, a = 3 reads border row 17.
            const float* source = scratch + ((2 * p + a) * 18 + 2 * (q0 + c) + b) * 8;
            for (int h = 0; h < 2; ++h) {
              const __m128 four = _mm_loadu_ps(source + 4 * h);
              const __m128d pairs[2] = {_mm_cvtps_pd(four),
                                        _mm_cvtps_pd(_mm_movehl_ps(four, four))};
              for (int k = 0; k < 2; ++k) {
                __m128d& part = sums[c][2 * h + k];
                // The running sum is rounded to float after every addition, so both this narrowing
                // and the order of a and b affect the result bits.
                part = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(part, _mm_mul_pd(weight, pairs[k]))));
              }
            }
          }
        }
      }
      for (int c = 0; c < 2; ++c) {
        alignas(16) float lanes[8];
        _mm_store_ps(lanes, _mm_movelh_ps(_mm_cvtpd_ps(sums[c][0]), _mm_cvtpd_ps(sums[c][1])));
        _mm_store_ps(lanes + 4, _mm_movelh_ps(_mm_cvtpd_ps(sums[c][2]), _mm_cvtpd_ps(sums[c][3])));
        // Undoes the interleaving: each grid gets 64 consecutive cells in row order.
        for (int g = 0; g < 8; ++g) cells[g * 64 + p * 8 + q0 + c] = lanes[g];
      }
    }
  }
}

}  // namespace idchar
