// AVX2 versions of the preparation's inner loops: the SSE2 versions' 16-bit
// sums, sixteen pixels per register.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "prep/prep_kernels.h"

namespace idchar {

void ResampleRowOnGridAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                           std::int32_t span, std::int16_t* blend, const std::int32_t* windows,
                           const std::uint8_t (*shuffles)[16], const std::int16_t* weights,
                           std::int32_t count, std::uint8_t* out) {
  const __m256i fraction = _mm256_set1_epi16(static_cast<std::int16_t>(a));
  // At most 32 x 255 = 8160, and a (bottom - top) within +-31 x 255. The
  // last sixteen overlap the ones before (the same values again).
  if (span >= 16) {
    for (std::int32_t x = 0;; x += 16) {
      if (x + 16 > span) x = span - 16;
      const __m256i t =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x)));
      const __m256i b =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x)));
      const __m256i v = _mm256_add_epi16(_mm256_slli_epi16(t, 5),
                                         _mm256_mullo_epi16(fraction, _mm256_sub_epi16(b, t)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(blend + x), v);
      if (x + 16 == span) break;
    }
  } else {
    for (std::int32_t x = 0; x < span; ++x)
      blend[x] = static_cast<std::int16_t>(32 * top[x] + a * (bottom[x] - top[x]));
  }
  // Read with weight 0 by an output on the last column, or only loaded as
  // part of a window.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(blend + span), _mm_setzero_si128());
  blend[span + 8] = 0;
  // Eight outputs per multiply-add: the pairs (V(left), V(left + 1)) of two
  // groups of four, each shuffled out of its window, times (32 - b, b),
  // summed into 32 bits (at most 255 x 1024). Two of those a step, packed
  // together: a step's words hold groups g, g + 2 | g + 1, g + 3, which the
  // bytes' permutation puts in order.
  auto eight = [&](std::int32_t i) {
    const std::int32_t g = i / 4;
    const __m256i window = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + windows[g]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(blend + windows[g + 1])), 1);
    // The shuffles of groups g and g + 1 lie side by side.
    const __m256i control = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shuffles[g]));
    const __m256i pair = _mm256_shuffle_epi8(window, control);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 2 * i));
    return _mm256_srai_epi32(_mm256_madd_epi16(pair, w), 10);
  };
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i words = _mm256_packs_epi32(eight(i), eight(i + 8));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
  }
  if (i < count) {
    const __m256i sums = eight(i);
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
  }
}

bool ScaleOntoGridAvx2(const float* map, std::int32_t count, std::int32_t* scaled) {
  // max(v, 0) is v > 0 ? v : 0 and min(x, top) is x < top ? x : top, as
  // std::max(0, v) and std::min(top, x) take them (a NaN becomes 0); the
  // comparisons are quiet and false for a NaN.
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(kGridTop);
  const __m256 grid = _mm256_set1_ps(32.0f);
  int held = 0xFF;
  for (std::int32_t i = 0; i < count; i += 8) {
    const __m256 value = _mm256_mul_ps(_mm256_loadu_ps(map + i), grid);
    const __m256 kept = _mm256_min_ps(_mm256_max_ps(value, zero), top);
    const __m256i whole = _mm256_cvttps_epi32(kept);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(scaled + i), whole);
    const __m256 same = _mm256_and_ps(_mm256_cmp_ps(kept, value, _CMP_EQ_OQ),
                                      _mm256_cmp_ps(kept, _mm256_cvtepi32_ps(whole), _CMP_EQ_OQ));
    held &= _mm256_movemask_ps(same);
  }
  return held == 0xFF;
}

