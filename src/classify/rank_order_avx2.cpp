// AVX2 order statistics by counting: a short candidate list sorted by
// counting, for each key, the keys below it, and the m-th smallest of a
// list of distance bits found bit by bit from the number of values below a
// trial value. No comparison of two values decides a branch, so neither
// costs mispredictions (a comparison sort or selection of 100 to 200 keys
// mispredicts about every other comparison).
#include "classify/classify_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <limits>

namespace idchar {

namespace {

// Equal keys share a rank, which makes the ranks' sum smaller than that of
// a permutation: distinct keys exactly when the sum is 0 + 1 + ... + n-1.
template <typename Rank>
bool PlaceIfPermutation(const Rank* rank, const Candidate* from, std::int32_t count,
                        Candidate* to) {
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < count; ++i) sum += rank[i];
  if (sum != static_cast<std::int64_t>(count) * (count - 1) / 2) return false;
  for (std::int32_t i = 0; i < count; ++i) to[rank[i]] = from[i];
  return true;
}

// Ranks by the keys' upper halves (the distance's bits), eight a vector:
// the whole order wherever no two distances are equal.
bool PlaceByDistanceRank(const std::uint64_t* keys, const Candidate* from, std::int32_t count,
                         Candidate* to) {
  alignas(32) std::int32_t d[kCoarseKeep + 8];
  alignas(32) std::int32_t rank[kCoarseKeep + 8];
  const std::int32_t padded = (count + 7) & ~7;
  for (std::int32_t i = 0; i < count; ++i)
    d[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(keys[i] >> 32) ^ 0x80000000u);
  for (std::int32_t i = count; i < padded; ++i) d[i] = std::numeric_limits<std::int32_t>::max();
  const std::int32_t columns = (count + 3) & ~3;
  for (std::int32_t i = 0; i < padded; i += 8) {
    const __m256i mine = _mm256_load_si256(reinterpret_cast<const __m256i*>(d + i));
    __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0;
    for (std::int32_t j = 0; j < columns; j += 4) {
      c0 = _mm256_sub_epi32(c0, _mm256_cmpgt_epi32(mine, _mm256_set1_epi32(d[j])));
      c1 = _mm256_sub_epi32(c1, _mm256_cmpgt_epi32(mine, _mm256_set1_epi32(d[j + 1])));
      c2 = _mm256_sub_epi32(c2, _mm256_cmpgt_epi32(mine, _mm256_set1_epi32(d[j + 2])));
      c3 = _mm256_sub_epi32(c3, _mm256_cmpgt_epi32(mine, _mm256_set1_epi32(d[j + 3])));
    }
    const __m256i total = _mm256_add_epi32(_mm256_add_epi32(c0, c1), _mm256_add_epi32(c2, c3));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rank + i), total);
  }
  return PlaceIfPermutation(rank, from, count, to);
}

}  // namespace

bool PlaceByRankAvx2(const std::uint64_t* keys, const Candidate* from, std::int32_t count,
                     Candidate* to) {
  if (PlaceByDistanceRank(keys, from, count, to)) return true;
  // Two equal distances: the whole keys. Signed 64-bit comparisons order
  // them once their top bits are flipped; the padding is the largest key,
  // below no other.
  alignas(32) std::int64_t k[kCoarseKeep + 4];
  alignas(32) std::int64_t rank[kCoarseKeep + 4];
  const std::int32_t padded = (count + 3) & ~3;
  for (std::int32_t i = 0; i < count; ++i)
    k[i] = static_cast<std::int64_t>(keys[i] ^ 0x8000000000000000ull);
  for (std::int32_t i = count; i < padded; ++i) k[i] = std::numeric_limits<std::int64_t>::max();
  for (std::int32_t i = 0; i < padded; i += 4) {
    const __m256i mine = _mm256_load_si256(reinterpret_cast<const __m256i*>(k + i));
    // The compare gives -1 where key j is below: four counts in flight.
    __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0;
    for (std::int32_t j = 0; j < padded; j += 4) {
      c0 = _mm256_sub_epi64(c0, _mm256_cmpgt_epi64(mine, _mm256_set1_epi64x(k[j])));
      c1 = _mm256_sub_epi64(c1, _mm256_cmpgt_epi64(mine, _mm256_set1_epi64x(k[j + 1])));
      c2 = _mm256_sub_epi64(c2, _mm256_cmpgt_epi64(mine, _mm256_set1_epi64x(k[j + 2])));
      c3 = _mm256_sub_epi64(c3, _mm256_cmpgt_epi64(mine, _mm256_set1_epi64x(k[j + 3])));
    }
    const __m256i total = _mm256_add_epi64(_mm256_add_epi64(c0, c1), _mm256_add_epi64(c2, c3));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rank + i), total);
  }
  return PlaceIfPermutation(rank, from, count, to);
}

