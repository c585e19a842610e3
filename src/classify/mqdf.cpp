// MQDF re-ranking of the best candidates.
#include <algorithm>
#include <cstring>

#include "classify/candidate_sort.h"
#include "classify/classify_kernels.h"
#include "classify/order_free_sums.h"
#include "classify/stored_float.h"

namespace idchar {
namespace {

constexpr double kAxisScale = 0x1p-14;  // 1 / 128^2: the axes are stored as 128 x unit vectors

// Asks for a class's axes and coefficients ahead of use: 3840 + 132 bytes
// per class that are rarely in cache.
void PrefetchClass(const Model& model, std::int32_t classIndex) {
#if defined(__GNUC__)
  const std::size_t c = static_cast<std::size_t>(classIndex);
  const char* axes =
      reinterpret_cast<const char*>(model.tables.classAxes + c * kAxisCount * kProjectedDims);
  for (std::int32_t at = 0; at < kAxisCount * kProjectedDims; at += 64)
    __builtin_prefetch(axes + at);
  const char* coefficients =
      reinterpret_cast<const char*>(model.tables.classCoefficients + c * (kAxisCount + 1));
  __builtin_prefetch(coefficients);
  __builtin_prefetch(coefficients + 64);
  __builtin_prefetch(coefficients + 128);
#else
  (void)model;
  (void)classIndex;
#endif
}

// Classes asked for ahead of the one in use: enough to keep the memory busy
// while a discriminant is computed, few enough that the requests do not
// queue behind each other before the first class's data is needed.
constexpr std::int32_t kPrefetchAhead = 3;

}  // namespace

void ProjectOnAxes(const float* projected, const float* mean, const std::int8_t* axes,
                   float* axisProjections) {
  ProjectOnAxesScalar(projected, mean, axes, axisProjections);
}

namespace {

// The class's 32 axis projections into axisProjections; `sums` are those
// of `projected`.
void ProjectClass(const Model& model, const float* projected, const OrderFreeSums& sums,
                  std::size_t c, float* axisProjections) {
  const float* mean = model.tables.classMeans + c * kProjectedDims;
  const std::int8_t* axes = model.tables.classAxes + c * kAxisCount * kProjectedDims;
  // The kernel of integer products gives the ordered sums' bits only where
  // every term is exact.
  const ClassifierKernels& kernels = *model.kernels;
  const OrderFreeSums& meanSums = model.meanSums[c];
  if (kernels.projectOnAxesExact != nullptr && ExactInAnyOrder(sums, meanSums)) {
    kernels.projectOnAxesExact(projected, mean, axes, CommonGrid(sums, meanSums), axisProjections);
  } else {
    kernels.projectOnAxes(projected, mean, axes, axisProjections);
  }
}

// The discriminant from the weighted sum s of the squared projections.
inline double FromEnergy(const Model& model, const float* coefficients, float distance, double s) {
  return ((static_cast<double>(distance) - s * kAxisScale) /
          static_cast<double>(model.tables.divisor)) +
         static_cast<double>(coefficients[kAxisCount]);
}

// The discriminant by the definition (the sum in order).
double Discriminant(const Model& model, const float* projected, const OrderFreeSums& sums,
                    std::int32_t classIndex, float distance, float* axisProjections) {
  const std::size_t c = static_cast<std::size_t>(classIndex);
  const float* coefficients = model.tables.classCoefficients + c * (kAxisCount + 1);
  ProjectClass(model, projected, sums, c, axisProjections);
  double s = 0.0;
  for (std::int32_t k = 0; k < kAxisCount; ++k) {
    const double p = static_cast<double>(axisProjections[k]);
    s += (p * p) * static_cast<double>(coefficients[k]);
  }
  return FromEnergy(model, coefficients, distance, s);
}

// The discriminant rounded to its stored float. Where the kernels sum the
// terms in any order with a bound, the discriminant is monotone in the sum
// (every step rounds monotonically), so a float that both ends of the
// bound give is the ordered sum's float; otherwise, and for NaN, in order.
float StoredDiscriminant(const Model& model, const float* projected, const OrderFreeSums& sums,
                         std::int32_t classIndex, float distance, float* axisProjections) {
  const ClassifierKernels& kernels = *model.kernels;
  if (kernels.axisEnergy == nullptr) {
    return RoundToStored(
        Discriminant(model, projected, sums, classIndex, distance, axisProjections));
  }
  const std::size_t c = static_cast<std::size_t>(classIndex);
  const float* coefficients = model.tables.classCoefficients + c * (kAxisCount + 1);
  ProjectClass(model, projected, sums, c, axisProjections);
  double bound = 0.0;
  const double s = kernels.axisEnergy(axisProjections, coefficients, &bound);
  const float low = RoundToStored(FromEnergy(model, coefficients, distance, s - bound));
  const float high = RoundToStored(FromEnergy(model, coefficients, distance, s + bound));
  if (std::memcmp(&low, &high, sizeof low) == 0 && low == low) return low;
  double ordered = 0.0;
  for (std::int32_t k = 0; k < kAxisCount; ++k) {
    const double p = static_cast<double>(axisProjections[k]);
    ordered += (p * p) * static_cast<double>(coefficients[k]);
  }
  return RoundToStored(FromEnergy(model, coefficients, distance, ordered));
}

}  // namespace

double ClassDiscriminant(const Model& model, const float* projected, std::int32_t classIndex,
                         float distance, float* axisProjections) {
  return Discriminant(model, projected, OrderFreeSumsOf(projected, kProjectedDims), classIndex,
                      distance, axisProjections);
}

void ClassifyFeatures(const Model& model, ClassifierScratch& scratch, const ClassRange& range,
                      const std::uint8_t* features) {
  ProjectFeatures(model, features, scratch.projectedVector);
  ClassifyCoarse(model, scratch, range);
  const std::int32_t n = range.last - range.first + 1;
  const std::int32_t f = std::min(n, kFineKeep);
  Candidate* list = scratch.candidateList;
  const OrderFreeSums sums = OrderFreeSumsOf(scratch.projectedVector, kProjectedDims);
  for (std::int32_t j = 0; j < f && j < kPrefetchAhead; ++j)
    PrefetchClass(model, list[j].classIndex);
  for (std::int32_t j = 0; j < f; ++j) {
    if (j + kPrefetchAhead < f) PrefetchClass(model, list[j + kPrefetchAhead].classIndex);
    list[j].distance = StoredDiscriminant(model, scratch.projectedVector, sums, list[j].classIndex,
                                          list[j].distance, scratch.axisProjections);
  }
  SortCandidates(*model.kernels, list, f);
}

}  // namespace idchar