void ResampleSeparableAvx2(const SeparableGrid& grid) {
  const std::int32_t count = grid.count;
  // Across: sixteen outputs a step, two groups of eight, each lane from its
  // own window. The byte products (at most 32 x 255) and their pair sums
  // (at most 32 x 255 = 8160) stay within signed 16 bits, unsaturated.
  for (std::int32_t r = 0; r < grid.sourceCount; ++r) {
    const std::uint8_t* row = grid.sourceRows[r];
    std::int16_t* across = grid.across + static_cast<std::ptrdiff_t>(r) * count;
    for (std::int32_t g = 0; 8 * g < count; g += 2) {
      const __m256i window = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + grid.windows[g]))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + grid.windows[g + 1])), 1);
      const __m256i pairs = _mm256_shuffle_epi8(
          window, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grid.pairs + 8 * g)));
      const __m256i sums = _mm256_maddubs_epi16(
          pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grid.weights + 8 * g)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(across + 8 * g), sums);
    }
  }
  // Down: (32 - a) A(upper) + a A(lower) in 32 bits (at most 255 x 1024),
  // thirty-two outputs a step. Unpacking and packing stay within 128-bit
  // halves, so the words come out in order; the bytes' pack interleaves
  // two steps' halves, which the 64-bit permutation undoes.
  for (std::int32_t k = 0; k < grid.outRows; ++k) {
    const std::int16_t* upper = grid.across + static_cast<std::ptrdiff_t>(grid.upper[k]) * count;
    const std::int16_t* lower = grid.across + static_cast<std::ptrdiff_t>(grid.lower[k]) * count;
    const std::int32_t a = grid.fractions[k];
    const __m256i weights = _mm256_set1_epi32(static_cast<std::int32_t>(
        static_cast<std::uint32_t>(32 - a) | (static_cast<std::uint32_t>(a) << 16)));
    auto sixteen = [&](std::int32_t i) {
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + i));
      const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + i));
      const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(u, l), weights);
      const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(u, l), weights);
      return _mm256_packs_epi32(_mm256_srai_epi32(low, 10), _mm256_srai_epi32(high, 10));
    };
    std::uint8_t* out = grid.out[k];
    std::int32_t i = 0;
    for (; i + 32 <= count; i += 32) {
      const __m256i bytes = _mm256_permute4x64_epi64(
          _mm256_packus_epi16(sixteen(i), sixteen(i + 16)), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    if (i < count) {
      const __m256i words = sixteen(i);
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(out + i),
          _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    }
  }
}

namespace {

// Sixteen outputs from 16-bit sums.
void DirectionalMaxSixteen(const std::uint8_t* above, const std::uint8_t* at,
                           const std::uint8_t* below, std::int32_t c, std::uint8_t* out) {
  auto load = [&](const std::uint8_t* row, int offset) {
    return _mm256_cvtepu8_epi16(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c + offset)));
  };
  // max(W + E, N + S, NW + SE, NE + SW) + 2C: the centre is common to all
  // four sums (at most 4 x 255 in signed 16 bits).
  const __m256i across = _mm256_add_epi16(load(at, 0), load(at, 2));
  const __m256i down = _mm256_add_epi16(load(above, 1), load(below, 1));
  const __m256i falling = _mm256_add_epi16(load(above, 0), load(below, 2));
  const __m256i rising = _mm256_add_epi16(load(above, 2), load(below, 0));
  const __m256i largest = _mm256_add_epi16(
      _mm256_max_epi16(_mm256_max_epi16(across, down), _mm256_max_epi16(falling, rising)),
      _mm256_slli_epi16(load(at, 1), 1));
  const __m256i shifted = _mm256_srli_epi16(largest, 2);
  const __m128i bytes =
      _mm_packus_epi16(_mm256_castsi256_si128(shifted), _mm256_extracti128_si256(shifted, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), bytes);
}

// Thirty-two outputs in bytes. With S the largest pair sum,
// floor((S + 2C) / 4) = floor((floor(S / 2) + C) / 2), and floor(S / 2) is
// the largest of the pairs' floor(a + b) / 2: halving sums all the way, each
// a floor average, 255 - avg(255 - a, 255 - b) (avg rounds up). On the
// complements the largest becomes the smallest.
void DirectionalMaxThirtyTwo(const std::uint8_t* above, const std::uint8_t* at,
                             const std::uint8_t* below, std::int32_t c, std::uint8_t* out) {
  const __m256i ones = _mm256_set1_epi8(-1);
  auto load = [&](const std::uint8_t* row, int offset) {  // the complement
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c + offset)),
                            ones);
  };
  const __m256i across = _mm256_avg_epu8(load(at, 0), load(at, 2));
  const __m256i down = _mm256_avg_epu8(load(above, 1), load(below, 1));
  const __m256i falling = _mm256_avg_epu8(load(above, 0), load(below, 2));
  const __m256i rising = _mm256_avg_epu8(load(above, 2), load(below, 0));
  const __m256i smallest =
      _mm256_min_epu8(_mm256_min_epu8(across, down), _mm256_min_epu8(falling, rising));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                      _mm256_xor_si256(_mm256_avg_epu8(smallest, load(at, 1)), ones));
}

}  // namespace

