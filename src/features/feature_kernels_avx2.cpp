// AVX2 versions of the quantisation and pooling loops: lanes are
// independent elements, orientations or blocks, each computed with the
// scalar version's operations.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/keep_in_register.h"
#include "features/feature_kernels.h"
#include "features/gabor_bank.h"

namespace idchar {
namespace {

// Four blocks of four floats, transposed: out[x] holds element x of each.
void Transpose4(const float* a, const float* b, const float* c, const float* d, __m128* out) {
  __m128 r0 = _mm_loadu_ps(a), r1 = _mm_loadu_ps(b), r2 = _mm_loadu_ps(c), r3 = _mm_loadu_ps(d);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3;
}

}  // namespace

bool SumAnyOrderAvx2(const float* values, std::int32_t area, OrientationSums* sums) {
  if (area % 8 != 0) return false;
  const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256d magnitudeMaskD = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  const __m256i one = _mm256_set1_epi32(1);
  __m256 top = _mm256_setzero_ps();
  __m256i smallest = _mm256_set1_epi32(-1);  // bits of the smallest nonzero magnitude, minus one
  __m256d sum0 = _mm256_setzero_pd(), sum1 = _mm256_setzero_pd();
  __m256d magnitude0 = _mm256_setzero_pd(), magnitude1 = _mm256_setzero_pd();
  auto add = [&](const float* at) {
    const __m256 v = _mm256_loadu_ps(at);
    top = _mm256_max_ps(v, top);  // v only when top < v, as std::max(top, v)
    const __m256i bits = _mm256_castps_si256(_mm256_and_ps(v, magnitudeMask));
    smallest = _mm256_min_epu32(_mm256_sub_epi32(bits, one), smallest);  // a zero wraps to the top
    // The upper half widened straight from memory (no lane extraction).
    const __m256d d0 = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    const __m256d d1 = _mm256_cvtps_pd(_mm_loadu_ps(at + 4));
    sum0 = _mm256_add_pd(sum0, d0);
    sum1 = _mm256_add_pd(sum1, d1);
    magnitude0 = _mm256_add_pd(magnitude0, _mm256_and_pd(d0, magnitudeMaskD));
    magnitude1 = _mm256_add_pd(magnitude1, _mm256_and_pd(d1, magnitudeMaskD));
  };
  // Two steps per pass, the same sums in the same order.
  std::int32_t j = 0;
  for (; j + 16 <= area; j += 16) {
    add(values + j);
    add(values + j + 8);
  }
  if (j < area) add(values + j);
  alignas(32) float tops[8];
  alignas(32) std::uint32_t small[8];
  alignas(32) double lanes[4][4];
  _mm256_store_ps(tops, top);
  _mm256_store_si256(reinterpret_cast<__m256i*>(small), smallest);
  _mm256_store_pd(lanes[0], sum0);
  _mm256_store_pd(lanes[1], sum1);
  _mm256_store_pd(lanes[2], magnitude0);
  _mm256_store_pd(lanes[3], magnitude1);
  float maximum = 0.0f;
  std::uint32_t smallestBits = 0xFFFFFFFFu;
  for (int l = 0; l < 8; ++l) {
    maximum = maximum < tops[l] ? tops[l] : maximum;
    smallestBits = small[l] < smallestBits ? small[l] : smallestBits;
  }
  double signedSum = 0.0, magnitudeSum = 0.0;
  for (int l = 0; l < 4; ++l) {
    signedSum += lanes[0][l] + lanes[1][l];
    magnitudeSum += lanes[2][l] + lanes[3][l];
  }
  if (!AnyOrderSumsAreExact(magnitudeSum, smallestBits)) return false;
  // Then magnitudes +- signed values are twice the sums of each sign, exact.
  sums->maximum = maximum;
  sums->positive = (magnitudeSum + signedSum) * 0.5;
  sums->negative = (signedSum - magnitudeSum) * 0.5;
  return true;
}

namespace {

// float(sum / area) when every value of [sum - bound, sum + bound] gives
// the same float (the roundings are monotone), false otherwise.
inline bool DecidedMean(double sum, double bound, std::int32_t area, float* mean) {
  const float low = static_cast<float>((sum - bound) / area);
  const float high = static_cast<float>((sum + bound) / area);
  *mean = low;
  return low == high;
}

}  // namespace

bool MeansAnyOrderAvx2(const float* values, std::int32_t area, OrientationMeans* means) {
  if (area <= 0 || area > 4096 || area % 16 != 0) return false;
  // Eight sums of all values and eight of the negative ones, so that no
  // addition waits for the one before.
  const __m256d zero = _mm256_setzero_pd();
  __m256 top0 = _mm256_setzero_ps(), top1 = _mm256_setzero_ps();
  __m256d all[4] = {zero, zero, zero, zero}, negative[4] = {zero, zero, zero, zero};
  // Four steps a pass (the area is a multiple of 16, and of 64 in the
  // call): the loop's own count and test are a seventh of the work
  // otherwise.
#pragma GCC unroll 4
  for (std::int32_t j = 0; j < area; j += 16) {
    const __m256 v0 = _mm256_loadu_ps(values + j), v1 = _mm256_loadu_ps(values + j + 8);
    top0 = _mm256_max_ps(v0, top0);  // v only when top < v, as std::max(top, v)
    top1 = _mm256_max_ps(v1, top1);
    const __m256d d[4] = {_mm256_cvtps_pd(_mm256_castps256_ps128(v0)),
                          _mm256_cvtps_pd(_mm_loadu_ps(values + j + 4)),
                          _mm256_cvtps_pd(_mm256_castps256_ps128(v1)),
                          _mm256_cvtps_pd(_mm_loadu_ps(values + j + 12))};
    for (int k = 0; k < 4; ++k) {
      all[k] = _mm256_add_pd(all[k], d[k]);
      negative[k] = _mm256_add_pd(negative[k], _mm256_min_pd(d[k], zero));
    }
  }
  alignas(32) float tops[16];
  _mm256_store_ps(tops, top0);
  _mm256_store_ps(tops + 8, top1);
  const __m256d a = _mm256_add_pd(_mm256_add_pd(all[0], all[1]), _mm256_add_pd(all[2], all[3]));
  const __m256d n = _mm256_add_pd(_mm256_add_pd(negative[0], negative[1]),
                                  _mm256_add_pd(negative[2], negative[3]));
  alignas(32) double lanes[2][4];
  _mm256_store_pd(lanes[0], a);
  _mm256_store_pd(lanes[1], n);
  const double sum = (lanes[0][0] + lanes[0][1]) + (lanes[0][2] + lanes[0][3]);
  const double negativeSum = (lanes[1][0] + lanes[1][1]) + (lanes[1][2] + lanes[1][3]);
  if (!(std::fabs(sum) < INFINITY) || !(negativeSum > -INFINITY)) return false;
  float maximum = 0.0f;
  for (int l = 0; l < 16; ++l) maximum = maximum < tops[l] ? tops[l] : maximum;
  // Any-order sums of n <= 4096 terms are within n 2^-53 of the sum of their
  // magnitudes A, the ordered ones too: the negative sum within 2^-40 of
  // its magnitude, the positive one (all minus negative) within 2^-39.9 A,
  // A at most (|positive| + |negative|)(1 + 2^-37). The bounds below take
  // four times that. With no positive value its sum is +0 exactly.
  const double positiveSum = sum - negativeSum;
  OrientationMeans decided;
  decided.maximum = maximum;
  if ((maximum != 0.0f &&
       !DecidedMean(positiveSum, (std::fabs(positiveSum) - negativeSum) * 0x1p-37, area,
                    &decided.positive)) ||
      !DecidedMean(negativeSum, -negativeSum * 0x1p-37, area, &decided.negative)) {
    return false;
  }
  *means = decided;
  return true;
}

namespace {

// Values per run: long enough that a run's checks cost little, short
// enough that a run taken in order costs little.
constexpr std::int32_t kSumRun = 128;

// 2^e as a double, for e within the normal range.
inline double PowerOfTwo(int e) {
  const std::uint64_t bits = static_cast<std::uint64_t>(1023 + e) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The exponent of the lowest set bit of a nonzero finite double: it is a
// whole multiple of 2^that.
inline int GridOf(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (field != 0) mantissa |= std::uint64_t{1} << 52;
  int low = 0;
#if defined(__GNUC__)
  low = __builtin_ctzll(mantissa);
#else
  while (((mantissa >> low) & 1u) == 0) ++low;
#endif
  return (field == 0 ? 1 : field) - 1075 + low;
}

// True when adding values of the grid 2^g and of magnitudes summing to
// `magnitude` (any-order, relative error below 2^-46) to `state` keeps
// every partial sum exact in any order: all multiples of the coarser-or-
// equal grid of both, below 2^53 of it.
inline bool RunStaysExact(double state, double magnitude, int g) {
  if (state != 0.0) {
    const int own = GridOf(state);
    g = own < g ? own : g;
  }
  if (g + 53 > 1000 || g + 53 < -1000) return false;
  return (std::fabs(state) + magnitude) * (1.0 + 0x1p-40) < PowerOfTwo(g + 53);
}

// SumInOrder's step for both sums: std::max(v, 0) and std::min(v, 0)
// written out (no shared inline code from this file).
inline void AddInOrder(float v, OrientationSums& sums) {
  sums.positive += static_cast<double>(v < 0.0f ? 0.0f : v);
  sums.negative += static_cast<double>(0.0f < v ? 0.0f : v);
}

}  // namespace

OrientationSums SumInRunsAvx2(const float* values, std::int32_t area) {
  OrientationSums sums;
  const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256d magnitudeMaskD = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  const __m256i one = _mm256_set1_epi32(1);
  __m256 top = _mm256_setzero_ps();
  std::int32_t j = 0;
  for (; j + kSumRun <= area; j += kSumRun) {
    const float* run = values + j;
    __m256i smallest = _mm256_set1_epi32(-1);
    __m256d sum = _mm256_setzero_pd(), magnitude = _mm256_setzero_pd();
    for (std::int32_t i = 0; i < kSumRun; i += 8) {
      const __m256 v = _mm256_loadu_ps(run + i);
      top = _mm256_max_ps(v, top);  // v only when top < v, as std::max(top, v)
      const __m256i bits = _mm256_castps_si256(_mm256_and_ps(v, magnitudeMask));
      smallest = _mm256_min_epu32(_mm256_sub_epi32(bits, one), smallest);
      const __m256d d0 = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
      const __m256d d1 = _mm256_cvtps_pd(_mm_loadu_ps(run + i + 4));
      sum = _mm256_add_pd(sum, _mm256_add_pd(d0, d1));
      magnitude = _mm256_add_pd(magnitude, _mm256_add_pd(_mm256_and_pd(d0, magnitudeMaskD),
                                                         _mm256_and_pd(d1, magnitudeMaskD)));
    }
    __m128i low =
        _mm_min_epu32(_mm256_castsi256_si128(smallest), _mm256_extracti128_si256(smallest, 1));
    low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0x4E));
    low = _mm_min_epu32(low, _mm_shuffle_epi32(low, 0xB1));
    const std::uint32_t smallestBits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(low));
    if (smallestBits == 0xFFFFFFFFu) continue;  // only zeros: both sums stay as they are
    alignas(32) double lanes[2][4];
    _mm256_store_pd(lanes[0], sum);
    _mm256_store_pd(lanes[1], magnitude);
    const double signedSum = (lanes[0][0] + lanes[0][1]) + (lanes[0][2] + lanes[0][3]);
    const double magnitudeSum = (lanes[1][0] + lanes[1][1]) + (lanes[1][2] + lanes[1][3]);
    const std::uint32_t field = (smallestBits + 1) >> 23;
    // Subnormals share the smallest normal binade's grid; a NaN or an
    // infinity makes the magnitude refuse.
    const int g = static_cast<int>(field == 0 ? 1 : field) - 150;
    if (field < 255 && RunStaysExact(sums.positive, magnitudeSum, g) &&
        RunStaysExact(sums.negative, magnitudeSum, g)) {
      // Twice each sign's sum, exact (the run's magnitude is within 2^53 g).
      sums.positive += (magnitudeSum + signedSum) * 0.5;
      sums.negative += (signedSum - magnitudeSum) * 0.5;
      continue;
    }
    for (std::int32_t i = 0; i < kSumRun; ++i) AddInOrder(run[i], sums);
  }
  for (; j < area; ++j) {
    const float v = values[j];
    top = _mm256_max_ps(_mm256_set1_ps(v), top);
    AddInOrder(v, sums);
  }
  alignas(32) float tops[8];
  _mm256_store_ps(tops, top);
  for (int l = 0; l < 8; ++l) sums.maximum = sums.maximum < tops[l] ? tops[l] : sums.maximum;
  return sums;
}

