/*
 * Scans the classifier's tables once and tallies non-finite values and all-zero rows into a
 * report, changing nothing in the tables. The projection is examined first, then each class's
 * mean, axes and coefficients together, so one pass can also judge the class as a whole. The final
 * verdict is drawn from those tallies, so it has to come last.
 */
#include "classify/model_check.h"

#include <cmath>

namespace idchar {
namespace {

// Stops at the first nonzero value. NaN compares unequal to 0, so a row holding one is not a zero
// row, while -0.0 counts as zero.
template <typename T>
bool AllZero(const T* values, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (values[i] != 0) return false;
  }
  return true;
}

std::int64_t NonFinite(const float* values, std::int64_t count) {
  std::int64_t n = 0;
  for (std::int64_t i = 0; i < count; ++i) n += std::isfinite(values[i]) ? 0 : 1;
  return n;
}

}  // namespace

ModelCheck CheckModelTables(const ModelTables& t) {
  ModelCheck check;
  check.divisor = t.divisor;
  check.divisorUnusable = !(std::isfinite(t.divisor) && t.divisor > 0.0f);
  check.nonFiniteProjection =
      NonFinite(t.projection, static_cast<std::int64_t>(kProjectedDims) * kModelFeatureLength);
  for (std::int32_t j = 0; j < kProjectedDims; ++j) {
    check.zeroProjectionRows +=
        AllZero(t.projection + static_cast<std::size_t>(j) * kModelFeatureLength,
                kModelFeatureLength)
            ? 1
            : 0;
  }
  std::int32_t trainedClasses = 0;
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    const float* mean = t.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
    const std::int8_t* axes =
        t.classAxes + static_cast<std::size_t>(c) * kAxisCount * kProjectedDims;
    const float* coefficients =
        t.classCoefficients + static_cast<std::size_t>(c) * (kAxisCount + 1);
    const std::int64_t badMean = NonFinite(mean, kProjectedDims);
    // Each coefficient row holds kAxisCount weights followed by one constant, hence the stride of
    // kAxisCount + 1 and the separate test of the last element.
    const std::int64_t badWeights = NonFinite(coefficients, kAxisCount);
    const bool badConstant = !std::isfinite(coefficients[kAxisCount]);
    check.nonFiniteMeans += badMean;
    check.nonFiniteWeights += badWeights;
    check.nonFiniteConstants += badConstant ? 1 : 0;
    const bool zeroMean = AllZero(mean, kProjectedDims);
    const bool zeroCoefficients = AllZero(coefficients, kAxisCount + 1);
    std::int32_t zeroAxes = 0;
    for (std::int32_t k = 0; k < kAxisCount; ++k) {
      zeroAxes +=
          AllZero(axes + static_cast<std::size_t>(k) * kProjectedDims, kProjectedDims) ? 1 : 0;
    }
    check.zeroMeanRows += zeroMean ? 1 : 0;
    check.zeroCoefficientRows += zeroCoefficients ? 1 : 0;
    check.zeroAxisRows += zeroAxes;
    // An unusable divisor counts every class here, even one whose own values are all finite.
    if (check.divisorUnusable || badMean != 0 || badWeights != 0 || badConstant)
      ++check.nonFiniteDiscriminants;
    // One nonzero axis is enough: a class fails on its axes only when all kAxisCount are zero.
    if (!zeroMean && !zeroCoefficients && zeroAxes < kAxisCount) ++trainedClasses;
  }
  // Zero mean, axis or coefficient rows do not fail the verdict as long as one class is filled in,
  // but a single zero projection row does.
  check.looksTrained = check.nonFiniteProjection == 0 && check.nonFiniteMeans == 0 &&
                       check.nonFiniteWeights == 0 && check.nonFiniteConstants == 0 &&
                       !check.divisorUnusable && check.zeroProjectionRows == 0 &&
                       trainedClasses > 0;
  return check;
}

}  // namespace idchar