void DirectionalMaxRowAvx2(const std::uint8_t* above, const std::uint8_t* at,
                           const std::uint8_t* below, std::int32_t count, std::uint8_t* out) {
  if (count < 16) {
    DirectionalMaxRowSse2(above, at, below, count, out);
    return;
  }
  // The last group overlaps the ones before: the output is a separate
  // buffer, so computing a pixel twice writes the same byte.
  if (count < 32) {
    for (std::int32_t c = 0;; c += 16) {
      if (c + 16 > count) c = count - 16;
      DirectionalMaxSixteen(above, at, below, c, out);
      if (c + 16 == count) break;
    }
    return;
  }
  for (std::int32_t c = 0;; c += 32) {
    if (c + 32 > count) c = count - 32;
    DirectionalMaxThirtyTwo(above, at, below, c, out);
    if (c + 32 == count) break;
  }
}

void RowMomentsAvx2(const std::uint8_t* row, std::int32_t count, std::uint32_t* total,
                    std::uint32_t* moment) {
  // 32 pixels per step: their sum in four 8-pixel sums (sad), the chunk's
  // start times each of those, and the pixels times their offset within the
  // chunk (0 to 31) in 16-bit pairs, then 32-bit lanes. Every partial sum is
  // an exact integer well inside its lane.
  const __m256i offsets =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
  __m256i sums = zero, starts = zero, within = zero;
  std::int32_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i eights = _mm256_sad_epu8(v, zero);
    sums = _mm256_add_epi64(sums, eights);
    starts = _mm256_add_epi64(starts, _mm256_mul_epu32(eights, _mm256_set1_epi64x(x)));
    within = _mm256_add_epi32(within, _mm256_madd_epi16(_mm256_maddubs_epi16(v, offsets), ones));
  }
  // The rest (the working image's rows are mostly 40 to 60 wide) as one
  // 16-pixel and one 8-pixel step, the bytes past an 8-pixel load zero.
  const __m128i offsets16 = _mm256_castsi256_si128(offsets);
  const __m128i ones16 = _mm_set1_epi16(1), zero16 = _mm_setzero_si128();
  __m128i sums16 = zero16, starts16 = zero16, within16 = zero16;
  for (int step = 16; step >= 8; step -= 8) {
    if (x + step > count) continue;
    const __m128i v = step == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x))
                                 : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
    const __m128i eights = _mm_sad_epu8(v, zero16);
    sums16 = _mm_add_epi64(sums16, eights);
    starts16 = _mm_add_epi64(starts16, _mm_mul_epu32(eights, _mm_set1_epi64x(x)));
    within16 = _mm_add_epi32(within16, _mm_madd_epi16(_mm_maddubs_epi16(v, offsets16), ones16));
    x += step;
  }
  sums = _mm256_add_epi64(sums, _mm256_zextsi128_si256(sums16));
  starts = _mm256_add_epi64(starts, _mm256_zextsi128_si256(starts16));
  within = _mm256_add_epi32(within, _mm256_zextsi128_si256(within16));
  alignas(32) std::uint64_t sumLanes[4], startLanes[4];
  alignas(32) std::uint32_t withinLanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sumLanes), sums);
  _mm256_store_si256(reinterpret_cast<__m256i*>(startLanes), starts);
  _mm256_store_si256(reinterpret_cast<__m256i*>(withinLanes), within);
  std::uint32_t t = 0, m = 0;
  for (int l = 0; l < 4; ++l) {
    t += static_cast<std::uint32_t>(sumLanes[l]);
    m += static_cast<std::uint32_t>(startLanes[l]);
  }
  for (int l = 0; l < 8; ++l) m += withinLanes[l];
  for (; x < count; ++x) {
    t += row[x];
    m += static_cast<std::uint32_t>(x) * row[x];
  }
  *total = t;
  *moment = m;
}

