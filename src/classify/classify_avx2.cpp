// AVX2 kernels: four doubles per register, each lane one projected dimension,
// one class or one axis, adding its terms in the scalar order. Separate
// multiply and add (never a fused one), so every lane rounds as the scalar
// code does.
#include "classify/classify_kernels.h"
#include "classify/projection_pieces.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "common/keep_in_register.h"

namespace idchar {
namespace {

inline __m256d WidenFour(const float* p) { return _mm256_cvtps_pd(_mm_load_ps(p)); }

// Rounded to float and stored; every NaN as the one quiet NaN 0x7FC00000, as
// the scalar code stores it.
inline void StoreFour(float* p, __m256d v) {
  __m128 f = _mm256_cvtpd_ps(v);
  __m128 canonical = _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000));
  _mm_storeu_ps(p, _mm_blendv_ps(f, canonical, _mm_cmpunord_ps(f, f)));
}

// Four columns of four groups of four axis bytes (groups[g]: one 32-bit
// group per column): s[g] += diff[c] * axes, column after column, lane by
// lane. The bytes are widened two columns at a time.
inline void AddAxisColumns(const double* diff, const __m128i* groups, __m256d* s) {
  __m256i wide[4][2];  // [group][columns 0-1, 2-3] as 32-bit values
  for (int g = 0; g < 4; ++g) {
    wide[g][0] = _mm256_cvtepi8_epi32(groups[g]);
    wide[g][1] = _mm256_cvtepi8_epi32(_mm_srli_si128(groups[g], 8));
  }
  for (int c = 0; c < 4; ++c) {
    const __m256d x = _mm256_broadcast_sd(diff + c);
    for (int g = 0; g < 4; ++g) {
      const __m256i pair = wide[g][c / 2];
      const __m128i column =
          (c % 2) == 0 ? _mm256_castsi256_si128(pair) : _mm256_extracti128_si256(pair, 1);
      s[g] = _mm256_add_pd(s[g], _mm256_mul_pd(x, _mm256_cvtepi32_pd(column)));
    }
  }
}

}  // namespace

namespace {

// Four int32 totals of each of four registers of eight: {sum a, sum b, sum c, sum d}.
inline __m128i TotalsOfFour(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
  return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// The ordered projection of `count` blocks from block b, five per pass
// (five sums in flight) and the rest one at a time.
void ProjectBlocksInOrder(const Model& model, const double* f, std::int32_t b, std::int32_t count,
                          float* projected) {
  const std::size_t blockFloats = static_cast<std::size_t>(kModelFeatureLength) * kRowBlock;
  const std::int32_t end = b + count;
  for (; b + 5 <= end; b += 5) {
    const float* p = model.projectionBlocks + b * blockFloats;
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd();
    __m256d s3 = _mm256_setzero_pd(), s4 = _mm256_setzero_pd();
    for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
      __m256d x = _mm256_broadcast_sd(f + i);
      const float* q = p + 4 * i;
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(x, WidenFour(q)));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(x, WidenFour(q + blockFloats)));
      s2 = _mm256_add_pd(s2, _mm256_mul_pd(x, WidenFour(q + 2 * blockFloats)));
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(x, WidenFour(q + 3 * blockFloats)));
      s4 = _mm256_add_pd(s4, _mm256_mul_pd(x, WidenFour(q + 4 * blockFloats)));
    }
    StoreFour(projected + 4 * b, s0);
    StoreFour(projected + 4 * b + 4, s1);
    StoreFour(projected + 4 * b + 8, s2);
    StoreFour(projected + 4 * b + 12, s3);
    StoreFour(projected + 4 * b + 16, s4);
  }
  for (; b < end; ++b) {
    const float* p = model.projectionBlocks + b * blockFloats;
    __m256d s = _mm256_setzero_pd();
    for (std::int32_t i = 0; i < kModelFeatureLength; ++i)
      s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(f + i), WidenFour(p + 4 * i)));
    StoreFour(projected + 4 * b, s);
  }
}