void QuantiseAvx2(float* values, std::int32_t area, const LevelParameters& p) {
  // Eight values at a time, in float: s = v - mean of its sign (the float
  // difference is the rounding the definition takes); w = s with v's sign
  // taken off, negative exactly when v lies within its mean (level 0);
  // t = w x float(30 / maximum) differs from the double quotient by at
  // most 31 x 2^-23 < 4e-6 (two float roundings), and the float roundings of
  // t -+ 2^-16 by 1e-6 more: where both ends truncate alike, that is the
  // quotient's truncation. t is held to 0..30.5, which keeps the level in
  // 0..30 and changes none below. The level's value is the table's entry
  // with v's sign, +0 for level 0.
  const __m256 positiveMean = _mm256_set1_ps(p.positiveMean),
               negativeMean = _mm256_set1_ps(p.negativeMean);
  const __m256 scale = _mm256_set1_ps(p.scale), zero = _mm256_setzero_ps(),
               top = _mm256_set1_ps(30.5f);
  const __m256 window = _mm256_set1_ps(kLevelWindow), signMask = _mm256_set1_ps(-0.0f);
  const __m256 table0 = _mm256_loadu_ps(p.positiveLevels),
               table1 = _mm256_loadu_ps(p.positiveLevels + 8);
  const __m256 table2 = _mm256_loadu_ps(p.positiveLevels + 16),
               table3 = _mm256_loadu_ps(p.positiveLevels + 24);
  const __m256i zeroInt = _mm256_setzero_si256();
  // Groups of 32 values with an open one are noted (without a branch) and
  // redone after the loop, which keeps the loop free of calls; a redone
  // group keeps its input until then.
  constexpr std::int32_t kGroup = 32;
  constexpr std::int32_t kMaxGroups = 128;
  std::int32_t open[kMaxGroups + 1];
  std::int32_t openCount = 0;
  std::int32_t j0 = 0;
  for (; j0 + kGroup <= area && j0 < kGroup * kMaxGroups; j0 += kGroup) {
    __m256i differ = zeroInt;
    __m256 original[kGroup / 8];
    for (int g = 0; g < kGroup / 8; ++g) {
      const std::int32_t j = j0 + 8 * g;
      const __m256 v = _mm256_loadu_ps(values + j);
      original[g] = v;
      const __m256 s = _mm256_sub_ps(v, _mm256_blendv_ps(positiveMean, negativeMean, v));
      const __m256 sign = _mm256_and_ps(v, signMask);
      const __m256 t =
          _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_xor_ps(s, sign), scale), zero), top);
      const __m256i level = _mm256_cvttps_epi32(_mm256_sub_ps(t, window));
      const __m256i upper = _mm256_cvttps_epi32(_mm256_add_ps(t, window));
      differ = _mm256_or_si256(differ, _mm256_xor_si256(level, upper));
      // Entry `level` of the 32: the low three bits pick within eight, bits
      // 3 and 4 (moved to the sign) between them.
      const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(level, 28));
      const __m256 low = _mm256_blendv_ps(_mm256_permutevar8x32_ps(table0, level),
                                          _mm256_permutevar8x32_ps(table1, level), bit3);
      const __m256 high = _mm256_blendv_ps(_mm256_permutevar8x32_ps(table2, level),
                                           _mm256_permutevar8x32_ps(table3, level), bit3);
      const __m256 entry =
          _mm256_blendv_ps(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(level, 27)));
      const __m256 nonzero = _mm256_castsi256_ps(_mm256_cmpgt_epi32(level, zeroInt));
      _mm256_storeu_ps(values + j, _mm256_or_ps(entry, _mm256_and_ps(sign, nonzero)));
    }
    const bool undecided = !_mm256_testz_si256(differ, differ);
    if (undecided) {
      for (int g = 0; g < kGroup / 8; ++g) _mm256_storeu_ps(values + j0 + 8 * g, original[g]);
    }
    open[openCount] = j0;
    openCount += undecided ? 1 : 0;
  }
  for (std::int32_t g = 0; g < openCount; ++g) {
    for (std::int32_t l = 0; l < kGroup; ++l)
      values[open[g] + l] = QuantiseValue(values[open[g] + l], p);
  }
  for (std::int32_t j = j0; j < area; ++j) values[j] = QuantiseValue(values[j], p);
}

