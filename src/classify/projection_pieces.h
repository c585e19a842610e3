// When the projection of a feature vector may be computed from integers.
//
// Every nonzero float of a projection row is a whole multiple of 2^g, g the
// row's finest grid (as in order_free_sums.h). The features are bytes, so
// each product f_i p_i is a multiple of 2^g too, exact in double. If the
// features are at most b and b sum |p_i| < 2^(53 + g), every partial sum of
// the ordered projection is such a multiple below 2^(53 + g): all are exact,
// in any order, and the stored result is the exact sum rounded to float
// once.
//
// A kernel may then compute that sum from integers. Each weight is split
// at load as p_i = d_i 2^G + r_i: G >= g is the row's coarse grid, the
// smallest for which every d_i (the nearest integer to p_i / 2^G) fits two
// signed 16-bit pieces, d_i = h_i 2^16 + l_i; the rest r_i is exact, at
// most 2^(G-1) in magnitude, and nonzero only for weights with bits below
// 2^G (a few per row: those much smaller than the row's largest). The
// integer products give x = 2^G sum f_i d_i exactly; the exact sum is
// x + sum f_i r_i, within (largest byte) x sum |r_i| of x. Where the float
// nearest to both ends of that interval is the same, it is the result;
// elsewhere the rests are added exactly from the row's list.
#pragma once

#include <cstdint>

#include "classify/classifier.h"

namespace idchar {

constexpr std::int32_t kPieceBits = 16;
constexpr std::int32_t kPieceCount = 2;
// Columns per group of pieces: one 256-bit register of 16-bit values.
constexpr std::int32_t kPieceGroup = 16;
constexpr std::int32_t kPieceGroupCount = kModelFeatureLength / kPieceGroup;  // 32
constexpr std::size_t kProjectionPiecesCount =
    static_cast<std::size_t>(kProjectedDims) * kModelFeatureLength * kPieceCount;
// The limits never exceed this: with every feature below 128, the sum of
// 512 products of a feature and a 16-bit piece stays below 2^31 (an int32
// total of the kernel).
constexpr std::int32_t kLargestIntegerFeature = 127;
// The largest |d_i| the two pieces hold: h_i and l_i in [-2^15, 2^15).
constexpr std::int64_t kLargestCoarseInteger = (std::int64_t{1} << 31) - (1 << 15) - 1;
// Rests kept per row; a row with more is summed whole where its rests
// cannot be bounded away.
constexpr std::int32_t kRemainderSlots = 32;

// Per row of the projection, what the integer kernel needs beside the
// pieces.
struct ProjectionRows {
  double scales[kProjectedDims];           // 2^G
  double remainderBounds[kProjectedDims];  // at least sum |r_i|
  // A vector past its block's byte limit may still be exact for a row: with
  // m_i = h_i, or -h_i - 1 for a negative h_i (below 2^15, so a 16-bit
  // product), |p_i| < 2^(G+16) (m_i + 2). When sum f_i m_i + 2 sum f_i is
  // at most this limit, sum f_i |p_i| is inside the range the byte limit
  // allows; negative: never.
  std::int32_t magnitudeLimits[kProjectedDims];
  // Past the byte limit, sum f_i^2 x normSquares <= roomSquares (each
  // rounded the safe way) also keeps sum f_i |p_i| inside that range.
  double normSquares[kProjectedDims];            // at least sum p_i^2
  double roomSquares[kProjectedDims];            // at most the square of the byte limit's room
  std::int32_t remainderCounts[kProjectedDims];  // -1: more than kRemainderSlots
  std::int16_t remainderColumns[kProjectedDims][kRemainderSlots];
  double remainderValues[kProjectedDims][kRemainderSlots];
};

// The largest byte b <= kLargestIntegerFeature for which the row's sums are
// exact for every feature vector of bytes at most b; -1 when there is none
// (a value inf or NaN). `grid` receives g (0 for a row of zeros).
std::int32_t IntegerFeatureLimit(const float* row, std::int32_t& grid);

// Fills the model's projectionPieces, projectionRows and projectionLimits
// from its projection table. The pieces of a row without a limit are zeros.
void BuildProjectionPieces(Model& model);

}  // namespace idchar