// The totals of a block's four rows and two pieces from the 16-bit
// features: {T0 r0, T0 r1, T0 r2, T0 r3} and {T1 r0, .., T1 r3}. The eight
// sums stay in registers; four groups per step, their products added
// before the sums.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void ProjectBlockTotals(const std::int16_t* f, const __m256i* w, __m128i& low, __m128i& high) {
  __m256i s[8];
  for (int k = 0; k < 8; ++k) s[k] = _mm256_setzero_si256();
  constexpr std::int32_t kStride = kRowBlock * kPieceCount;
  for (std::int32_t g = 0; g < kPieceGroupCount; g += 4, w += 4 * kStride) {
    __m256i x[4];
    for (int h = 0; h < 4; ++h)
      x[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(f + kPieceGroup * (g + h)));
    for (int k = 0; k < 8; ++k) {
      const __m256i p01 =
          _mm256_add_epi32(_mm256_madd_epi16(x[0], _mm256_load_si256(w + k)),
                           _mm256_madd_epi16(x[1], _mm256_load_si256(w + kStride + k)));
      const __m256i p23 =
          _mm256_add_epi32(_mm256_madd_epi16(x[2], _mm256_load_si256(w + 2 * kStride + k)),
                           _mm256_madd_epi16(x[3], _mm256_load_si256(w + 3 * kStride + k)));
      s[k] = KeepInRegister(_mm256_add_epi32(s[k], _mm256_add_epi32(p01, p23)));
    }
  }
  // s[2 r + q]: row r, piece q.
  low = TotalsOfFour(s[0], s[2], s[4], s[6]);
  high = TotalsOfFour(s[1], s[3], s[5], s[7]);
}

// Row j's exact projection, x = 2^G sum f_i d_i given: its rests added
// from the list, or the whole row in order where the list is incomplete.
// Every partial sum is exact either way (projection_pieces.h).
float ProjectBlockRow(const Model& model, const std::uint8_t* features, std::int32_t j, double x) {
  const ProjectionRows& rows = *model.projectionRows;
  const std::int32_t count = rows.remainderCounts[j];
  double s = 0.0;
  if (count < 0) {
    const float* row = model.tables.projection + static_cast<std::size_t>(j) * kModelFeatureLength;
    for (std::int32_t i = 0; i < kModelFeatureLength; ++i)
      s += static_cast<double>(features[i]) * static_cast<double>(row[i]);
  } else {
    for (std::int32_t k = 0; k < count; ++k)
      s += static_cast<double>(features[rows.remainderColumns[j][k]]) * rows.remainderValues[j][k];
    s += x;
  }
  return static_cast<float>(s);
}

// Block b (rows 4b..4b+3) from the integer pieces: two int32 totals per
// row (each below 2^31 with every feature below 128), recombined as
// (T1 2^16 + T0) 2^G = x, every step exact. The rests move the exact sum
// by at most largest x sum |r_i|; with that bound padded for the roundings
// of x - E and x + E, a float both ends give is the result.
void ProjectBlockByIntegers(const Model& model, const std::int16_t* f, const std::uint8_t* features,
                            std::int32_t largest, std::int32_t b, float* projected) {
  const __m256i* w = reinterpret_cast<const __m256i*>(model.projectionPieces) +
                     static_cast<std::size_t>(b) * kPieceGroupCount * kRowBlock * kPieceCount;
  __m128i low, high;
  ProjectBlockTotals(f, w, low, high);
  const ProjectionRows& rows = *model.projectionRows;
  const __m256d t0 = _mm256_cvtepi32_pd(low);
  const __m256d t1 = _mm256_cvtepi32_pd(high);
  const __m256d x = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(t1, _mm256_set1_pd(0x1p16)), t0),
                                  _mm256_loadu_pd(rows.scales + kRowBlock * b));
  const __m256d bound = _mm256_mul_pd(_mm256_set1_pd(static_cast<double>(largest)),
                                      _mm256_loadu_pd(rows.remainderBounds + kRowBlock * b));
  const __m256d magnitude =
      _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll)));
  const __m256d e = _mm256_add_pd(_mm256_mul_pd(bound, _mm256_set1_pd(1.0 + 0x1p-50)),
                                  _mm256_mul_pd(magnitude, _mm256_set1_pd(0x1p-50)));
  const __m128 lowEnd = _mm256_cvtpd_ps(_mm256_sub_pd(x, e));
  const __m128 highEnd = _mm256_cvtpd_ps(_mm256_add_pd(x, e));
  // The same bits (a zero's sign included) at both ends.
  const int same = _mm_movemask_ps(
      _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(lowEnd), _mm_castps_si128(highEnd))));
  _mm_storeu_ps(projected + 4 * b, lowEnd);
  if (same == 0xF) return;
  alignas(32) double xs[kRowBlock];
  _mm256_store_pd(xs, x);
  for (std::int32_t r = 0; r < kRowBlock; ++r) {
    if ((same >> r) & 1) continue;
    const std::int32_t j = kRowBlock * b + r;
    projected[j] = ProjectBlockRow(model, features, j, xs[r]);
  }
}