namespace {

// Eight block sums (uint32 of 2^-24, below 2^32) as floats: the upper
// and lower 16 bits are exact floats once scaled (2^-8 and 2^-24 apart),
// and their one float addition rounds the whole sum once, as its double
// rounded to float would.
__m256 UnitSumsToFloats(__m256i sums) {
  const __m256 upper =
      _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sums, 16)), _mm256_set1_ps(0x1p-8f));
  const __m256 lower =
      _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(sums, _mm256_set1_epi32(0xFFFF))),
                    _mm256_set1_ps(0x1p-24f));
  return _mm256_add_ps(upper, lower);
}

// Four vectors of lanes (lanes 0-3 of vector c: block 2c, lanes 4-7: block
// 2c + 1) summed into eight blocks, in block order: two rounds of pairwise
// sums leave them as 0 2 4 6 1 3 5 7. The sums wrap as uint32, which holds
// every block's.
inline __m256i BlockTotals(__m256i a, __m256i b, __m256i c, __m256i d) {
  return _mm256_permutevar8x32_epi32(
      _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d)),
      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// _mm256_blendv_ps (b where the mask's sign is set, else a) as the one
// instruction: GCC rewrites the intrinsic as a comparison of the mask with
// 0 and, where the mask serves twice, makes that comparison an instruction
// of its own.
inline __m256 BlendBySign(__m256 a, __m256 b, __m256 mask) {
#if defined(__GNUC__) && !defined(__clang__)
  __m256 blended;
  __asm__("vblendvps %3, %2, %1, %0" : "=x"(blended) : "x"(a), "x"(b), "x"(mask));
  return blended;
#else
  return _mm256_blendv_ps(a, b, mask);
#endif
}

