// Hot loops of the quantisation and pooling, one version per instruction
// set; every version computes the same bits. Sums keep the order the
// definition gives them, or are formed in another order only where every
// partial sum is provably exact, so that the order cannot show.
#pragma once

#include <cstdint>

namespace idchar {

constexpr int kPaddedColumns = 20;

// ---- Quantisation ---------------------------------------------------------

// One orientation's statistics: the largest value (from +0) and the sums of
// its positive and of its negative values, each a double sum in element
// order.
struct OrientationSums {
  float maximum = 0.0f;
  double positive = 0.0;
  double negative = 0.0;
};

// The definition: one addition after the other.
OrientationSums SumInOrder(const float* values, std::int32_t area);

// The same numbers from sums in any order, which equal the ordered ones
// when no partial sum rounds: all values are multiples of the ulp g of the
// smallest nonzero magnitude, so every partial sum is a multiple of g, and
// if the sum of all magnitudes stays below 2^53 g each partial sum is exact.
// The responses of a character span far fewer binades than that, so this
// holds for nearly every orientation. False (sums undefined) otherwise.
bool SumAnyOrderSse2(const float* values, std::int32_t area, OrientationSums* sums);
bool SumAnyOrderAvx2(const float* values, std::int32_t area, OrientationSums* sums);
// The ordered sums (SumInOrder's numbers) by runs of values: a run whose
// values and the sums before it lie on one grid 2^g, with every partial sum
// below 2^53 g, is added in any order (its partial sums are all exact, so
// the order cannot show); any other run, one value after the other. For
// orientations the check above refuses: one tiny or huge value then costs
// its run, not the whole orientation.
OrientationSums SumInRunsAvx2(const float* values, std::int32_t area);
// The check above, from the any-order sum of magnitudes (relative error
// below 2^-40) and the bits of the smallest nonzero magnitude minus one
// (0xFFFFFFFF when all values are zero).
bool AnyOrderSumsAreExact(double magnitudeSum, std::uint32_t smallestBitsMinusOne);

// The numbers the levels take from those sums: the maximum and the means
// float(positive / area) and float(negative / area).
struct OrientationMeans {
  float maximum = 0.0f;
  float positive = 0.0f;
  float negative = 0.0f;
};
// SumInOrder's means (and maximum) from sums in any order, for at most 4096
// values, a multiple of 16: each sum of one sign is then within 2^-39 of
// the sum of all magnitudes of the ordered one (a mean is +0 where no value
// has its sign), so a mean whose float is the same across that interval is
// decided. False (nothing written) where one is not, or a value is not
// finite.
bool MeansAnyOrderAvx2(const float* values, std::int32_t area, OrientationMeans* means);

// Everything the level of a value depends on.
struct LevelParameters {
  float maximum = 0.0f;
  float positiveMean = 0.0f;
  float negativeMean = 0.0f;
  const float* tanhTable = nullptr;  // 61 levels
  double factor = 0.0;               // -30 x (1 / maximum), the estimate's factor
  // For the wide versions: float(30 / maximum) and tanhTable[30 + k] for
  // k = 0..30 (then one 0), and the same signed (entry 32 + k is level
  // 30 - k); valid when `fast` is set (the table is exactly odd about its
  // centre and the scale a normal float).
  bool fast = false;
  float scale = 0.0f;
  float positiveLevels[32] = {};
  float signedLevels[64] = {};
  // positiveLevels in units of 2^-24, for the fused block sums (valid when
  // the bank's levels are all such integers below 2^28).
  std::int32_t levelUnits[32] = {};
  // For the fused block sums: the means scaled and taken from the estimate's
  // offset, kLevelOffset - float(positiveMean x scale) and kLevelOffset +
  // float(negativeMean x scale), each rounded to float (SetLevelOrigins);
  // valid when `origins` is set (both products of magnitude below 32).
  bool origins = false;
  float positiveOrigin = 0.0f;
  float negativeOrigin = 0.0f;
};

// The fused pass's offset: 128 + 2^-16 (see QuantiseBlocksAvx2).
constexpr float kLevelOffset = 128.0f + 0x1p-16f;
// Sets p's origins from its means and scale.
void SetLevelOrigins(LevelParameters& p);

// The level of one value by the definition: shifted towards 0 by the mean
// of its sign unless within it, t = -30 x shifted / maximum in double,
// truncated, q = 30 - t held to 0..60.
float QuantiseValue(float v, const LevelParameters& p);
// An orientation in place, by the definition.
void QuantiseScalar(float* values, std::int32_t area, const LevelParameters& p);
// The wide versions (p.fast set): the ratio estimated in float, whose error
// stays below 4e-6; where an interval of 2^-16 about it holds an integer the
// value goes through QuantiseValue.
void QuantiseSse2(float* values, std::int32_t area, const LevelParameters& p);
void QuantiseAvx2(float* values, std::int32_t area, const LevelParameters& p);
// Half-width of that interval.
constexpr float kLevelWindow = 0x1p-16f;

// The quantisation and the block sums of the pooling in one pass (p.fast,
// p.origins and p.levelUnits set): the positive and negative sums over 4 by 4 blocks of a
// 64 by 64 orientation's levels, as SumQuantisedBlocksAvx2 gives them from
// the quantised values, without writing the levels. The levels are integers
// of 2^-24, so their sums are exact in any order. `values` is left as it was.
void QuantiseBlocksAvx2(const float* values, const LevelParameters& p, float* positive,
                        float* negative);
// Both sums, in units of 2^-24, of two neighbouring blocks (4 rows of 8
// values from `rows`, rows 64 apart) by the definition's levels
// (QuantiseValue): the fused pass's way out where its estimate leaves a
// level open.
void QuantiseBlockPairScalar(const float* rows, const LevelParameters& p, std::uint32_t* positive,
                             std::uint32_t* negative);

// ---- Pooling --------------------------------------------------------------

// Positive and negative block sums of one 64 by 64 orientation over 4 by 4
// blocks: positive[r * 16 + c] and negative[r * 16 + c].
void SumBlocksScalar(const float* values, float* positive, float* negative);
void SumBlocksSse2(const float* values, float* positive, float* negative);
void SumBlocksAvx2(const float* values, float* positive, float* negative);
// The same when every value is 0 or of magnitude 0.5 to 16, as quantised
// values are: multiples of 2^-24 below 2^4, so the sums of 16 are exact
// 32-bit integers of 2^-24 in any order. False (sums undefined) when some
// value is not.
bool SumQuantisedBlocksAvx2(const float* values, float* positive, float* negative);

// The engine's window pooling: a 16 by 16 grid padded to 18 by 18 with
// zeros (rows of kPaddedColumns, so that wide loads stay inside), into 8 by
// 8 cells, terms (4 w) x s in double in the order of the
// window's rows and columns, each cell rounded to float after every term.
void PoolPaddedScalar(const float (*padded)[kPaddedColumns], const double (*weights)[4],
                      float* cells);
void PoolPaddedAvx2(const float (*padded)[kPaddedColumns], const double (*weights)[4],
                    float* cells);

// Eight such poolings at once, from 0: `grids` holds eight 16 by 16 grids
// as [grid][256]; cells[g * 64 + p * 8 + q] receives grid g's cell (p, q),
// each cell taking its terms in the same order (terms outside the grid add
// an exact 0). `scratch` holds 18 x 18 x 8 floats, zero on its border: the padded
// interleaved grids.
void PoolEightSse2(const float* grids, const double (*weights)[4], float* scratch, float* cells);
void PoolEightAvx2(const float* grids, const double (*weights)[4], float* scratch, float* cells);
// The feature bytes of those eight poolings (FeatureLevel of each cell,
// features[g * 64 + p * 8 + q]) from float sums in any order, with `weights`
// the floats 4 w: each float sum is within 2^-18 of its own magnitude of the
// definition's cell, so a cell whose feature index is the same across that
// interval has that index. Returns the number of cells the interval leaves
// open, their feature indices in `open` (at most 512; their bytes are not
// those of the definition); -1, nothing decided, unless every grid value
// is +0 or within [2^-60, 2^60).
std::int32_t PoolEightBytesAvx2(const float* grids, const float (*weights)[4], float* scratch,
                                const std::uint8_t* sqrtTable, std::uint8_t* features,
                                std::int32_t* open);

// ---- Feature bytes --------------------------------------------------------

// The 512 feature bytes of pooled values of 0 or more (FeatureLevel): the
// square-root table at the value rounded half up in double, capped at 255.
void FeatureLevelsScalar(const float* pooled, const std::uint8_t* sqrtTable,
                         std::uint8_t* features);
void FeatureLevelsAvx2(const float* pooled, const std::uint8_t* sqrtTable, std::uint8_t* features);

}  // namespace idchar