// Whether sum f_i m_i + 2 sum f_i of each of block b's four rows is within
// its magnitude limit (projection_pieces.h), m_i from the high pieces.
bool ProjectBlockFitsByMagnitudes(const Model& model, const std::int16_t* f, std::int32_t b,
                                  std::int32_t featureSum) {
  const __m256i* w = reinterpret_cast<const __m256i*>(model.projectionPieces) +
                     static_cast<std::size_t>(b) * kPieceGroupCount * kRowBlock * kPieceCount;
  __m256i s[kRowBlock];
  for (int r = 0; r < kRowBlock; ++r) s[r] = _mm256_setzero_si256();
  for (std::int32_t g = 0; g < kPieceGroupCount; ++g, w += kRowBlock * kPieceCount) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(f + kPieceGroup * g));
    for (int r = 0; r < kRowBlock; ++r) {
      const __m256i top = _mm256_load_si256(w + kPieceCount * r + 1);
      const __m256i m = _mm256_xor_si256(top, _mm256_srai_epi16(top, 15));
      s[r] = _mm256_add_epi32(s[r], _mm256_madd_epi16(x, m));
    }
  }
  const __m128i totals =
      _mm_add_epi32(TotalsOfFour(s[0], s[1], s[2], s[3]), _mm_set1_epi32(2 * featureSum));
  const __m128i limits = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(model.projectionRows->magnitudeLimits + kRowBlock * b));
  return _mm_movemask_epi8(_mm_cmpgt_epi32(totals, limits)) == 0;
}

}  // namespace

void ProjectFeaturesAvx2(const Model& model, const std::uint8_t* features, float* projected) {
  // The largest feature decides which blocks the integers give exactly
  // (projection_pieces.h); the others take the ordered sums.
  __m256i top = _mm256_setzero_si256();
  for (std::int32_t i = 0; i < kModelFeatureLength; i += 32)
    top = _mm256_max_epu8(top, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(features + i)));
  __m128i t = _mm_max_epu8(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
  t = _mm_max_epu8(t, _mm_srli_si128(t, 8));
  t = _mm_max_epu8(t, _mm_srli_si128(t, 4));
  t = _mm_max_epu8(t, _mm_srli_si128(t, 2));
  t = _mm_max_epu8(t, _mm_srli_si128(t, 1));
  const std::int32_t largest = _mm_cvtsi128_si32(t) & 0xFF;

  alignas(32) std::int16_t narrow[kModelFeatureLength];
  alignas(32) double wide[kModelFeatureLength];
  bool narrowReady = false, wideReady = false;
  auto makeNarrow = [&]() {
    if (narrowReady) return;
    for (std::int32_t i = 0; i < kModelFeatureLength; i += kPieceGroup) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(features + i));
      _mm256_store_si256(reinterpret_cast<__m256i*>(narrow + i), _mm256_cvtepu8_epi16(bytes));
    }
    narrowReady = true;
  };
  // Blocks past their byte limit ask the magnitudes of this vector's terms
  // instead (a fine grid set by a few tiny weights gives a low limit).
  std::int32_t featureSum = -1;
  double featureSquares = -1.0;
  auto byIntegers = [&](std::int32_t b) {
    if (largest <= model.projectionLimits[b]) return true;
    if (largest > kLargestIntegerFeature || model.projectionLimits[b] < 0) return false;
    makeNarrow();
    // sum f_i |p_i| <= |f| |p| (Cauchy-Schwarz): a test of four products
    // that serves most vectors past a byte limit.
    if (featureSquares < 0.0) {
      __m256i sums = _mm256_setzero_si256();
      for (std::int32_t i = 0; i < kModelFeatureLength; i += kPieceGroup) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(narrow + i));
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(v, v));
      }
      const __m128i t = TotalsOfFour(sums, sums, sums, sums);
      featureSquares = static_cast<double>(_mm_cvtsi128_si32(t));  // exact
    }
    const ProjectionRows& rows = *model.projectionRows;
    const __m256d products = _mm256_mul_pd(_mm256_set1_pd(featureSquares),
                                           _mm256_loadu_pd(rows.normSquares + kRowBlock * b));
    const __m256d rooms = _mm256_loadu_pd(rows.roomSquares + kRowBlock * b);
    if (_mm256_movemask_pd(_mm256_cmp_pd(products, rooms, _CMP_LE_OQ)) == 0xF) return true;
    if (featureSum < 0) {
      __m256i sums = _mm256_setzero_si256();
      for (std::int32_t i = 0; i < kModelFeatureLength; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(features + i));
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, _mm256_setzero_si256()));
      }
      const __m128i half =
          _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
      featureSum = _mm_cvtsi128_si32(_mm_add_epi64(half, _mm_srli_si128(half, 8)));
    }
    return ProjectBlockFitsByMagnitudes(model, narrow, b, featureSum);
  };
  for (std::int32_t b = 0; b < kProjectionBlockCount;) {
    if (byIntegers(b)) {
      makeNarrow();
      ProjectBlockByIntegers(model, narrow, features, largest, b, projected);
      ++b;
      continue;
    }
    // A run of blocks the integers cannot give.
    std::int32_t end = b + 1;
    while (end < kProjectionBlockCount && !byIntegers(end)) ++end;
    if (!wideReady) {
      for (std::int32_t i = 0; i < kModelFeatureLength; ++i)
        wide[i] = static_cast<double>(features[i]);
      wideReady = true;
    }
    ProjectBlocksInOrder(model, wide, b, end - b, projected);
    b = end;
  }
}