void RegionMomentsAvx2(const std::uint8_t* const* rows, std::int32_t x0, std::int32_t count,
                       std::int32_t rowCount, RegionMoments* moments) {
  // Each row as RowMomentsAvx2 takes it, 32, 16 and 8 pixels a step (the
  // shorter loads zero-extended, so that one set of lanes serves them
  // all), the pixels past the last 8 one by one; the row's lanes are not
  // summed across but added to the region's 64-bit lanes, and times the
  // row's index to the row moment's. The offset-weighted sums within a
  // step stay below 4 x 31 x 255 per lane and step, so a row of 4096 keeps
  // them in 32 bits. Every sum is an exact integer, whatever its order.
  const __m256i offsets =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i ones = _mm256_set1_epi16(1), zero = _mm256_setzero_si256();
  __m256i total = zero, sumX = zero, sumY = zero;
  std::uint64_t restTotal = 0, restX = 0, restY = 0;
  for (std::int32_t r = 0; r < rowCount; ++r) {
    const std::uint8_t* row = rows[r] + x0;
    __m256i sums = zero, starts = zero, within = zero;
    auto step = [&](__m256i v, std::int32_t x) {
      const __m256i eights = _mm256_sad_epu8(v, zero);
      sums = _mm256_add_epi64(sums, eights);
      starts = _mm256_add_epi64(starts, _mm256_mul_epu32(eights, _mm256_set1_epi64x(x)));
      within = _mm256_add_epi32(within, _mm256_madd_epi16(_mm256_maddubs_epi16(v, offsets), ones));
    };
    std::int32_t x = 0;
    for (; x + 32 <= count; x += 32)
      step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)), x);
    if (x + 16 <= count) {
      step(_mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x))), x);
      x += 16;
    }
    if (x + 8 <= count) {
      step(_mm256_zextsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x))), x);
      x += 8;
    }
    const __m256i widened =
        _mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(within)),
                         _mm256_cvtepu32_epi64(_mm256_extracti128_si256(within, 1)));
    total = _mm256_add_epi64(total, sums);
    sumX = _mm256_add_epi64(sumX, _mm256_add_epi64(starts, widened));
    // Each lane of sums is below 2^32, as the index: one 32 by 32 product.
    sumY = _mm256_add_epi64(sumY, _mm256_mul_epu32(sums, _mm256_set1_epi64x(r)));
    std::uint32_t t = 0, m = 0;
    for (; x < count; ++x) {
      t += row[x];
      m += static_cast<std::uint32_t>(x) * row[x];
    }
    restTotal += t;
    restX += m;
    restY += static_cast<std::uint64_t>(r) * t;
  }
  alignas(32) std::uint64_t lanes[3][4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), total);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), sumX);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[2]), sumY);
  moments->total = restTotal + lanes[0][0] + lanes[0][1] + lanes[0][2] + lanes[0][3];
  moments->sumX = restX + lanes[1][0] + lanes[1][1] + lanes[1][2] + lanes[1][3];
  moments->sumY = restY + lanes[2][0] + lanes[2][1] + lanes[2][2] + lanes[2][3];
}

}  // namespace idchar

namespace idchar {
namespace {

// The stretch in 16-bit lanes: with the multiplier m = h 2^16 + l (h below
// 2^8), floor(d m / 2^16) = d h + floor(d l / 2^16) for d = k - low at most
// 255, which stays below 2^16 (255 x 255 + 254), so the shift by
// shift - 16 after it is the truncation of the exact product.
struct StretchConstants {
  __m256i flip, low, high, multiplierHigh, multiplierLow, top;
  __m128i shift;
};

StretchConstants ConstantsOf(const StretchLine& line) {
  StretchConstants c;
  c.flip = _mm256_set1_epi8(static_cast<char>(line.flip));
  c.low = _mm256_set1_epi8(static_cast<char>(line.low));
  c.high = _mm256_set1_epi8(static_cast<char>(line.high));
  c.multiplierHigh = _mm256_set1_epi16(static_cast<std::int16_t>(line.multiplier >> 16));
  c.multiplierLow = _mm256_set1_epi16(static_cast<std::int16_t>(line.multiplier & 0xFFFF));
  c.top = _mm256_set1_epi16(255);
  c.shift = _mm_cvtsi32_si128(line.shift - 16);
  return c;
}

// Thirty-two pixels: 0 up to low (the saturating difference), 255 from
// high on (the byte compare), the scaled difference capped at 255 between.
__m256i StretchThirtyTwo(__m256i pixels, const StretchConstants& c) {
  const __m256i k = _mm256_xor_si256(pixels, c.flip);
  const __m256i d = _mm256_subs_epu8(k, c.low);
  const __m256i atHigh = _mm256_cmpeq_epi8(_mm256_max_epu8(k, c.high), k);
  const __m256i zero = _mm256_setzero_si256();
  auto scale = [&](__m256i words) {
    const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(words, c.multiplierHigh),
                                       _mm256_mulhi_epu16(words, c.multiplierLow));
    return _mm256_min_epu16(_mm256_srl_epi16(v, c.shift), c.top);
  };
  // Unpacking and packing both work within 128-bit halves: the order holds.
  const __m256i bytes = _mm256_packus_epi16(scale(_mm256_unpacklo_epi8(d, zero)),
                                            scale(_mm256_unpackhi_epi8(d, zero)));
  return _mm256_or_si256(bytes, atHigh);
}

std::uint8_t StretchOne(std::uint8_t pixel, const StretchLine& line) {
  pixel = static_cast<std::uint8_t>(pixel ^ line.flip);
  if (pixel >= line.high) return 255;
  if (pixel <= line.low) return 0;
  const std::uint32_t v =
      (static_cast<std::uint32_t>(pixel - line.low) * line.multiplier) >> line.shift;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

}  // namespace

void StretchRowsAvx2(std::uint8_t* const* rows, std::int32_t rowCount, std::int32_t count,
                     const StretchLine& line) {
  if (count < 16) {
    for (std::int32_t y = 0; y < rowCount; ++y)
      for (std::int32_t x = 0; x < count; ++x) rows[y][x] = StretchOne(rows[y][x], line);
    return;
  }
  const StretchConstants c = ConstantsOf(line);
  for (std::int32_t y = 0; y < rowCount; ++y) {
    std::uint8_t* row = rows[y];
    if (count < 32) {
      // Sixteen, then the last sixteen (overlapping them), from the
      // original pixels, the second stored last: the stretch is in place.
      const __m256i both = StretchThirtyTwo(
          _mm256_inserti128_si256(
              _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + count - 16)), 1),
          c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(both));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + count - 16),
                       _mm256_extracti128_si256(both, 1));
      continue;
    }
    // The last thirty-two may overlap the ones before: computed from the
    // original pixels first and stored last.
    const std::int32_t lastAt = count - 32;
    const __m256i last =
        StretchThirtyTwo(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + lastAt)), c);
    for (std::int32_t x = 0; x < lastAt; x += 32) {
      __m256i* at = reinterpret_cast<__m256i*>(row + x);
      _mm256_storeu_si256(at, StretchThirtyTwo(_mm256_loadu_si256(at), c));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + lastAt), last);
  }
}

