/*
 * Builds the kernel tables for all three levels on the first lookup, then answers each lookup with
 * a reference into that static array, so callers share the tables and own nothing.
 */
#include "features/feature_dispatch.h"

namespace idchar {
namespace {

FeatureKernels FillFeatureKernels(Isa isa) {
  FeatureKernels k;
  // Records the level really filled, not the one requested: without IDCHAR_X86_LEVELS a request
  // for kAvx2 still reports kScalar.
  k.isa = Isa::kScalar;
  k.band = &BandStagesFor(Isa::kScalar);
  k.sumBlocks = SumBlocksScalar;
  k.poolPadded = PoolPaddedScalar;
  k.featureLevels = FeatureLevelsScalar;
#if IDCHAR_X86_LEVELS
  if (static_cast<int>(isa) >= static_cast<int>(Isa::kSse2)) {
    k.isa = Isa::kSse2;
    k.band = &BandStagesFor(Isa::kSse2);
    k.sumAnyOrder = SumAnyOrderSse2;
    k.quantiseFast = QuantiseSse2;
    k.sumBlocks = SumBlocksSse2;
    k.poolEight = PoolEightSse2;
  }
  // Has to come after the SSE2 step, which also runs for kAvx2 and would otherwise overwrite these
  // entries.
  if (static_cast<int>(isa) >= static_cast<int>(Isa::kAvx2)) {
    k.isa = Isa::kAvx2;
    k.band = &BandStagesFor(Isa::kAvx2);
    k.sumAnyOrder = SumAnyOrderAvx2;
    k.sumInOrder = SumInRunsAvx2;
    k.meansAnyOrder = MeansAnyOrderAvx2;
    k.quantiseFast = QuantiseAvx2;
    k.sumBlocks = SumBlocksAvx2;
    k.sumQuantisedBlocks = SumQuantisedBlocksAvx2;
    k.quantiseBlocks = QuantiseBlocksAvx2;
    k.featureLevels = FeatureLevelsAvx2;
    k.poolPadded = PoolPaddedAvx2;
    k.poolEight = PoolEightAvx2;
    k.poolEightBytes = PoolEightBytesAvx2;
  }
#else
  (void)isa;
#endif
  return k;
}

}  // namespace

const FeatureKernels& FeatureKernelsFor(Isa isa) {
  static const FeatureKernels kLevels[3] = {FillFeatureKernels(Isa::kScalar),
                                            FillFeatureKernels(Isa::kSse2),
                                            FillFeatureKernels(Isa::kAvx2)};
  // The level is the index, so the enum's values must be 0, 1 and 2 in the order of the
  // initialisers.
  return kLevels[static_cast<int>(isa)];
}

}  // namespace idchar