void ProjectOnAxesAvx2(const float* projected, const float* mean, const std::int8_t* axes,
                       float* axisProjections) {
  alignas(32) double diff[kProjectedDims];
  for (std::int32_t i = 0; i < kProjectedDims; ++i) {
    diff[i] = static_cast<double>(projected[i]) - static_cast<double>(mean[i]);
  }
  // Sixteen axes per pass (four registers of four). The axis rows are stored
  // one after another, so the bytes of four rows are interleaved eight
  // columns at a time, giving one 32-bit group (four axes) per column.
  for (std::int32_t k = 0; k < kAxisCount; k += 16) {
    const std::int8_t* rows = axes + static_cast<std::size_t>(k) * kProjectedDims;
    __m256d s[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
    for (std::int32_t i = 0; i < kProjectedDims; i += 8) {
      __m128i low[4];   // columns i..i+3 of axes k+4g..k+4g+3
      __m128i high[4];  // columns i+4..i+7
      for (int g = 0; g < 4; ++g) {
        const std::int8_t* r = rows + (4 * g) * kProjectedDims + i;
        __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r));
        __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + kProjectedDims));
        __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 2 * kProjectedDims));
        __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + 3 * kProjectedDims));
        __m128i t01 = _mm_unpacklo_epi8(r0, r1);
        __m128i t23 = _mm_unpacklo_epi8(r2, r3);
        low[g] = _mm_unpacklo_epi16(t01, t23);
        high[g] = _mm_unpackhi_epi16(t01, t23);
      }
      AddAxisColumns(diff + i, low, s);
      AddAxisColumns(diff + i + 4, high, s);
    }
    for (int g = 0; g < 4; ++g) StoreFour(axisProjections + k + 4 * g, s[g]);
  }
}

namespace {

// Lanes 0 and 1: the projections of axis rows row0 and row0 + 120 (times
// 2^-grid) from the int16 pieces, three int32 sums per axis, all in
// registers: the pair products are below 2^23 and each lane adds eight, each
// total below 2^29, so none overflows. Not inlined: inlined into the loop
// over the axes, the compiler hoists all 24 loads of the pieces out of it
// and spills them.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
__m256d
ProjectOnAxesPair(const std::int16_t (*pieces)[128], const std::int8_t* row0) {
  __m256i s[2][3];
  for (int r = 0; r < 2; ++r) s[r][0] = s[r][1] = s[r][2] = _mm256_setzero_si256();
  auto add = [&](std::int32_t i, __m128i bytes0, __m128i bytes1) {
    const __m256i p0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(pieces[0] + i));
    const __m256i p1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(pieces[1] + i));
    const __m256i p2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(pieces[2] + i));
    const __m256i a[2] = {_mm256_cvtepi8_epi16(bytes0), _mm256_cvtepi8_epi16(bytes1)};
    for (int r = 0; r < 2; ++r) {
      s[r][0] = KeepInRegister(_mm256_add_epi32(s[r][0], _mm256_madd_epi16(a[r], p0)));
      s[r][1] = KeepInRegister(_mm256_add_epi32(s[r][1], _mm256_madd_epi16(a[r], p1)));
      s[r][2] = KeepInRegister(_mm256_add_epi32(s[r][2], _mm256_madd_epi16(a[r], p2)));
    }
  };
  const std::int8_t* row1 = row0 + kProjectedDims;
  std::int32_t i = 0;
  for (; i + 16 <= kProjectedDims; i += 16) {
    add(i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i)));
  }
  // The last eight columns alone: the row ends there.
  add(i, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + i)),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1 + i)));
  // T2 2^30 + T1 2^15 + T0, each step exact (the whole is below 2^52).
  const __m256d t01 = _mm256_cvtepi32_pd(TotalsOfFour(s[0][0], s[1][0], s[0][1], s[1][1]));
  const __m256d t2 = _mm256_cvtepi32_pd(TotalsOfFour(s[0][2], s[1][2], s[0][2], s[1][2]));
  const __m256d t1 = _mm256_permute2f128_pd(t01, t01, 0x01);
  const __m256d up30 = _mm256_set1_pd(0x1p30), up15 = _mm256_set1_pd(0x1p15);
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t2, up30), _mm256_mul_pd(t1, up15)), t01);
}

}  // namespace

