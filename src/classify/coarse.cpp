// Projection to 120 dimensions and the two-stage Euclidean ranking.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "classify/candidate_sort.h"
#include "classify/classify_kernels.h"
#include "classify/stored_float.h"

namespace idchar {

int CompareCandidates(const Candidate& a, const Candidate& b) {
  const bool aIsNan = a.distance != a.distance;
  const bool bIsNan = b.distance != b.distance;
  if (aIsNan != bIsNan) return aIsNan ? 1 : -1;
  if (!aIsNan) {
    // Two infinities of one sign differ by NaN: they count as equal.
    const double difference = static_cast<double>(b.distance) - static_cast<double>(a.distance);
    if (difference > 0.0) return -1;
    if (difference < 0.0) return 1;
  }
  if (a.classIndex != b.classIndex) return a.classIndex < b.classIndex ? -1 : 1;
  return 0;
}

void SortCandidates(Candidate* list, std::int32_t count) {
  // Short lists (the kept 100, the re-scored 20) are sorted by their keys,
  // computed once; the result is the same as sorting by the comparison.
  struct Keyed {
    std::uint64_t key;
    Candidate candidate;
  };
  if (count <= kCoarseKeep) {
    Keyed keyed[kCoarseKeep];
    for (std::int32_t i = 0; i < count; ++i) keyed[i] = {CandidateKey(list[i]), list[i]};
    std::sort(keyed, keyed + count, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (std::int32_t i = 0; i < count; ++i) list[i] = keyed[i].candidate;
    return;
  }
  std::sort(list, list + count, [](const Candidate& a, const Candidate& b) {
    return CandidateKey(a) < CandidateKey(b);
  });
}

void SortCandidates(const ClassifierKernels& kernels, Candidate* list, std::int32_t count) {
  // An empty list may come without storage; memcpy must not see it.
  if (count <= 0) return;
  if (kernels.placeByRank != nullptr && count <= kCoarseKeep) {
    std::uint64_t keys[kCoarseKeep];
    for (std::int32_t i = 0; i < count; ++i) keys[i] = CandidateKey(list[i]);
    Candidate sorted[kCoarseKeep];
    // Refused only for equal keys (one class twice at one distance).
    if (kernels.placeByRank(keys, list, count, sorted)) {
      std::memcpy(list, sorted, sizeof(Candidate) * static_cast<std::size_t>(count));
      return;
    }
  }
  SortCandidates(list, count);
}

void ProjectFeatures(const Model& model, const std::uint8_t* features, float* projected) {
  model.kernels->projectFeatures(model, features, projected);
}

namespace {

// The candidate order of first-stage entries as one integer. A first-stage
// distance is a sum of squares: +0 or more, +inf, or the stored NaN
// (0x7FC00000), never negative or -0; the bits of such floats order as
// their values, NaN last, so the general CandidateKey is not needed.
inline std::uint32_t DistanceBits(const float* distances, std::int32_t c, std::int32_t base) {
  std::uint32_t bits;
  std::memcpy(&bits, distances + (c - base), sizeof bits);
  return bits;
}

inline std::uint64_t FirstStageKey(std::uint32_t bits, std::int32_t c) {
  return (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(c);
}

inline std::int32_t ClassOfFirstStageKey(std::uint64_t key) {
  return static_cast<std::int32_t>(key & 0xFFFFFFFFu);
}

// The m-th smallest of values[0..count-1] (1 <= m <= count, all below 2^31),
// by the level's counting kernel or, without one, selected on a copy in
// `work`.
std::uint32_t MthSmallest(const ClassifierKernels& kernels, const std::uint32_t* values,
                          std::int32_t count, std::int32_t m, std::uint64_t* work) {
  if (kernels.nthSmallestBits != nullptr) return kernels.nthSmallestBits(values, count, m);
  for (std::int32_t i = 0; i < count; ++i) work[i] = values[i];
  std::nth_element(work, work + (m - 1), work + count);
  return static_cast<std::uint32_t>(work[m - 1]);
}

// Classes per group in the selection below: small groups make the bound
// tight (few candidates beyond the best m), but every group is one more
// minimum to search.
constexpr std::int32_t kSelectionGroupSize = 16;

// Groups of four for ranges of 4 m to 16 m entries (the family names'),
// where groups of 16 would be fewer than m.
constexpr std::int32_t kSmallGroupSize = 4;

// SelectCandidates' bound from the m-th smallest minimum of groups of four
// (the last one shorter); the entries at or below it are then taken from
// the groups of 16 whose minimum (the least of its four) is within it, and
// from the entries after the last whole group of 16.
std::int32_t SelectByGroupsOfFour(const ClassifierKernels& kernels, const float* distances,
                                  std::int32_t first, std::int32_t last, std::int32_t base,
                                  std::int32_t m, std::uint32_t* minima, std::uint64_t* keys,
                                  std::uint32_t* bound) {
  const std::int32_t n = last - first + 1;
  const float* from = distances + (first - base);
  const std::int32_t whole = n / kSmallGroupSize;
  kernels.groupMinima4(from, whole, minima);
  std::int32_t groups = whole;
  if (n % kSmallGroupSize != 0) {
    std::uint32_t least = 0xFFFFFFFFu;
    for (std::int32_t c = first + whole * kSmallGroupSize; c <= last; ++c)
      least = std::min(least, DistanceBits(distances, c, base));
    minima[groups++] = least;
  }
  *bound = MthSmallest(kernels, minima, groups, m, keys);
  // The minima of the whole groups of 16 after those of four.
  const std::int32_t wide = n / kSelectionGroupSize;
  std::uint32_t* wideMinima = minima + groups;
  for (std::int32_t g = 0; g < wide; ++g) {
    const std::uint32_t* q = minima + 4 * g;
    wideMinima[g] = std::min(std::min(q[0], q[1]), std::min(q[2], q[3]));
  }
  std::int32_t count = kernels.selectCandidatesIn16(from, wideMinima, wide, first, *bound, keys);
  for (std::int32_t c = first + wide * kSelectionGroupSize; c <= last; ++c) {
    const std::uint32_t bits = DistanceBits(distances, c, base);
    keys[count] = FirstStageKey(bits, c);
    count += bits <= *bound ? 1 : 0;
  }
  return count;
}

// Writes the keys of every entry that can be among the best m (at least m of
// them) to keys and returns their number. A range of at least 16 m entries
// is split into groups of 16 (the last one shorter); the m-th smallest of
// the group minima bounds the m-th smallest distance from above (m groups
// each hold an entry at or below it), so only entries at or below it can be
// among the best m, and only groups whose minimum is at or below it hold
// any. A range of 4 m to 16 m entries takes groups of four the same way; a
// shorter one gives every entry: groups that each hold a few would bound
// too loosely to save the selection any work. Which groups are formed
// changes only the work, never the entries kept.
// The bound used is written to *bound (every entry is within it when all
// are given).
std::int32_t SelectCandidates(const ClassifierKernels& kernels, const float* distances,
                              std::int32_t first, std::int32_t last, std::int32_t base,
                              std::int32_t m, std::uint32_t* minima, std::uint64_t* keys,
                              std::uint32_t* bound) {
  const std::int32_t n = last - first + 1;
  if (n >= kSmallGroupSize * m && n < kSelectionGroupSize * m) {
    return SelectByGroupsOfFour(kernels, distances, first, last, base, m, minima, keys, bound);
  }
  if (n < kSelectionGroupSize * m) {
    for (std::int32_t c = first; c <= last; ++c)
      keys[c - first] = FirstStageKey(DistanceBits(distances, c, base), c);
    *bound = 0xFFFFFFFFu;
    return n;
  }
  const std::int32_t size = kSelectionGroupSize;
  const std::int32_t whole = n / size;  // the groups of 16 the vector kernels take
  kernels.groupMinima16(distances + (first - base), whole, minima);
  std::int32_t groups = whole;
  if (n % size != 0) {
    std::uint32_t least = 0xFFFFFFFFu;
    for (std::int32_t c = first + whole * size; c <= last; ++c) {
      least = std::min(least, DistanceBits(distances, c, base));
    }
    minima[groups++] = least;
  }
  // The m-th smallest minimum (the key buffer is free until the keys are
  // written).
  *bound = MthSmallest(kernels, minima, groups, m, keys);
  std::int32_t count =
      kernels.selectCandidatesIn16(distances + (first - base), minima, whole, first, *bound, keys);
  if (groups > whole && minima[whole] <= *bound) {
    for (std::int32_t c = first + whole * size; c <= last; ++c) {
      const std::uint32_t bits = DistanceBits(distances, c, base);
      keys[count] = FirstStageKey(bits, c);
      count += bits <= *bound ? 1 : 0;
    }
  }
  return count;
}

inline std::uint32_t FloatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// An m-th bound at or above this (2^100) takes the exact route, keeping the
// limit far below where floats overflow; with Y and every |mu|^2 below 2^96
// no bound reaches it.
constexpr std::uint32_t kLargestBoundedBits = 0x71800000u;

// Gives the first `count` entries of the candidate list (their classes set,
// in ascending order) their exact first-stage distances and moves the best
// m of them (m <= count) to the front.
void KeepBestExact(const Model& model, ClassifierScratch& scratch, std::int32_t count,
                   std::int32_t m) {
  Candidate* list = scratch.candidateList;
  const ClassifierKernels& kernels = *model.kernels;
  kernels.firstStageDistances(scratch.projectedVector, model.tables.classMeans, list, count);
  if (count == m) return;
  std::uint64_t* keys = scratch.selectionKeys;
  if (kernels.nthSmallestBits != nullptr) {
    // The best m are every entry below the m-th smallest distance and the
    // lowest classes of those at it (usually one): the first ones, as the
    // entries come in class order.
    std::uint32_t* bits = scratch.groupMinima;
    for (std::int32_t j = 0; j < count; ++j) bits[j] = FloatBits(list[j].distance);
    const std::uint32_t mth = kernels.nthSmallestBits(bits, count, m);
    std::int32_t below = 0;
    for (std::int32_t j = 0; j < count; ++j) {
      keys[below] = FirstStageKey(bits[j], list[j].classIndex);
      below += bits[j] < mth ? 1 : 0;
    }
    for (std::int32_t j = 0, at = below; at < m; ++j) {
      if (bits[j] == mth) keys[at++] = FirstStageKey(bits[j], list[j].classIndex);
    }
  } else {
    for (std::int32_t j = 0; j < count; ++j) {
      keys[j] = FirstStageKey(FloatBits(list[j].distance), list[j].classIndex);
    }
    std::nth_element(keys, keys + (m - 1), keys + count);
  }
  for (std::int32_t j = 0; j < m; ++j) {
    const std::uint32_t bits = static_cast<std::uint32_t>(keys[j] >> 32);
    float distance;
    std::memcpy(&distance, &bits, sizeof distance);
    list[j] = {distance, ClassOfFirstStageKey(keys[j])};
  }
}

// The best m of first..last (n > m) found from the float bounds, with exact
// distances for only the classes that can be among them; false, with
// nothing written to the list, where the bounds cannot decide (a model or
// vector with huge or non-finite values).
//
// With Y = |y|^2 over the 80 components and M the largest |mu|^2 of the
// model, each bound is within E = 2^-17 (Y + M) + 2^-140 + Q of its exact
// distance (the kernel's 85 u (Y + M_c), with room for the rounding of Y
// and of E itself, and Q, what the kernel returns for its integers), and the stored exact distance
// within 2^-23 (relative) and 2^-149 of it. With A the m-th smallest bound, the m classes of the
// smallest bounds have stored distances at most (A + E)(1 + 2^-23) +
// 2^-149, so the m-th smallest stored distance is too; a class whose
// stored distance is at most that has a bound at most (A + 2E)(1 + 2^-21)
// + 2^-147. Every class that can be among the best m, also on a tie broken
// by class index, is therefore within (A + 2E)(1 + 2^-20) + 2^-100.
bool SelectByBounds(const Model& model, ClassifierScratch& scratch, std::int32_t first,
                    std::int32_t last, std::int32_t m) {
  if (!model.coarseBoundsUsable) return false;
  const float* y = scratch.projectedVector;
  double ySquare = 0.0;
  for (std::int32_t k = 0; k < kCoarseDims; ++k)
    ySquare += static_cast<double>(y[k]) * static_cast<double>(y[k]);
  // Also false for NaN: no value of the kernel then reaches 2^96.
  if (!(ySquare < 0x1p96)) return false;
  const std::int32_t base = (first / kBoundBlock) * kBoundBlock;
  const float* bounds = scratch.coarseDistances;
  const double quantised = model.kernels->coarseBounds(model, y, static_cast<float>(ySquare), first,
                                                       last, scratch.coarseDistances);
  const double error =
      (ySquare + model.largestMeanSquare) * 0x1p-17 + 0x1p-140 + quantised * (1.0 + 0x1p-20);
  std::uint64_t* keys = scratch.selectionKeys;
  std::uint32_t selected = 0;
  std::int32_t count = SelectCandidates(*model.kernels, bounds, first, last, base, m,
                                        scratch.groupMinima, keys, &selected);
  // The m-th smallest bound: the distance bits of the m-th smallest key.
  std::uint32_t mthBits = 0;
  if (model.kernels->nthSmallestBits != nullptr) {
    std::uint32_t* bits = scratch.groupMinima;  // the selection is done with them
    for (std::int32_t j = 0; j < count; ++j) bits[j] = static_cast<std::uint32_t>(keys[j] >> 32);
    mthBits = model.kernels->nthSmallestBits(bits, count, m);
  } else {
    std::nth_element(keys, keys + (m - 1), keys + count);
    mthBits = static_cast<std::uint32_t>(keys[m - 1] >> 32);
  }
  if (mthBits >= kLargestBoundedBits) return false;
  float mth;
  std::memcpy(&mth, &mthBits, sizeof mth);
  const double limit = (static_cast<double>(mth) + 2.0 * error) * (1.0 + 0x1p-20) + 0x1p-100;
  float limitValue = static_cast<float>(limit);
  if (static_cast<double>(limitValue) < limit) {
    limitValue = std::nextafter(limitValue, std::numeric_limits<float>::infinity());
  }
  const std::uint32_t limitBits = FloatBits(limitValue);

  // The classes within the limit: from the selection's keys when the limit
  // is within its bound, otherwise from every bound of the range.
  Candidate* list = scratch.candidateList;
  std::int32_t within = 0;
  if (limitBits <= selected) {
    for (std::int32_t j = 0; j < count; ++j) {
      list[within] = {0.0f, ClassOfFirstStageKey(keys[j])};
      within += static_cast<std::uint32_t>(keys[j] >> 32) <= limitBits ? 1 : 0;
    }
  } else {
    for (std::int32_t c = first; c <= last; ++c) {
      list[within] = {0.0f, c};
      within += DistanceBits(bounds, c, base) <= limitBits ? 1 : 0;
    }
  }

  KeepBestExact(model, scratch, within, m);
  return true;
}

}  // namespace

void ClassifyCoarse(const Model& model, ClassifierScratch& scratch, const ClassRange& range) {
  const std::int32_t first = range.first;
  const std::int32_t last = range.last;
  const std::int32_t n = last - first + 1;
  const std::int32_t base = (first / kRowBlock) * kRowBlock;
  const float* distances = scratch.coarseDistances;
  Candidate* list = scratch.candidateList;

  // The best m in the candidate order. The order is total (ties go by class
  // index), so these are exactly the first m entries of a full sort; their
  // order among themselves does not matter, as the second stage sorts them
  // again by the same total order. Entries m..n-1 are not written: no later
  // step reads them.
  const std::int32_t m = std::min(n, kCoarseKeep);
  if (model.kernels->coarseBounds != nullptr) {
    // The vector levels: from the float bounds where they decide, otherwise
    // every class of the range exactly.
    if (n == m || !SelectByBounds(model, scratch, first, last, m)) {
      for (std::int32_t j = 0; j < n; ++j) list[j] = {0.0f, first + j};
      KeepBestExact(model, scratch, n, m);
    }
  } else {
    // The plain level, the reference: first stage, every class of the range
    // on components 0..79. Skipping classes by a bound on their partial sums
    // (exact: a partial sum never exceeds the whole) does not pay. Measured
    // on the trained model and rendered card boxes, with the bound from the
    // 100th best of the 150 best partial sums completed: after 40 components
    // 60% of the classes are still within it, after 50 35%, after 60 16%;
    // but a kernel works on blocks of four unrelated classes, of which 98%,
    // 82% and 50% still hold one, so the work saved stays below what the
    // second pass and the bound cost.
    CoarseDistancesScalar(model, scratch.projectedVector, first, last, scratch.coarseDistances);
    if (n == m) {
      for (std::int32_t c = first; c <= last; ++c) list[c - first] = {distances[c - base], c};
    } else {
      std::uint64_t* keys = scratch.selectionKeys;
      std::uint32_t bound = 0;
      const std::int32_t count = SelectCandidates(*model.kernels, distances, first, last, base, m,
                                                  scratch.groupMinima, keys, &bound);
      std::nth_element(keys, keys + (m - 1), keys + count);
      for (std::int32_t j = 0; j < m; ++j) {
        const std::int32_t c = ClassOfFirstStageKey(keys[j]);
        list[j] = {distances[c - base], c};
      }
    }
  }

  // Second stage: the float first-stage distance plus the remaining 40
  // components, then the kept entries sorted again.
  model.kernels->completeDistances(scratch.projectedVector, model.tables.classMeans, list, m);
  SortCandidates(*model.kernels, list, m);
}

}  // namespace idchar