// Everything QuantiseBlocksAvx2 keeps for its lookups, loaded once.
struct UnitLookup {
  __m256 scale, positiveOrigin, negativeOrigin, bottom, top;
  __m256 table[4];
};

// The level units of eight values (see QuantiseBlocksAvx2), with the
// smallest fraction of steps so far kept in `steps`.
inline __m256i UnitsOf(const UnitLookup& k, __m256 v, __m256i& steps) {
  const __m256 scaled = _mm256_mul_ps(v, k.scale);
  const __m256 x = _mm256_max_ps(_mm256_add_ps(scaled, k.positiveOrigin),
                                 _mm256_sub_ps(k.negativeOrigin, scaled));
  const __m256i bits = _mm256_castps_si256(_mm256_min_ps(_mm256_max_ps(x, k.bottom), k.top));
  steps = _mm256_min_epu16(steps, bits);
  // Entry n of the 32: bits 16-18 pick within eight, bits 19 and 20
  // (moved to the sign) between them.
  const __m256i level = _mm256_srli_epi32(bits, 16);
  const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(bits, 12));
  const __m256 low = BlendBySign(_mm256_permutevar8x32_ps(k.table[0], level),
                                 _mm256_permutevar8x32_ps(k.table[1], level), bit3);
  const __m256 high = BlendBySign(_mm256_permutevar8x32_ps(k.table[2], level),
                                  _mm256_permutevar8x32_ps(k.table[3], level), bit3);
  return _mm256_castps_si256(
      BlendBySign(low, high, _mm256_castsi256_ps(_mm256_slli_epi32(bits, 11))));
}

// One pair of blocks (four rows of eight values, rows 64 apart): per lane
// the units of its four values and those of its positive values (a zero
// has none). A lane's units stay below 2^30, so all + units with v's sign
// is twice the positive ones, below 2^31.
struct PairUnits {
  __m256i all, positive;
};
inline PairUnits PairUnitsOf(const UnitLookup& k, const float* at, __m256i& steps) {
  __m256i all = _mm256_setzero_si256(), difference = _mm256_setzero_si256();
  for (int y = 0; y < 4; ++y) {
    const __m256 v = _mm256_loadu_ps(at + y * 64);
    const __m256i u = UnitsOf(k, v, steps);
    all = KeepInRegister(_mm256_add_epi32(all, u));
    difference =
        KeepInRegister(_mm256_add_epi32(difference, _mm256_sign_epi32(u, _mm256_castps_si256(v))));
  }
  return {all, _mm256_srli_epi32(_mm256_add_epi32(all, difference), 1)};
}

// A fraction of steps F of 2 or less in the low 16 bits of some lane
// leaves a level open (the high halves hold a float's top bits, 0x4300 or
// more).
inline bool AnyOpen(__m256i steps) {
  const __m256i open = _mm256_cmpeq_epi16(_mm256_min_epu16(steps, _mm256_set1_epi16(2)), steps);
  return !_mm256_testz_si256(open, open);
}