void ProjectOnAxesExactAvx2(const float* projected, const float* mean, const std::int8_t* axes,
                            std::int32_t grid, float* axisProjections) {
  // D_i = (y_i - mu_i) / 2^grid: integers below 2^45 in magnitude (the
  // kernel table's condition), split as D = P2 2^30 + P1 2^15 + P0 with
  // P0, P1 in [0, 2^15) and P2 in [-2^15, 2^15), every step exact in
  // double; the pieces as int16, zero past column 119.
  alignas(32) std::int16_t pieces[3][128];
  auto powerOfTwo = [](std::int32_t e) {
    return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(1023 + e) << 52));
  };
  const __m256d toInteger = powerOfTwo(-grid);
  const __m256d down30 = powerOfTwo(-30), up30 = powerOfTwo(30);
  for (std::int32_t i = 0; i < kProjectedDims; i += 8) {
    __m128i p[3][2];
    for (int h = 0; h < 2; ++h) {
      const std::int32_t at = i + 4 * h;
      const __m256d d = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(projected + at)),
                                                    _mm256_cvtps_pd(_mm_loadu_ps(mean + at))),
                                      toInteger);
      const __m256d p2 = _mm256_floor_pd(_mm256_mul_pd(d, down30));
      // The rest, an integer in [0, 2^30): its two pieces are bit fields.
      const __m128i r = _mm256_cvtpd_epi32(_mm256_sub_pd(d, _mm256_mul_pd(p2, up30)));
      p[0][h] = _mm_and_si128(r, _mm_set1_epi32(0x7FFF));
      p[1][h] = _mm_srli_epi32(r, 15);
      p[2][h] = _mm256_cvtpd_epi32(p2);
    }
    for (int q = 0; q < 3; ++q) {
      _mm_store_si128(reinterpret_cast<__m128i*>(pieces[q] + i), _mm_packs_epi32(p[q][0], p[q][1]));
    }
  }
  for (int q = 0; q < 3; ++q) {
    _mm_store_si128(reinterpret_cast<__m128i*>(pieces[q] + kProjectedDims), _mm_setzero_si128());
  }
  // Times 2^grid: exact too.
  const __m256d scale = powerOfTwo(grid);
  for (std::int32_t k = 0; k < kAxisCount; k += 4) {
    const std::int8_t* rows = axes + static_cast<std::size_t>(k) * kProjectedDims;
    const __m256d low = _mm256_mul_pd(ProjectOnAxesPair(pieces, rows), scale);
    const __m256d high = _mm256_mul_pd(ProjectOnAxesPair(pieces, rows + 2 * kProjectedDims), scale);
    StoreFour(axisProjections + k, _mm256_permute2f128_pd(low, high, 0x20));
  }
}

void GroupMinima16Avx2(const float* distances, std::int32_t groups, std::uint32_t* minima) {
  for (std::int32_t g = 0; g < groups; ++g) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(distances + 16 * g));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(distances + 16 * g + 8));
    __m128i v = _mm_min_epu32(_mm256_castsi256_si128(_mm256_min_epu32(a, b)),
                              _mm256_extracti128_si256(_mm256_min_epu32(a, b), 1));
    v = _mm_min_epu32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_min_epu32(v, _mm_shuffle_epi32(v, 0xB1));
    minima[g] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  }
}

