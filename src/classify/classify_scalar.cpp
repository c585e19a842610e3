// The reference kernels, reading the tables as stored, and the choice of
// kernels per instruction-set level. Four outputs are summed side by side
// only so that the processor can overlap their additions; each output's sum
// keeps its own order.
#include <cstring>

#include "classify/classify_kernels.h"
#include "classify/stored_float.h"

namespace idchar {

// Widens the feature bytes to double once, then multiplies them by four rows of the projection
// table at a time, row j giving output j. There is no loop for leftover rows, so kProjectedDims
// must stay a multiple of 4.
void ProjectFeaturesScalar(const Model& model, const std::uint8_t* features, float* projected) {
  double f[kModelFeatureLength];
  for (std::int32_t i = 0; i < kModelFeatureLength; ++i) f[i] = static_cast<double>(features[i]);
  for (std::int32_t j = 0; j < kProjectedDims; j += 4) {
    const float* r0 = model.tables.projection + static_cast<std::size_t>(j) * kModelFeatureLength;
    const float* r1 = r0 + kModelFeatureLength;
    const float* r2 = r1 + kModelFeatureLength;
    const float* r3 = r2 + kModelFeatureLength;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
      // The products and running sums stay in double and go by ascending i. Regrouping them, for
      // instance into partial sums over i, could change the last bits and break equality with the
      // vector levels.
      s0 += f[i] * static_cast<double>(r0[i]);
      s1 += f[i] * static_cast<double>(r1[i]);
      s2 += f[i] * static_cast<double>(r2[i]);
      s3 += f[i] * static_cast<double>(r3[i]);
    }
    // Rounding to float happens once per output, after the whole sum.
    projected[j] = RoundToStored(s0);
    projected[j + 1] = RoundToStored(s1);
    projected[j + 2] = RoundToStored(s2);
    projected[j + 3] = RoundToStored(s3);
  }
}

namespace {

// Performs for one class the same operations in the same order as the four-way loop of
// CoarseDistancesScalar, so a class gets the same bits whether it falls in a group of four or in
// the remainder.
double CoarseSum(const double* y, const float* mean) {
  double s = 0.0;
  for (std::int32_t k = 0; k < kCoarseDims; ++k) {
    double d = y[k] - static_cast<double>(mean[k]);
    s += d * d;
  }
  return s;
}

}  // namespace

// Both ends of first..last are included. With kRowBlock 4, first = 10 and last = 15 give base 8:
// classes 10..13 go through the four-way loop into out[2..5], then 14 and 15 one by one into
// out[6] and out[7]. Slots out[0] and out[1] are not written, so a caller must not read them.
void CoarseDistancesScalar(const Model& model, const float* projected, std::int32_t first,
                           std::int32_t last, float* out) {
  double y[kCoarseDims];
  for (std::int32_t k = 0; k < kCoarseDims; ++k) y[k] = static_cast<double>(projected[k]);
  const std::int32_t base = (first / kRowBlock) * kRowBlock;
  const float* means = model.tables.classMeans;
  std::int32_t c = first;
  // Groups of four start at first itself, not at a block boundary; only the output index is
  // counted from base.
  for (; c + 3 <= last; c += 4) {
    const float* m0 = means + static_cast<std::size_t>(c) * kProjectedDims;
    const float* m1 = m0 + kProjectedDims;
    const float* m2 = m1 + kProjectedDims;
    const float* m3 = m2 + kProjectedDims;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      double d0 = y[k] - static_cast<double>(m0[k]);
      double d1 = y[k] - static_cast<double>(m1[k]);
      double d2 = y[k] - static_cast<double>(m2[k]);
      double d3 = y[k] - static_cast<double>(m3[k]);
      s0 += d0 * d0;
      s1 += d1 * d1;
      s2 += d2 * d2;
      s3 += d3 * d3;
    }
    out[c - base] = RoundToStored(s0);
    out[c + 1 - base] = RoundToStored(s1);
    out[c + 2 - base] = RoundToStored(s2);
    out[c + 3 - base] = RoundToStored(s3);
  }
  for (; c <= last; ++c) {
    out[c - base] =
        RoundToStored(CoarseSum(y, means + static_cast<std::size_t>(c) * kProjectedDims));
  }
}