// A block row (eight pairs of blocks) where some level is open: the
// pairs that hold one by the definition's levels, the others as before.
// Out of line, as it is rare.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void OpenRowTotals(const UnitLookup& k, const float* rows, const LevelParameters& p,
                   __m256i* all, __m256i* positive) {
  PairUnits pairs[8];
  for (int c = 0; c < 8; ++c) {
    __m256i steps = _mm256_set1_epi32(-1);
    pairs[c] = PairUnitsOf(k, rows + 8 * c, steps);
    if (!AnyOpen(steps)) continue;
    // Lanes 0 and 4 then hold the two blocks' whole sums.
    std::uint32_t pos[2], neg[2];
    QuantiseBlockPairScalar(rows + 8 * c, p, pos, neg);
    pairs[c].all = _mm256_setr_epi32(static_cast<std::int32_t>(pos[0] + neg[0]), 0, 0, 0,
                                     static_cast<std::int32_t>(pos[1] + neg[1]), 0, 0, 0);
    pairs[c].positive = _mm256_setr_epi32(static_cast<std::int32_t>(pos[0]), 0, 0, 0,
                                          static_cast<std::int32_t>(pos[1]), 0, 0, 0);
  }
  for (int half = 0; half < 2; ++half) {
    const PairUnits* q = pairs + 4 * half;
    all[half] = BlockTotals(q[0].all, q[1].all, q[2].all, q[3].all);
    positive[half] = BlockTotals(q[0].positive, q[1].positive, q[2].positive, q[3].positive);
  }
}

}  // namespace

void QuantiseBlocksAvx2(const float* values, const LevelParameters& p, float* positiveSums,
                        float* negativeSums) {
  // The level of every value from a float estimate, looked up in the table
  // of units; the units of each block and those of its positive values are
  // summed, the negative ones are the difference (level 0 has 0 units). A
  // block row where some level is open is summed again, its open pairs of
  // blocks by the definition.
  //
  // The level's estimate: x = max(v s + (o - ps), (o + ns) - v s), s the
  // scale float(30 / maximum), o = kLevelOffset = 128 + 2^-16, pm and nm
  // the means and ps, ns their products with s (the origins). For v > 0,
  // v s + o - ps estimates o + the definition's quotient q = 30 (v - pm) /
  // maximum (of v's shifted float), o + ns - v s < o; for v < 0 the other
  // way round; for a zero both are o or less. So the larger is the one of
  // v's sign wherever that one reaches o + 1 (level 1).
  //
  // x held to 128.5..158.5 (level 0 below 1, 30 above 30, as the
  // definition's bounds) is a float of [128, 256) whose ulp is a step of
  // 2^-16, so its bits hold n = floor(x) - 128 in bits 16-20 and the steps
  // F of its fraction below. Where q is at most 31, every rounding that x
  // takes adds at most (in steps of 2^-16): the scale and the shifted
  // float's own rounding 2 x 31 x 2^-24 (0.24), v s 2^-19 (0.13, |v s| <
  // 64 there with the products below 32), ps or ns 2^-20 (0.07), the
  // origin 2^-17 (0.5): 0.94 in all, and x's own rounding 0.5. So q lies
  // within 1.44 steps of n + (F - 1) steps: when F >= 3 its truncation is
  // n (and F <= 2^16 - 1 keeps q below n + 1). F of 2 or less leaves the
  // level open. Beyond 31, x is above 158.5 whatever its roundings.
  UnitLookup k;
  k.scale = _mm256_set1_ps(p.scale);
  k.positiveOrigin = _mm256_set1_ps(p.positiveOrigin);
  k.negativeOrigin = _mm256_set1_ps(p.negativeOrigin);
  k.bottom = _mm256_set1_ps(128.5f);
  k.top = _mm256_set1_ps(158.5f);
  for (int t = 0; t < 4; ++t)
    k.table[t] = _mm256_loadu_ps(reinterpret_cast<const float*>(p.levelUnits + 8 * t));
  for (int r = 0; r < 16; ++r) {
    const float* rows = values + r * 4 * 64;
    __m256i steps = _mm256_set1_epi32(-1);
    __m256i all[2], positive[2];
    for (int half = 0; half < 2; ++half) {
      const float* at = rows + 32 * half;
      const PairUnits a = PairUnitsOf(k, at, steps), b = PairUnitsOf(k, at + 8, steps);
      const PairUnits c = PairUnitsOf(k, at + 16, steps), d = PairUnitsOf(k, at + 24, steps);
      all[half] = BlockTotals(a.all, b.all, c.all, d.all);
      positive[half] = BlockTotals(a.positive, b.positive, c.positive, d.positive);
    }
    if (AnyOpen(steps)) OpenRowTotals(k, rows, p, all, positive);
    const __m256i sums[4] = {positive[0], positive[1], _mm256_sub_epi32(all[0], positive[0]),
                             _mm256_sub_epi32(all[1], positive[1])};
    float* to[4] = {positiveSums + r * 16, positiveSums + r * 16 + 8, negativeSums + r * 16,
                    negativeSums + r * 16 + 8};
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(sums[0], sums[1]), _mm256_or_si256(sums[2], sums[3]));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(any)) == 0) {
      // All below 2^31: one signed conversion rounds each once, the scale
      // is exact.
      for (int i = 0; i < 4; ++i) {
        _mm256_storeu_ps(to[i],
                         _mm256_mul_ps(_mm256_cvtepi32_ps(sums[i]), _mm256_set1_ps(0x1p-24f)));
      }
    } else {
      for (int i = 0; i < 4; ++i) _mm256_storeu_ps(to[i], UnitSumsToFloats(sums[i]));
    }
  }
}