void GroupMinima4Avx2(const float* distances, std::int32_t groups, std::uint32_t* minima) {
  std::int32_t g = 0;
  // Four groups a step: each group's minimum reaches all its lanes, then
  // lanes 0 and 4 of both registers are put in group order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 0, 4, 1, 5);
  for (; g + 4 <= groups; g += 4) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(distances + 4 * g));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(distances + 4 * g + 8));
    a = _mm256_min_epu32(a, _mm256_shuffle_epi32(a, 0xB1));
    b = _mm256_min_epu32(b, _mm256_shuffle_epi32(b, 0xB1));
    a = _mm256_min_epu32(a, _mm256_shuffle_epi32(a, 0x4E));
    b = _mm256_min_epu32(b, _mm256_shuffle_epi32(b, 0x4E));
    // Lanes a0 b0 a1 b1 | a4 b4 a5 b5: groups 0 2 . . | 1 3 . .
    const __m256i both = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi32(a, b), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(minima + g), _mm256_castsi256_si128(both));
  }
  for (; g < groups; ++g) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(distances + 4 * g));
    __m128i m = _mm_min_epu32(v, _mm_shuffle_epi32(v, 0xB1));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
    minima[g] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
  }
}

std::int32_t SelectCandidatesIn16Avx2(const float* distances, const std::uint32_t* minima,
                                      std::int32_t groups, std::int32_t first, std::uint32_t bound,
                                      std::uint64_t* keys) {
  // The bits are below 2^31: the signed comparison orders them.
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(bound));
  std::int32_t count = 0;
  for (std::int32_t g = 0; g < groups; ++g) {
    if (minima[g] > bound) continue;
    const float* d = distances + 16 * g;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 8));
    const int above = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(a, limit))) |
                      (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(b, limit))) << 8);
    // Usually one or two entries of a group are at or below the bound.
    for (unsigned within = ~static_cast<unsigned>(above) & 0xFFFFu; within != 0;
         within &= within - 1) {
      std::int32_t j = 0;
#if defined(__GNUC__)
      j = __builtin_ctz(within);
#else
      while (((within >> j) & 1u) == 0) ++j;
#endif
      std::uint32_t bits;
      std::memcpy(&bits, d + j, sizeof bits);
      keys[count++] =
          (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(first + 16 * g + j);
    }
  }
  return count;
}

namespace {

// list[j].distance = float(sum over k = kFrom..kFrom+kLen-1 ascending of
// (double(y[k]) - double(mean[k]))^2, plus double(list[j].distance) when
// kAddStored), for the class of each of the count entries.
//
// The terms are formed as the definition forms them, then summed in any
// order (eight sums in flight): with at most 121 terms, all of 0 or more,
// that sum and the ordered one are each within 121 2^-53 of the exact sum
// of the terms, so within 2^-44.4 of each other relative to it. Where the
// float is the same at both ends of +-2^-43 about the sum it is the
// definition's; elsewhere (about one class in a million), and for sums
// that are not finite, the terms are added in order.
template <std::int32_t kFrom, std::int32_t kLen, bool kAddStored>
void WindowDistances(const float* projected, const float* means, Candidate* list,
                     std::int32_t count) {
  static_assert(kLen % 8 == 0, "components are taken eight at a time");
  alignas(32) double y[kLen];
  for (std::int32_t k = 0; k < kLen; ++k) y[k] = static_cast<double>(projected[kFrom + k]);
  auto windowOf = [&](std::int32_t j) {
    return means + static_cast<std::size_t>(list[j].classIndex) * kProjectedDims + kFrom;
  };
  constexpr std::int32_t kWindowBytes = kLen * 4;
  auto fetch = [&](std::int32_t j) {
    const char* t = reinterpret_cast<const char*>(windowOf(j));
    for (std::int32_t b = 0; b < kWindowBytes; b += 64) _mm_prefetch(t + b, _MM_HINT_T0);
    _mm_prefetch(t + kWindowBytes - 1, _MM_HINT_T0);
  };
  // Each class's window is in an arbitrary row of the means: asked for
  // eight classes ahead.
  constexpr std::int32_t kAhead = 8;
  for (std::int32_t j = 0; j < count && j < kAhead; ++j) fetch(j);
  const __m256d below = _mm256_set1_pd(1.0 - 0x1p-43), above = _mm256_set1_pd(1.0 + 0x1p-43);
  for (std::int32_t j = 0; j < count; ++j) {
    if (j + kAhead < count) fetch(j + kAhead);
    const float* m = windowOf(j);
    // mu - y is -(y - mu) exactly, with the same square.
    __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
    for (std::int32_t k = 0; k < kLen; k += 8) {
      const __m256d d0 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(m + k)), _mm256_load_pd(y + k));
      const __m256d d1 =
          _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(m + k + 4)), _mm256_load_pd(y + k + 4));
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(d0, d0));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(d1, d1));
    }
    const __m256d s = _mm256_add_pd(s0, s1);
    __m128d h = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    h = _mm_add_sd(h, _mm_unpackhi_pd(h, h));
    if (kAddStored) h = _mm_add_sd(h, _mm_set_sd(static_cast<double>(list[j].distance)));
    const __m256d sum = _mm256_broadcastsd_pd(h);
    const __m128 ends =
        _mm256_cvtpd_ps(_mm256_blend_pd(_mm256_mul_pd(sum, below), _mm256_mul_pd(sum, above), 0x2));
    const float low = _mm_cvtss_f32(ends);
    const float high = _mm_cvtss_f32(_mm_shuffle_ps(ends, ends, 0x55));
    if (low == high && std::fabs(low) < INFINITY) {
      list[j].distance = low;
      continue;
    }
    double r = 0.0;
    for (std::int32_t k = 0; k < kLen; ++k) {
      const double d = y[k] - static_cast<double>(m[k]);
      r += d * d;
    }
    if (kAddStored) r += static_cast<double>(list[j].distance);
    alignas(16) float total[4];
    StoreFour(total, _mm256_set1_pd(r));
    list[j].distance = total[0];
  }
}

}  // namespace