// Takes the difference to the mean once in double and reuses it for every axis. Axes are stored as
// rows of kProjectedDims signed bytes, and kAxisCount must be a multiple of 4 because no remainder
// is handled.
void ProjectOnAxesScalar(const float* projected, const float* mean, const std::int8_t* axes,
                         float* axisProjections) {
  double diff[kProjectedDims];
  for (std::int32_t i = 0; i < kProjectedDims; ++i) {
    diff[i] = static_cast<double>(projected[i]) - static_cast<double>(mean[i]);
  }
  for (std::int32_t k = 0; k < kAxisCount; k += 4) {
    const std::int8_t* a0 = axes + static_cast<std::size_t>(k) * kProjectedDims;
    const std::int8_t* a1 = a0 + kProjectedDims;
    const std::int8_t* a2 = a1 + kProjectedDims;
    const std::int8_t* a3 = a2 + kProjectedDims;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::int32_t i = 0; i < kProjectedDims; ++i) {
      s0 += diff[i] * static_cast<double>(a0[i]);
      s1 += diff[i] * static_cast<double>(a1[i]);
      s2 += diff[i] * static_cast<double>(a2[i]);
      s3 += diff[i] * static_cast<double>(a3[i]);
    }
    axisProjections[k] = RoundToStored(s0);
    axisProjections[k + 1] = RoundToStored(s1);
    axisProjections[k + 2] = RoundToStored(s2);
    axisProjections[k + 3] = RoundToStored(s3);
  }
}

namespace {

// list[j].distance = float(sum over k = kFrom..kFrom+kLen-1 ascending of
// (double(y[k]) - double(mean[k]))^2, plus double(list[j].distance) when
// kAddStored).
template <std::int32_t kFrom, std::int32_t kLen, bool kAddStored>
void WindowDistances(const float* projected, const float* means, Candidate* list,
                     std::int32_t count) {
  // y[0] is component kFrom; windowOf shifts the mean by the same kFrom, so both are indexed by k
  // from 0 below.
  double y[kLen];
  for (std::int32_t k = 0; k < kLen; ++k) y[k] = static_cast<double>(projected[kFrom + k]);
  // Finds the mean through the entry's classIndex, so the list may hold classes in any order.
  auto windowOf = [&](std::int32_t j) {
    return means + static_cast<std::size_t>(list[j].classIndex) * kProjectedDims + kFrom;
  };
  // The stored distance is added after the window's sum is complete, as its last term. Starting
  // the sum from it instead would round differently and change the bits.
  auto finish = [&](std::int32_t j, double r) {
    list[j].distance = RoundToStored(kAddStored ? r + static_cast<double>(list[j].distance) : r);
  };
  std::int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const float* m0 = windowOf(j);
    const float* m1 = windowOf(j + 1);
    const float* m2 = windowOf(j + 2);
    const float* m3 = windowOf(j + 3);
    double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
    for (std::int32_t k = 0; k < kLen; ++k) {
      double d0 = y[k] - static_cast<double>(m0[k]);
      double d1 = y[k] - static_cast<double>(m1[k]);
      double d2 = y[k] - static_cast<double>(m2[k]);
      double d3 = y[k] - static_cast<double>(m3[k]);
      r0 += d0 * d0;
      r1 += d1 * d1;
      r2 += d2 * d2;
      r3 += d3 * d3;
    }
    finish(j, r0);
    finish(j + 1, r1);
    finish(j + 2, r2);
    finish(j + 3, r3);
  }
  for (; j < count; ++j) {
    const float* m = windowOf(j);
    double r = 0.0;
    for (std::int32_t k = 0; k < kLen; ++k) {
      double d = y[k] - static_cast<double>(m[k]);
      r += d * d;
    }
    finish(j, r);
  }
}

}  // namespace

// Covers components 80..119 and reads each entry's distance as the first-stage value before
// overwriting it. The first stage must therefore have filled the list, and a second run would add
// the window again.
void CompleteDistancesScalar(const float* projected, const float* means, Candidate* list,
                             std::int32_t count) {
  WindowDistances<kCoarseDims, kProjectedDims - kCoarseDims, true>(projected, means, list, count);
}

// Covers components 0..79 and ignores whatever distance an entry held, so only classIndex needs to
// be set beforehand.
void FirstStageDistancesScalar(const float* projected, const float* means, Candidate* list,
                               std::int32_t count) {
  WindowDistances<0, kCoarseDims, false>(projected, means, list, count);
}

namespace {

// Each group's least distance, compared as bit patterns (the distances are
// never negative).
template <int kGroup>
void GroupMinimaScalar(const float* distances, std::int32_t groups, std::uint32_t* minima) {
  for (std::int32_t g = 0; g < groups; ++g) {
    // Starts at the largest pattern, so the first entry's bits replace it. For non-negative floats
    // integer order is value order: 1.0f is 0x3F800000, below 2.0f at 0x40000000. A set sign bit
    // would sort above them all.
    std::uint32_t least = 0xFFFFFFFFu;
    for (std::int32_t c = 0; c < kGroup; ++c) {
      std::uint32_t bits;
      std::memcpy(&bits, distances + kGroup * g + c, sizeof bits);
      least = bits < least ? bits : least;
    }
    minima[g] = least;
  }
}

}  // namespace