void FeatureLevelsAvx2(const float* pooled, const std::uint8_t* sqrtTable, std::uint8_t* features) {
  // The indices eight at a time (the same double operations; min keeps
  // 255 where the scalar cap sets it), the lookups one by one.
  const __m256d half = _mm256_set1_pd(0.5), cap = _mm256_set1_pd(255.0);
  alignas(32) std::int32_t index[kFeatureLength];
  for (int m = 0; m < kFeatureLength; m += 8) {
    const __m256 v = _mm256_loadu_ps(pooled + m);
    const __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), half);
    const __m256d high = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), half);
    const __m128i i0 = _mm256_cvttpd_epi32(_mm256_min_pd(low, cap));
    const __m128i i1 = _mm256_cvttpd_epi32(_mm256_min_pd(high, cap));
    _mm256_store_si256(reinterpret_cast<__m256i*>(index + m), _mm256_set_m128i(i1, i0));
  }
  for (int m = 0; m < kFeatureLength; ++m) features[m] = sqrtTable[index[m]];
}

void PoolPaddedAvx2(const float (*padded)[kPaddedColumns], const double (*weights)[4],
                    float* cells) {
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

namespace {

// Cells (p, q0) to (p, q0 + 3) of the eight interleaved grids, four chains
// of additions running together: each cell takes its 16 terms in the order
// of the window's rows and columns, rounded to float after every addition
// (kept as doubles that hold floats). A term from the zero border adds an
// exact +0 to a sum of terms of 0 or more (never -0), which leaves it as it
// is, so those terms are left out: row 0 or 17 of the padding for p = 0 or
// 7, column 0 or 17 for the first or last cell (fixed at compile time).
template <int q0>
void PoolFourCells(const float* scratch, const double (*weights)[4], int p, float* cells) {
  __m256d low[4], high[4];
  for (int c = 0; c < 4; ++c) low[c] = high[c] = _mm256_setzero_pd();
  const int firstRow = p == 0 ? 1 : 0, endRow = p == 7 ? 3 : 4;
  for (int a = firstRow; a < endRow; ++a) {
    for (int b = 0; b < 4; ++b) {
      const __m256d weight = _mm256_set1_pd(weights[a][b]);
      for (int c = 0; c < 4; ++c) {
        const int column = 2 * (q0 + c) + b;
        if (column == 0 || column == 17) continue;
        const __m256 source = _mm256_loadu_ps(scratch + ((2 * p + a) * 18 + column) * 8);
        low[c] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(
            low[c], _mm256_mul_pd(weight, _mm256_cvtps_pd(_mm256_castps256_ps128(source))))));
        high[c] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(
            high[c], _mm256_mul_pd(weight, _mm256_cvtps_pd(_mm256_extractf128_ps(source, 1))))));
      }
    }
  }
  // Turned four by four: each grid's four cells go out in one store.
  __m128 lower[4], upper[4];
  for (int c = 0; c < 4; ++c) {
    lower[c] = _mm256_cvtpd_ps(low[c]);
    upper[c] = _mm256_cvtpd_ps(high[c]);
  }
  _MM_TRANSPOSE4_PS(lower[0], lower[1], lower[2], lower[3]);
  _MM_TRANSPOSE4_PS(upper[0], upper[1], upper[2], upper[3]);
  for (int g = 0; g < 4; ++g) {
    _mm_storeu_ps(cells + g * 64 + p * 8 + q0, lower[g]);
    _mm_storeu_ps(cells + (g + 4) * 64 + p * 8 + q0, upper[g]);
  }
}

}  // namespace

