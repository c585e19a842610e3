// A look at loaded model tables for the signs of a damaged or untrained
// file. The format validates no value and the engine accepts any (results
// are then the failure distances or arbitrary), so this only reports.
#pragma once

#include <cstdint>

#include "classify/classifier.h"

namespace idchar {

struct ModelTableCheck {
  // Values that are NaN or infinite, per array.
  std::int64_t nonFiniteProjection = 0;  // of 120 x 512
  std::int64_t nonFiniteMeans = 0;       // of 4410 x 120
  std::int64_t nonFiniteWeights = 0;     // of 4410 x 32
  std::int64_t nonFiniteConstants = 0;   // of 4410
  float divisor = 0.0f;
  bool divisorUnusable = false;  // zero, negative, NaN or infinite
  // Rows whose values are all zero.
  std::int32_t zeroProjectionRows = 0;   // of 120
  std::int32_t zeroMeanRows = 0;         // of 4410
  std::int32_t zeroAxisRows = 0;         // of 4410 x 32
  std::int32_t zeroCoefficientRows = 0;  // of 4410 (32 weights and the constant)
  // Classes whose discriminant cannot be finite: a non-finite mean, weight
  // or constant, or (all of them) an unusable divisor.
  std::int32_t nonFiniteDiscriminants = 0;
  // No non-finite value, a usable divisor, no empty projection row, and at
  // least one class with a mean, axes and coefficients.
  bool looksTrained = false;
};

ModelTableCheck CheckModelTables(const ModelTables& tables);

}  // namespace idchar