void CompleteDistancesAvx2(const float* projected, const float* means, Candidate* list,
                           std::int32_t count) {
  WindowDistances<kCoarseDims, kProjectedDims - kCoarseDims, true>(projected, means, list, count);
}

void FirstStageDistancesAvx2(const float* projected, const float* means, Candidate* list,
                             std::int32_t count) {
  WindowDistances<0, kCoarseDims, false>(projected, means, list, count);
}

namespace {

// A distance is +0 or more: a bound below zero is within its error of it
// as its magnitude is, and a bound is read as a number below 2^31.
inline __m256 ClearSign(__m256 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}

}  // namespace

double AxisEnergyAvx2(const float* axisProjections, const float* weights, double* bound) {
  // Four sums in flight. Any-order and ordered sums of the 32 terms are
  // each within 31 2^-53 of the exact sum of the terms' magnitudes T: the
  // bound is T 2^-44, eight times their distance.
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  __m256d t0 = _mm256_setzero_pd(), t1 = _mm256_setzero_pd();
  for (std::int32_t k = 0; k < kAxisCount; k += 8) {
    const __m256d p0 = _mm256_cvtps_pd(_mm_loadu_ps(axisProjections + k));
    const __m256d p1 = _mm256_cvtps_pd(_mm_loadu_ps(axisProjections + k + 4));
    const __m256d x0 =
        _mm256_mul_pd(_mm256_mul_pd(p0, p0), _mm256_cvtps_pd(_mm_loadu_ps(weights + k)));
    const __m256d x1 =
        _mm256_mul_pd(_mm256_mul_pd(p1, p1), _mm256_cvtps_pd(_mm_loadu_ps(weights + k + 4)));
    s0 = _mm256_add_pd(s0, x0);
    s1 = _mm256_add_pd(s1, x1);
    t0 = _mm256_add_pd(t0, _mm256_and_pd(x0, magnitude));
    t1 = _mm256_add_pd(t1, _mm256_and_pd(x1, magnitude));
  }
  auto total = [](__m256d v) {
    __m128d h = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
  };
  *bound = total(_mm256_add_pd(t0, t1)) * 0x1p-44;
  return total(_mm256_add_pd(s0, s1));
}