namespace {

// Eight rows of eight floats turned: out[k] lane g is in[g] lane k.
inline void Transpose8x8(const __m256* r, __m256* out) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  out[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  out[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  out[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  out[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  out[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  out[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  out[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  out[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The eight grids interleaved into the padded layout [(i + 1) * 18 + j +
// 1][grid] (its zero border kept from the start), eight by eight turned, so
// that one load gives a position of all eight grids. Returns the smallest
// bits minus one (a zero wraps to the top) and the largest bits of all
// values, read as unsigned, when kRange is set.
template <bool kRange>
void InterleaveGrids(const float* grids, float* scratch, __m256i* smallest, __m256i* largest) {
  const __m256i one = _mm256_set1_epi32(1);
  __m256i low = _mm256_set1_epi32(-1), high = _mm256_setzero_si256();
  for (int position = 0; position < 256; position += 8) {
    __m256 r[8];
    for (int g = 0; g < 8; ++g) {
      r[g] = _mm256_loadu_ps(grids + g * 256 + position);
      if (kRange) {
        const __m256i bits = _mm256_castps_si256(r[g]);
        low = _mm256_min_epu32(low, _mm256_sub_epi32(bits, one));
        high = _mm256_max_epu32(high, bits);
      }
    }
    __m256 columns[8];
    Transpose8x8(r, columns);
    const int i = position / 16, j = position % 16;
    for (int k = 0; k < 8; ++k)
      _mm256_storeu_ps(scratch + ((i + 1) * 18 + j + 1 + k) * 8, columns[k]);
  }
  *smallest = low;
  *largest = high;
}

}  // namespace

void PoolEightAvx2(const float* grids, const double (*weights)[4], float* scratch, float* cells) {
  // Lanes are the eight grids.
  __m256i smallest, largest;
  InterleaveGrids<false>(grids, scratch, &smallest, &largest);
  for (int p = 0; p < 8; ++p) {
    PoolFourCells<0>(scratch, weights, p, cells);
    PoolFourCells<4>(scratch, weights, p, cells);
  }
}

namespace {

// Cells (p, q0) to (p, q0 + 3) of the eight interleaved grids as float sums
// of their terms (4 w) s in the window's order, the zero border's terms
// left out (they add exactly nothing).
template <int q0>
void FloatFourCells(const float* scratch, const float (*weights)[4], int p, __m256* cells) {
  for (int c = 0; c < 4; ++c) cells[c] = _mm256_setzero_ps();
  const int firstRow = p == 0 ? 1 : 0, endRow = p == 7 ? 3 : 4;
  for (int a = firstRow; a < endRow; ++a) {
    for (int b = 0; b < 4; ++b) {
      const __m256 weight = _mm256_set1_ps(weights[a][b]);
      for (int c = 0; c < 4; ++c) {
        const int column = 2 * (q0 + c) + b;
        if (column == 0 || column == 17) continue;
        const __m256 source = _mm256_loadu_ps(scratch + ((2 * p + a) * 18 + column) * 8);
        cells[c] = _mm256_add_ps(cells[c], _mm256_mul_ps(weight, source));
      }
    }
  }
}

}  // namespace

namespace {

// round(sqrt(j)) for j = 0..255: the largest m with m (m - 1) < j, as
// (m - 1/2)^2 = m (m - 1) + 1/4 lies between the integers.
struct RoundedRoots {
  std::uint8_t value[256] = {};
  constexpr RoundedRoots() {
    for (int j = 0; j < 256; ++j) {
      int m = 0;
      while ((m + 1) * m < j) ++m;
      value[j] = static_cast<std::uint8_t>(m);
    }
  }
};
constexpr RoundedRoots kRoundedRoots;

// Whether the 256 bytes of `table` are those roots.
bool HoldsRoundedRoots(const std::uint8_t* table) {
  __m256i differ = _mm256_setzero_si256();
  for (int j = 0; j < 256; j += 32) {
    differ = _mm256_or_si256(
        differ, _mm256_xor_si256(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + j)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kRoundedRoots.value + j))));
  }
  return _mm256_testz_si256(differ, differ) != 0;
}

// Rows of eight roots (lanes: grids 0-7, vector q: position q of the row)
// turned and narrowed to bytes: grid g's eight go to to[g * 64].
void StoreRootBytes(const __m256i* roots, std::uint8_t* to) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // Eight by eight turned: column g holds grid g's positions.
  __m256 r[8];
  for (int q = 0; q < 8; ++q) r[q] = _mm256_castsi256_ps(roots[q]);
  __m256 turned[8];
  Transpose8x8(r, turned);
  __m256i columns[8];
  for (int g = 0; g < 8; ++g) columns[g] = _mm256_castps_si256(turned[g]);
  for (int g0 = 0; g0 < 8; g0 += 4) {
    // The roots are 0 to 16: the narrowing packs keep them. After both the
    // bytes lie as grids 0 1 2 3 of positions 0-3, then of 4-7; the
    // permute puts each grid's eight together.
    const __m256i bytes = _mm256_permutevar8x32_epi32(
        _mm256_packus_epi16(_mm256_packus_epi32(columns[g0], columns[g0 + 1]),
                            _mm256_packus_epi32(columns[g0 + 2], columns[g0 + 3])),
        order);
    const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + g0 * 64), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + (g0 + 1) * 64), _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + (g0 + 2) * 64), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + (g0 + 3) * 64),
                     _mm_unpackhi_epi64(high, high));
  }
}

}  // namespace

std::int32_t PoolEightBytesAvx2(const float* grids, const float (*weights)[4], float* scratch,
                                const std::uint8_t* sqrtTable, std::uint8_t* features,
                                std::int32_t* open) {
  // Lanes are the eight grids. Every value +0 or within [2^-60, 2^60]
  // keeps every product and sum below a normal float's range.
  __m256i smallest, largest;
  InterleaveGrids<true>(grids, scratch, &smallest, &largest);
  alignas(32) std::uint32_t low[8], high[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(low), smallest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high), largest);
  for (int l = 0; l < 8; ++l) {
    if (high[l] >= 0x5D800000u) return -1;                             // 2^60 or more, or negative
    if (low[l] != 0xFFFFFFFFu && low[l] + 1 < 0x21800000u) return -1;  // below 2^-60
  }
  // A cell is c = sum of t_k = (4 w_k) s_k over its (at most 16) terms,
  // all of 0 or more. The definition rounds to float after every addition
  // (each step within 2^-23.9 of its exact value), the float sums below
  // round each product and each addition (2^-24): both are within 2^-19.8
  // c of c, so within 2^-18 of each other relative to the float sum A.
  // The definition's index is k (x + 0.5 truncated, at most 255) for every
  // cell of [k - 0.5, k + 0.5) (from 254.5 on for 255), so a cell with
  // A (1 -+ 2^-17) (each within 2^-24 of its float) on both sides of
  // neither half-integer has index k, k = floor(A + 0.5) or a neighbour of
  // it whichever way A + 0.5 rounds.
  const __m256 below = _mm256_set1_ps(1.0f - 0x1p-17f), above = _mm256_set1_ps(1.0f + 0x1p-17f);
  const __m256 half = _mm256_set1_ps(0.5f), top = _mm256_set1_ps(255.0f);
  const __m256 infinity = _mm256_set1_ps(INFINITY);
  // The common table, the rounded square roots, is computed: k is an
  // integer of 0 to 255, whose root is at least 1/128 away from a
  // half-integer, so float roundings cannot move it across one. Any other
  // table is looked up.
  const bool roots = HoldsRoundedRoots(sqrtTable);
  alignas(32) std::int32_t index[64][8];
  std::uint8_t outside[64];  // per position, the grids whose interval holds a half-integer
  std::uint32_t anyOutside = 0;
  for (int p = 0; p < 8; ++p) {
    __m256 cells[8];
    FloatFourCells<0>(scratch, weights, p, cells);
    FloatFourCells<4>(scratch, weights, p, cells + 4);
    __m256i rowRoots[8];
    for (int q = 0; q < 8; ++q) {
      const __m256 k = _mm256_min_ps(_mm256_floor_ps(_mm256_add_ps(cells[q], half)), top);
      const __m256 from = _mm256_sub_ps(k, half);
      const __m256 to =
          _mm256_blendv_ps(_mm256_add_ps(k, half), infinity, _mm256_cmp_ps(k, top, _CMP_EQ_OQ));
      const __m256 inside =
          _mm256_and_ps(_mm256_cmp_ps(_mm256_mul_ps(cells[q], below), from, _CMP_GE_OQ),
                        _mm256_cmp_ps(_mm256_mul_ps(cells[q], above), to, _CMP_LT_OQ));
      const int position = p * 8 + q;
      if (roots) {
        rowRoots[q] = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_sqrt_ps(k), half));
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(index[position]), _mm256_cvttps_epi32(k));
      }
      outside[position] = static_cast<std::uint8_t>(~_mm256_movemask_ps(inside));
      anyOutside |= outside[position];
    }
    if (roots) StoreRootBytes(rowRoots, features + p * 8);
  }
  if (!roots) {
    for (int g = 0; g < 8; ++g) {
      for (int position = 0; position < 64; ++position)
        features[g * 64 + position] = sqrtTable[index[position][g]];
    }
  }
  std::int32_t count = 0;
  if (anyOutside == 0) return count;
  for (int position = 0; position < 64; ++position) {
    for (unsigned lanes = outside[position]; lanes != 0; lanes &= lanes - 1) {
      int g = 0;
#if defined(__GNUC__)
      g = __builtin_ctz(lanes);
#else
      while (((lanes >> g) & 1u) == 0) ++g;
#endif
      open[count++] = g * 64 + position;
    }
  }
  return count;
}

