// SSE2 kernels: two doubles per register, each lane one projected dimension,
// one class or one axis, adding its terms in the scalar order.
#include "classify/classify_kernels.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>

namespace idchar {
namespace {

// Four floats widened to two registers of two doubles.
inline void WidenFour(const float* p, __m128d& lo, __m128d& hi) {
  __m128 v = _mm_load_ps(p);
  lo = _mm_cvtps_pd(v);
  hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
}

// Two doubles of each register rounded to float, stored as four floats;
// every NaN as the one quiet NaN 0x7FC00000, as the scalar code stores it.
inline void StoreFour(float* p, __m128d lo, __m128d hi) {
  __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  __m128 nan = _mm_cmpunord_ps(v, v);
  __m128 canonical = _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000));
  _mm_storeu_ps(p, _mm_or_ps(_mm_andnot_ps(nan, v), _mm_and_ps(nan, canonical)));
}

// Four signed bytes (the low 32 bits of v) sign-extended and widened.
inline void WidenBytes(__m128i v, __m128d& lo, __m128d& hi) {
  __m128i b = _mm_unpacklo_epi8(v, v);
  __m128i w = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 24);
  lo = _mm_cvtepi32_pd(w);
  hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(w, 0x0E));
}

}  // namespace

void ProjectFeaturesSse2(const Model& model, const std::uint8_t* features, float* projected) {
  alignas(16) double f[kModelFeatureLength];
  for (std::int32_t i = 0; i < kModelFeatureLength; ++i) f[i] = static_cast<double>(features[i]);
  const std::size_t blockFloats = static_cast<std::size_t>(kModelFeatureLength) * kRowBlock;
  // Three blocks (twelve dimensions) per pass keep six sums in flight.
  for (std::int32_t b = 0; b < kProjectionBlockCount; b += 3) {
    const float* p0 = model.projectionBlocks + b * blockFloats;
    const float* p1 = p0 + blockFloats;
    const float* p2 = p1 + blockFloats;
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd();
    __m128d s3 = _mm_setzero_pd(), s4 = _mm_setzero_pd(), s5 = _mm_setzero_pd();
    for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
      __m128d x = _mm_set1_pd(f[i]);
      __m128d lo, hi;
      WidenFour(p0 + 4 * i, lo, hi);
      s0 = _mm_add_pd(s0, _mm_mul_pd(x, lo));
      s1 = _mm_add_pd(s1, _mm_mul_pd(x, hi));
      WidenFour(p1 + 4 * i, lo, hi);
      s2 = _mm_add_pd(s2, _mm_mul_pd(x, lo));
      s3 = _mm_add_pd(s3, _mm_mul_pd(x, hi));
      WidenFour(p2 + 4 * i, lo, hi);
      s4 = _mm_add_pd(s4, _mm_mul_pd(x, lo));
      s5 = _mm_add_pd(s5, _mm_mul_pd(x, hi));
    }
    StoreFour(projected + 4 * b, s0, s1);
    StoreFour(projected + 4 * b + 4, s2, s3);
    StoreFour(projected + 4 * b + 8, s4, s5);
  }
}

void ProjectOnAxesSse2(const float* projected, const float* mean, const std::int8_t* axes,
                       float* axisProjections) {
  alignas(16) double diff[kProjectedDims];
  for (std::int32_t i = 0; i < kProjectedDims; ++i) {
    diff[i] = static_cast<double>(projected[i]) - static_cast<double>(mean[i]);
  }
  // Eight axes per pass (four registers of two); the axis rows are stored one
  // after another, so the bytes of four rows are interleaved eight columns at a
  // time to give, for each column, one 32-bit group of four axes.
  for (std::int32_t k = 0; k < kAxisCount; k += 8) {
    const std::int8_t* rows = axes + static_cast<std::size_t>(k) * kProjectedDims;
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    __m128d s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    for (std::int32_t i = 0; i < kProjectedDims; i += 8) {
      __m128i q[2][2];
      for (int g = 0; g < 2; ++g) {
        const std::int8_t* r = rows + (4 * g) * kProjectedDims + i;
        __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r));
        __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + kProjectedDims));
        __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 2 * kProjectedDims));
        __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 3 * kProjectedDims));
        __m128i t01 = _mm_unpacklo_epi8(r0, r1);
        __m128i t23 = _mm_unpacklo_epi8(r2, r3);
        q[g][0] = _mm_unpacklo_epi16(t01, t23);  // columns i..i+3
        q[g][1] = _mm_unpackhi_epi16(t01, t23);  // columns i+4..i+7
      }
      for (int h = 0; h < 2; ++h) {
        __m128i a0 = q[0][h];
        __m128i a1 = q[1][h];
        for (int s = 0; s < 4; ++s) {
          __m128d x = _mm_set1_pd(diff[i + 4 * h + s]);
          __m128d lo, hi;
          WidenBytes(a0, lo, hi);
          s0 = _mm_add_pd(s0, _mm_mul_pd(x, lo));
          s1 = _mm_add_pd(s1, _mm_mul_pd(x, hi));
          WidenBytes(a1, lo, hi);
          s2 = _mm_add_pd(s2, _mm_mul_pd(x, lo));
          s3 = _mm_add_pd(s3, _mm_mul_pd(x, hi));
          a0 = _mm_srli_si128(a0, 4);
          a1 = _mm_srli_si128(a1, 4);
        }
      }
    }
    StoreFour(axisProjections + k, s0, s1);
    StoreFour(axisProjections + k + 4, s2, s3);
  }
}