double CoarseBoundsAvx2(const Model& model, const float* projected, float ySquare,
                        std::int32_t first, std::int32_t last, float* out) {
  // y rounded to integers r_k of 2^-s, s the largest for which every class's
  // sum of |r_k q_ck| stays at or below 2^30 (sum |q_ck| <= S 2^a + 40, S the
  // model's largest sum of |2 mu|, a its shift): exact in int32, pairs too.
  double yLargest = 0.0, yAbsSum = 0.0;
  for (std::int32_t k = 0; k < kCoarseDims; ++k) {
    const double a = std::fabs(static_cast<double>(projected[k]));
    yAbsSum += a;
    yLargest = a > yLargest ? a : yLargest;
  }
  const std::int32_t a = model.coarseBoundShift;
  const double qSum = std::ldexp(model.coarseBoundAbsSum, a) + 40.0;
  std::int32_t s = 0;
  if (yLargest > 0.0) {
    int e = 0;
    std::frexp((0x1p30 / qSum) / yLargest, &e);
    s = e;
    // Small enough to keep the scaled values finite floats.
    s = s > 100 ? 100 : s;
    // ... and every r_k within 16 bits.
    while ((std::ldexp(yLargest, s) + 0.5) * qSum > 0x1p30 ||
           std::ldexp(yLargest, s) + 0.5 > 0x1p14)
      --s;
  }
  alignas(32) std::int32_t pairs[kCoarseDims / 2];
  {
    const __m256 up = _mm256_set1_ps(std::ldexp(1.0f, s));
    for (std::int32_t k = 0; k < kCoarseDims; k += 16) {
      // Nearest integers (exact in float: every |y| 2^s is below 2^30).
      const __m256i r0 =
          _mm256_cvtps_epi32(_mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(projected + k), up),
                                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
      const __m256i r1 =
          _mm256_cvtps_epi32(_mm256_round_ps(_mm256_mul_ps(_mm256_loadu_ps(projected + k + 8), up),
                                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
      // Two components a pair: the pack keeps the order within each half.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(r0, r1), 0xD8);
      _mm256_store_si256(reinterpret_cast<__m256i*>(pairs + k / 2), packed);
    }
  }
  const std::int32_t firstBlock = first / kBoundBlock;
  const std::int32_t blockCount = last / kBoundBlock - firstBlock + 1;
  const std::size_t blockValues = static_cast<std::size_t>(kCoarseDims) * kBoundBlock;
  const __m256i* blocks =
      reinterpret_cast<const __m256i*>(model.coarseBoundPairs + firstBlock * blockValues);
  constexpr std::int32_t kPairs = kCoarseDims / 2;
  const float* squares = model.coarseMeanSquares + firstBlock * kBoundBlock;
  const __m256 y2 = _mm256_set1_ps(ySquare);
  const __m256d down = _mm256_set1_pd(std::ldexp(1.0, -(a + s)));
  // (Y + M_c) in float, plus the exact sum of products times 2^-(a + s) in
  // double, rounded to float.
  auto finish = [&](std::int32_t b, __m256i products) {
    const __m256 q = _mm256_add_ps(y2, _mm256_loadu_ps(squares + kBoundBlock * b));
    const __m256d low =
        _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(q)),
                      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(products)), down));
    const __m256d high = _mm256_add_pd(
        _mm256_cvtps_pd(_mm256_extractf128_ps(q, 1)),
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(products, 1)), down));
    const __m256 v = _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
    _mm256_storeu_ps(out + kBoundBlock * b, ClearSign(v));
  };
  std::int32_t b = 0;
  // Ten blocks (80 classes) per pass share each broadcast pair.
  constexpr int kPass = 10;
  for (; b + kPass <= blockCount; b += kPass) {
    const __m256i* m = blocks + b * kPairs;
    __m256i acc[kPass];
    for (int l = 0; l < kPass; ++l) acc[l] = _mm256_setzero_si256();
    for (std::int32_t p = 0; p < kPairs; ++p) {
      const __m256i x = _mm256_set1_epi32(pairs[p]);
      for (int l = 0; l < kPass; ++l)
        acc[l] = KeepInRegister(
            _mm256_add_epi32(acc[l], _mm256_madd_epi16(x, _mm256_load_si256(m + l * kPairs + p))));
    }
    for (int l = 0; l < kPass; ++l) finish(b + l, acc[l]);
  }
  for (; b < blockCount; ++b) {
    const __m256i* m = blocks + b * kPairs;
    __m256i acc = _mm256_setzero_si256();
    for (std::int32_t p = 0; p < kPairs; ++p)
      acc = _mm256_add_epi32(
          acc, _mm256_madd_epi16(_mm256_set1_epi32(pairs[p]), _mm256_load_si256(m + p)));
    finish(b, acc);
  }
  // |y.t - 2^-(a+s) r.q| <= 2^-(a+1) sum |y| + 2^-(s+1) sum |q| 2^-a, and
  // sum |q| 2^-a <= S + 80 2^-(a+1); padded for the roundings of the sums.
  const double quantised = std::ldexp(yAbsSum, -(a + 1)) +
                           std::ldexp(model.coarseBoundAbsSum + std::ldexp(40.0, -a), -(s + 1));
  // The final rounding to float also applies to this part.
  return quantised * (1.0 + 0x1p-20);
}

}  // namespace idchar

#endif