bool SumQuantisedBlocksAvx2(const float* values, float* positiveSums, float* negativeSums) {
  const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 unit = _mm256_set1_ps(0x1p24f);
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  const __m256d unbias = _mm256_set1_pd(0x1p31), scale = _mm256_set1_pd(0x1p-24);
  __m256i largest = zero, smallest = _mm256_set1_epi32(-1);
  // uint32 of 2^-24 (below 2^32) to float: exact in double, then rounded.
  auto store = [&](float* to, __m256i sums) {
    const __m256d low = _mm256_add_pd(
        _mm256_cvtepi32_pd(_mm_xor_si128(_mm256_castsi256_si128(sums), bias)), unbias);
    const __m256d high = _mm256_add_pd(
        _mm256_cvtepi32_pd(_mm_xor_si128(_mm256_extracti128_si256(sums, 1), bias)), unbias);
    _mm_storeu_ps(to, _mm256_cvtpd_ps(_mm256_mul_pd(low, scale)));
    _mm_storeu_ps(to + 4, _mm256_cvtpd_ps(_mm256_mul_pd(high, scale)));
  };
  for (int r = 0; r < 16; ++r) {
    __m256i positive[8], magnitude[8];
    for (int c = 0; c < 8; ++c) {
      positive[c] = magnitude[c] = zero;
      for (int y = 4 * r; y < 4 * r + 4; ++y) {
        const __m256 v = _mm256_loadu_ps(values + y * 64 + 8 * c);
        const __m256i bits = _mm256_castps_si256(_mm256_and_ps(v, magnitudeMask));
        largest = _mm256_max_epu32(largest, bits);
        smallest =
            _mm256_min_epu32(smallest, _mm256_sub_epi32(bits, one));  // a zero wraps to the top
        const __m256i x = _mm256_cvtps_epi32(_mm256_mul_ps(v, unit));
        positive[c] = _mm256_add_epi32(positive[c], _mm256_max_epi32(x, zero));
        magnitude[c] = _mm256_add_epi32(magnitude[c], _mm256_abs_epi32(x));
      }
    }
    // Lanes 0-3 of vector c are block 2c, lanes 4-7 block 2c + 1: two
    // rounds of pairwise sums leave the sixteen block sums, in the order
    // 0 2 4 6 1 3 5 7 (and 8..15 alike).
    __m256i sums[2][2];
    for (int half = 0; half < 2; ++half) {
      const __m256i* p = positive + 4 * half;
      const __m256i* m = magnitude + 4 * half;
      sums[0][half] = _mm256_permutevar8x32_epi32(
          _mm256_hadd_epi32(_mm256_hadd_epi32(p[0], p[1]), _mm256_hadd_epi32(p[2], p[3])), order);
      const __m256i total = _mm256_permutevar8x32_epi32(
          _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3])), order);
      sums[1][half] = _mm256_sub_epi32(total, sums[0][half]);  // the negative parts' magnitudes
    }
    store(positiveSums + r * 16, sums[0][0]);
    store(positiveSums + r * 16 + 8, sums[0][1]);
    store(negativeSums + r * 16, sums[1][0]);
    store(negativeSums + r * 16 + 8, sums[1][1]);
  }
  alignas(32) std::uint32_t top[8], bottom[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(top), largest);
  _mm256_store_si256(reinterpret_cast<__m256i*>(bottom), smallest);
  for (int l = 0; l < 8; ++l) {
    if (top[l] >= 0x41800000u) return false;  // 16 or more, or not finite
    if (bottom[l] != 0xFFFFFFFFu && bottom[l] + 1 < 0x3F000000u) return false;  // below 0.5
  }
  return true;
}

void SumBlocksAvx2(const float* values, float* positiveSums, float* negativeSums) {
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
      _mm_storeu_ps(positiveSums + r * 16 + c0, _mm256_cvtpd_ps(positive));
      _mm_storeu_ps(negativeSums + r * 16 + c0, _mm256_cvtpd_ps(negative));
    }
  }
}

}  // namespace idchar