// The bits are below 2^31, so the signed comparison orders them.
inline __m128i MinBelow31(__m128i a, __m128i b) {
  const __m128i less = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(less, a), _mm_andnot_si128(less, b));
}

void GroupMinima16Sse2(const float* distances, std::int32_t groups, std::uint32_t* minima) {
  for (std::int32_t g = 0; g < groups; ++g) {
    const __m128i* p = reinterpret_cast<const __m128i*>(distances + 16 * g);
    __m128i v = MinBelow31(MinBelow31(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                           MinBelow31(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    v = MinBelow31(v, _mm_shuffle_epi32(v, 0x4E));
    v = MinBelow31(v, _mm_shuffle_epi32(v, 0xB1));
    minima[g] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  }
}

namespace {

// A distance is +0 or more: a bound below zero is within its error of it
// as its magnitude is, and a bound is read as a number below 2^31.
inline __m128 ClearSign(__m128 v) {
  return _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

}  // namespace

double CoarseBoundsSse2(const Model& model, const float* projected, float ySquare,
                        std::int32_t first, std::int32_t last, float* out) {
  const std::int32_t firstBlock = first / kBoundBlock;
  const std::int32_t blockCount = last / kBoundBlock - firstBlock + 1;
  const std::size_t blockFloats = static_cast<std::size_t>(kCoarseDims) * kBoundBlock;
  const float* blocks = model.coarseBoundBlocks + firstBlock * blockFloats;
  const float* squares = model.coarseMeanSquares + firstBlock * kBoundBlock;
  const __m128 y2 = _mm_set1_ps(ySquare);
  // (Y + M_c) + the products' sum, as the kernel table states; `at` is the
  // offset of four classes from the first block.
  auto finish = [&](std::int32_t at, __m128 products) {
    const __m128 q = _mm_add_ps(y2, _mm_loadu_ps(squares + at));
    _mm_storeu_ps(out + at, ClearSign(_mm_add_ps(q, products)));
  };
  std::int32_t b = 0;
  // Four blocks (32 classes, eight sums) per pass share each broadcast
  // component.
  for (; b + 4 <= blockCount; b += 4) {
    const float* m = blocks + b * blockFloats;
    __m128 s[8];
    for (int l = 0; l < 8; ++l) s[l] = _mm_setzero_ps();
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      const __m128 yk = _mm_set1_ps(projected[k]);
      const float* q = m + kBoundBlock * k;
      for (int l = 0; l < 8; ++l) {
        s[l] =
            _mm_add_ps(s[l], _mm_mul_ps(yk, _mm_load_ps(q + (l / 2) * blockFloats + 4 * (l % 2))));
      }
    }
    for (int l = 0; l < 8; ++l) finish(kBoundBlock * (b + l / 2) + 4 * (l % 2), s[l]);
  }
  for (; b < blockCount; ++b) {
    const float* m = blocks + b * blockFloats;
    __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps();
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      const __m128 yk = _mm_set1_ps(projected[k]);
      s0 = _mm_add_ps(s0, _mm_mul_ps(yk, _mm_load_ps(m + kBoundBlock * k)));
      s1 = _mm_add_ps(s1, _mm_mul_ps(yk, _mm_load_ps(m + kBoundBlock * k + 4)));
    }
    finish(kBoundBlock * b, s0);
    finish(kBoundBlock * b + 4, s1);
  }
  return 0.0;
}

}  // namespace idchar

#endif