void GroupMinima16Scalar(const float* distances, std::int32_t groups, std::uint32_t* minima) {
  GroupMinimaScalar<16>(distances, groups, minima);
}

void GroupMinima4Scalar(const float* distances, std::int32_t groups, std::uint32_t* minima) {
  GroupMinimaScalar<4>(distances, groups, minima);
}

// The minima must come from the same distances and groups of 16, since a group is skipped on its
// minimum alone. An entry equal to bound is kept.
std::int32_t SelectCandidatesIn16Scalar(const float* distances, const std::uint32_t* minima,
                                        std::int32_t groups, std::int32_t first,
                                        std::uint32_t bound, std::uint64_t* keys) {
  std::int32_t count = 0;
  for (std::int32_t g = 0; g < groups; ++g) {
    if (minima[g] > bound) continue;
    for (std::int32_t j = 0; j < 16; ++j) {
      std::uint32_t bits;
      std::memcpy(&bits, distances + 16 * g + j, sizeof bits);
      // The key is written first and count moves on only if the entry qualifies, so a rejected key
      // is overwritten by the next one. With bound 5 and bits 5, 9, 3, the 9 lands in keys[1] and
      // is replaced by the 3, leaving count 2. The slot just past the returned count may thus be
      // written too. With the bits in the upper half, keys compare by distance, then by class.
      keys[count] =
          (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(first + 16 * g + j);
      count += bits <= bound ? 1 : 0;
    }
  }
  return count;
}

namespace {

// Every entry starts as the plain kernel; a level replaces what it has.
ClassifierKernels FillClassifierKernels(Isa isa) {
  // The plain level computes every first-stage distance exactly: it is the
  // reference the float bounds of the vector levels are checked against.
  ClassifierKernels k = {ProjectFeaturesScalar,
                         nullptr,
                         ProjectOnAxesScalar,
                         nullptr,
                         GroupMinima16Scalar,
                         SelectCandidatesIn16Scalar,
                         CompleteDistancesScalar,
                         FirstStageDistancesScalar,
                         GroupMinima4Scalar,
                         nullptr,
                         nullptr,
                         nullptr};
#if IDCHAR_CLASSIFY_X86
  // Levels are compared as numbers, so the Isa enumerators must rise from scalar to AVX2. At SSE2
  // alone, projectOnAxesExact, axisEnergy, placeByRank and nthSmallestBits stay null, and callers
  // must test for that.
  if (static_cast<int>(isa) >= static_cast<int>(Isa::kSse2)) {
    k.projectFeatures = ProjectFeaturesSse2;
    k.projectOnAxes = ProjectOnAxesSse2;
    k.groupMinima16 = GroupMinima16Sse2;
    k.coarseBounds = CoarseBoundsSse2;
  }
  // AVX2 passes through the SSE2 step as well, so this block must come second for its kernels to
  // win.
  if (static_cast<int>(isa) >= static_cast<int>(Isa::kAvx2)) {
    k.projectFeatures = ProjectFeaturesAvx2;
    k.projectOnAxes = ProjectOnAxesAvx2;
    k.projectOnAxesExact = ProjectOnAxesExactAvx2;
    k.groupMinima16 = GroupMinima16Avx2;
    k.groupMinima4 = GroupMinima4Avx2;
    k.selectCandidatesIn16 = SelectCandidatesIn16Avx2;
    k.completeDistances = CompleteDistancesAvx2;
    k.coarseBounds = CoarseBoundsAvx2;
    k.firstStageDistances = FirstStageDistancesAvx2;
    k.axisEnergy = AxisEnergyAvx2;
    k.placeByRank = PlaceByRankAvx2;
    k.nthSmallestBits = NthSmallestBitsAvx2;
  }
#else
  (void)isa;
#endif
  return k;
}

}  // namespace

// The table is built once, on the first call, and the reference stays valid afterwards. Its order
// must match the numeric values of Isa, which index it directly, and the caller must pass a level
// the processor can run. On other than x86 all three entries hold the plain kernels.
const ClassifierKernels& KernelsFor(Isa isa) {
  static const ClassifierKernels kLevels[3] = {FillClassifierKernels(Isa::kScalar),
                                               FillClassifierKernels(Isa::kSse2),
                                               FillClassifierKernels(Isa::kAvx2)};
  return kLevels[static_cast<int>(isa)];
}

}  // namespace idchar
