// Projection to 120 dimensions and the two-stage Euclidean ranking.
#include <algorithm>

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
  std::sort(list, list + count, [](const Candidate& a, const Candidate& b) {
    return CandidateKey(a) < CandidateKey(b);
  });
}

void ProjectFeatures(const Model& model, const std::uint8_t* features, float* projected) {
  KernelsFor(model.isa).projectFeatures(model, features, projected);
}

namespace {

// The rest of the distance, components 80..119, for four classes at once.
void CompleteDistances(const float* projected, const float* means, Candidate* list,
                       std::int32_t count) {
  double y[kProjectedDims - kCoarseDims];
  for (std::int32_t k = kCoarseDims; k < kProjectedDims; ++k) {
    y[k - kCoarseDims] = static_cast<double>(projected[k]);
  }
  std::int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const float* m[4];
    for (int l = 0; l < 4; ++l) {
      m[l] = means + static_cast<std::size_t>(list[j + l].classIndex) * kProjectedDims + kCoarseDims;
    }
    double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
    for (std::int32_t k = 0; k < kProjectedDims - kCoarseDims; ++k) {
      double d0 = y[k] - static_cast<double>(m[0][k]);
      double d1 = y[k] - static_cast<double>(m[1][k]);
      double d2 = y[k] - static_cast<double>(m[2][k]);
      double d3 = y[k] - static_cast<double>(m[3][k]);
      r0 += d0 * d0;
      r1 += d1 * d1;
      r2 += d2 * d2;
      r3 += d3 * d3;
    }
    list[j].distance = RoundToStored(r0 + static_cast<double>(list[j].distance));
    list[j + 1].distance = RoundToStored(r1 + static_cast<double>(list[j + 1].distance));
    list[j + 2].distance = RoundToStored(r2 + static_cast<double>(list[j + 2].distance));
    list[j + 3].distance = RoundToStored(r3 + static_cast<double>(list[j + 3].distance));
  }
  for (; j < count; ++j) {
    const float* m = means + static_cast<std::size_t>(list[j].classIndex) * kProjectedDims + kCoarseDims;
    double r = 0.0;
    for (std::int32_t k = 0; k < kProjectedDims - kCoarseDims; ++k) {
      double d = y[k] - static_cast<double>(m[k]);
      r += d * d;
    }
    list[j].distance = RoundToStored(r + static_cast<double>(list[j].distance));
  }
}

// Moves the largest key of a max-heap of `count` keys down from the top
// after the top was replaced.
void SiftDown(std::uint64_t* heap, std::int32_t count) {
  std::int32_t i = 0;
  const std::uint64_t top = heap[0];
  for (;;) {
    std::int32_t child = 2 * i + 1;
    if (child >= count) break;
    if (child + 1 < count && heap[child + 1] > heap[child]) ++child;
    if (heap[child] <= top) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = top;
}

}  // namespace

void ClassifyCoarse(Model& model, const ClassRange& range) {
  const std::int32_t first = range.first;
  const std::int32_t last = range.last;
  const std::int32_t n = last - first + 1;
  const std::int32_t base = (first / kRowBlock) * kRowBlock;
  const float* distances = model.coarseDistances;
  Candidate* list = model.candidateList;

  // First stage, every class of the range on components 0..79.
  KernelsFor(model.isa).coarseDistances(model, model.projectedVector, first, last,
                                        model.coarseDistances);

  // The best m in the candidate order, sorted. The candidate order is total
  // (ties go by class index), so selecting the best m and sorting them gives
  // exactly the first m entries of a full sort.
  const std::int32_t m = std::min(n, kCoarseKeep);
  std::uint64_t best[kCoarseKeep];
  for (std::int32_t j = 0; j < m; ++j) {
    best[j] = CandidateKey(distances[first + j - base], first + j);
  }
  if (n > m) {
    std::make_heap(best, best + m);
    for (std::int32_t c = first + m; c <= last; ++c) {
      const std::uint64_t key = CandidateKey(distances[c - base], c);
      if (key < best[0]) {
        best[0] = key;
        SiftDown(best, m);
      }
    }
  }
  std::sort(best, best + m);
  for (std::int32_t j = 0; j < m; ++j) {
    const std::int32_t c = ClassOfKey(best[j]);
    list[j].distance = distances[c - base];
    list[j].classIndex = c;
  }
  // The classes not kept follow with their first-stage distances, in class
  // order; nothing reads them.
  if (n > m) {
    const std::uint64_t worstKept = best[m - 1];
    std::int32_t j = m;
    for (std::int32_t c = first; c <= last; ++c) {
      if (CandidateKey(distances[c - base], c) > worstKept) {
        list[j].distance = distances[c - base];
        list[j].classIndex = c;
        ++j;
      }
    }
  }

  // Second stage: the float first-stage distance plus the remaining 40
  // components, then the kept entries sorted again.
  CompleteDistances(model.projectedVector, model.tables.classMeans, list, m);
  SortCandidates(list, m);
}

}  // namespace idchar
