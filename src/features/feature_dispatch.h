// The feature stages' kernels at one instruction-set level: a table filled
// scalar-first (every entry starts as the plain version or as absent, and a
// level replaces only what it has), chosen once when the bank is built and
// used through the bank, so no call asks the processor.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "features/band_filter.h"
#include "features/feature_kernels.h"

namespace idchar {

struct FeatureKernels {
  Isa isa = Isa::kScalar;
  const BandStages* band = nullptr;
  // Orientation statistics in any order where that is provably exact; null:
  // in order only (SumInOrder).
  bool (*sumAnyOrder)(const float* values, std::int32_t area, OrientationSums* sums) = nullptr;
  // The means from sums in any order with an error bound; null: from the
  // sums.
  bool (*meansAnyOrder)(const float* values, std::int32_t area, OrientationMeans* means) = nullptr;
  // The ordered sums where the any-order ones refuse; null: SumInOrder.
  OrientationSums (*sumInOrder)(const float* values, std::int32_t area) = nullptr;
  // The wide quantisation (LevelParameters::fast); null: QuantiseScalar only.
  void (*quantiseFast)(float* values, std::int32_t area, const LevelParameters& p) = nullptr;
  void (*sumBlocks)(const float* values, float* positive, float* negative) = nullptr;
  // The quantisation and the block sums in one pass (LevelParameters::fast
  // and levelUnits); null: the two one after the other.
  void (*quantiseBlocks)(const float* values, const LevelParameters& p, float* positive,
                         float* negative) = nullptr;
  // Block sums of quantised values in any order; null where absent.
  bool (*sumQuantisedBlocks)(const float* values, float* positive, float* negative) = nullptr;
  void (*poolPadded)(const float (*padded)[kPaddedColumns], const double (*weights)[4],
                     float* cells) = nullptr;
  // All eight poolings side by side; null: one grid at a time.
  void (*poolEight)(const float* grids, const double (*weights)[4], float* scratch,
                    float* cells) = nullptr;
  // Their feature bytes from sums with an error bound, the cells it
  // leaves open listed; null: the cells, then their bytes.
  std::int32_t (*poolEightBytes)(const float* grids, const float (*weights)[4], float* scratch,
                                 const std::uint8_t* sqrtTable, std::uint8_t* features,
                                 std::int32_t* open) = nullptr;
  void (*featureLevels)(const float* pooled, const std::uint8_t* sqrtTable,
                        std::uint8_t* features) = nullptr;
};

const FeatureKernels& FeatureKernelsFor(Isa isa);

}  // namespace idchar