std::uint32_t NthSmallestBitsAvx2(const std::uint32_t* values, std::int32_t count, std::int32_t m) {
  // Below 2^31, so the signed comparison orders them. The last vector's
  // lanes past the end are read as zero and taken out by the mask.
  const std::int32_t whole = count / 8;
  const __m256i inTail =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(count % 8), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i tail =
      _mm256_maskload_epi32(reinterpret_cast<const int*>(values + 8 * whole), inTail);
  const __m256i* v = reinterpret_cast<const __m256i*>(values);
  // Every value lies between the least and the largest, so the bits above
  // the highest one in which those two differ are the m-th smallest's too.
  __m256i least = _mm256_or_si256(tail, _mm256_andnot_si256(inTail, _mm256_set1_epi32(0x7FFFFFFF)));
  __m256i largest = tail;
  for (std::int32_t g = 0; g < whole; ++g) {
    const __m256i x = _mm256_loadu_si256(v + g);
    least = _mm256_min_epi32(least, x);
    largest = _mm256_max_epi32(largest, x);
  }
  __m128i lo = _mm_min_epi32(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
  __m128i hi = _mm_max_epi32(_mm256_castsi256_si128(largest), _mm256_extracti128_si256(largest, 1));
  lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0x4E));
  hi = _mm_max_epi32(hi, _mm_shuffle_epi32(hi, 0x4E));
  lo = _mm_min_epi32(lo, _mm_shuffle_epi32(lo, 0xB1));
  hi = _mm_max_epi32(hi, _mm_shuffle_epi32(hi, 0xB1));
  const std::uint32_t low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(lo));
  const std::uint32_t differ = low ^ static_cast<std::uint32_t>(_mm_cvtsi128_si32(hi));
  if (differ == 0) return low;
  std::int32_t top = 30;
  while ((differ >> top) == 0) --top;
  // The largest r with fewer than m values below it is the m-th smallest:
  // each lower bit is kept where the values below r with it set are still
  // fewer than m.
  std::uint32_t r = low & ~((2u << top) - 1u);
  for (std::int32_t bit = top; bit >= 0; --bit) {
    const std::uint32_t trial = r | (1u << bit);
    const __m256i t = _mm256_set1_epi32(static_cast<int>(trial));
    // The compares give -1 for a value below the trial: counts by subtraction.
    __m256i c0 = _mm256_sub_epi32(_mm256_setzero_si256(),
                                  _mm256_and_si256(_mm256_cmpgt_epi32(t, tail), inTail));
    // Four counts in flight: the trials depend on each other, so each one's
    // latency is the cost.
    __m256i c1 = _mm256_setzero_si256(), c2 = c1, c3 = c1;
    std::int32_t g = 0;
    for (; g + 4 <= whole; g += 4) {
      c0 = _mm256_sub_epi32(c0, _mm256_cmpgt_epi32(t, _mm256_loadu_si256(v + g)));
      c1 = _mm256_sub_epi32(c1, _mm256_cmpgt_epi32(t, _mm256_loadu_si256(v + g + 1)));
      c2 = _mm256_sub_epi32(c2, _mm256_cmpgt_epi32(t, _mm256_loadu_si256(v + g + 2)));
      c3 = _mm256_sub_epi32(c3, _mm256_cmpgt_epi32(t, _mm256_loadu_si256(v + g + 3)));
    }
    for (; g < whole; ++g)
      c1 = _mm256_sub_epi32(c1, _mm256_cmpgt_epi32(t, _mm256_loadu_si256(v + g)));
    const __m256i c = _mm256_add_epi32(_mm256_add_epi32(c0, c1), _mm256_add_epi32(c2, c3));
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(c), _mm256_extracti128_si256(c, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    const std::int32_t below = _mm_cvtsi128_si32(h);
    r = below < m ? trial : r;
  }
  return r;
}

}  // namespace idchar

#endif