namespace {

inline std::uint8_t ThirdsPixel(double v) {
  if (v < 0.0) v = 0.0;
  if (v > 255.0) v = 255.0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

}  // namespace

void UpscaleRowThirdsAvx2(const std::uint8_t* upper, const std::uint8_t* lower, double fy,
                          std::int32_t n, std::uint8_t* out) {
  // The blends of the row's columns first (the same double operations as
  // the plain loop), then four box columns (twelve outputs) a step.
  alignas(32) double v[kThirdsColumnLimit + 4];
  std::int32_t x = 0;
  const __m256d fyv = _mm256_set1_pd(fy);
  for (; x + 4 <= n; x += 4) {
    std::int32_t a4 = 0;
    std::memcpy(&a4, upper + x, 4);
    const __m256d a = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(a4)));
    if (lower == nullptr) {
      _mm256_store_pd(v + x, a);
    } else {
      std::int32_t c4 = 0;
      std::memcpy(&c4, lower + x, 4);
      const __m256d c = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(c4)));
      _mm256_store_pd(v + x, _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(c, a), fyv), a));
    }
  }
  for (; x < n; ++x) {
    const double a = upper[x];
    v[x] = lower == nullptr ? a : (static_cast<double>(lower[x]) - a) * fy + a;
  }
  const double third = 1.0 / 3.0, twoThirds = 2.0 / 3.0;
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
  const __m256d thirdv = _mm256_set1_pd(third), twoThirdsv = _mm256_set1_pd(twoThirds);
  // Bytes o0[0..3], o1[0..3], o2[0..3] into column order.
  const __m128i order = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, 12, 13, 14, 15);
  auto pixels = [&](__m256d p) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(p, zero), top));
  };
  x = 0;
  for (; x + 5 <= n; x += 4) {
    const __m256d l = _mm256_load_pd(v + x);
    const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(v + x + 1), l);
    const __m128i o0 = pixels(l);
    const __m128i o1 = pixels(_mm256_add_pd(l, _mm256_mul_pd(thirdv, d)));
    const __m128i o2 = pixels(_mm256_add_pd(l, _mm256_mul_pd(twoThirdsv, d)));
    const __m128i bytes = _mm_shuffle_epi8(
        _mm_packus_epi16(_mm_packus_epi32(o0, o1), _mm_packus_epi32(o2, o2)), order);
    std::uint8_t* o = out + 3 * x;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
    const std::int32_t last4 = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(o + 8, &last4, 4);
  }
  for (; x + 1 < n; ++x) {
    const double l = v[x], r = v[x + 1];
    std::uint8_t* o = out + 3 * x;
    o[0] = ThirdsPixel(l);
    o[1] = ThirdsPixel(l + third * (r - l));
    o[2] = ThirdsPixel(l + twoThirds * (r - l));
  }
  out[3 * (n - 1)] = ThirdsPixel(v[n - 1]);
}

}  // namespace idchar
