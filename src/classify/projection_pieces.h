// When the projection of a feature vector may be computed from integers.
//
// Every nonzero float of a projection row is a whole multiple of 2^g, g the
// row's finest grid (as in order_free_sums.h). The features are bytes, so
// each product f_i p_i is a multiple of 2^g too, exact in double. If the
// features are at most b and b sum |p_i| < 2^(53 + g), every partial sum of
// the ordered projection is such a multiple below 2^(53 + g): all are exact,
// and the stored result is the exact sum rounded to float once. A kernel may
// then compute it from the integers p_i / 2^g, split into three 15-bit
// pieces for 16-bit products, in any order.
#pragma once

#include <cstdint>

#include "classify/classifier.h"

namespace idchar {

constexpr std::int32_t kPieceBits = 15;
constexpr std::int32_t kPieceCount = 3;
// Columns per group of pieces: one 256-bit register of 16-bit values.
constexpr std::int32_t kPieceGroup = 16;
constexpr std::int32_t kPieceGroupCount = kModelFeatureLength / kPieceGroup;  // 32
constexpr std::size_t kProjectionPiecesCount =
    static_cast<std::size_t>(kProjectedDims) * kModelFeatureLength * kPieceCount;
// The limits never exceed this: with every feature below 128, the sum of
// 512 products of a feature and a 15-bit piece stays below 2^31 (an int32
// total of the kernel).
constexpr std::int32_t kLargestIntegerFeature = 127;

// A vector past a block's byte limit may still be exact for it: each row's
// partial sums are at most sum f_i |d_i| grid units (d_i = p_i / 2^g), and
// with p2 the top piece, |d_i| <= 2^30 (m_i + 1) where m_i is p2 or, for a
// negative p2, -p2 - 1 (kept below 2^15, so it stays a 16-bit product).
// When sum f_i m_i + sum f_i is at most this, the bound is within the
// 2^53 - 2^35 units the byte limit allows, so the integers are exact too.
// The features must still be at most kLargestIntegerFeature (int32 totals),
// and the row must have a limit (its pieces are zeros otherwise).
constexpr std::int32_t kMagnitudeSumLimit = (1 << 23) - (1 << 5);

// The largest byte b <= kLargestIntegerFeature for which the row's sums are
// exact for every feature vector of bytes at most b, and its integers fit
// the three pieces (each |p_i| / 2^g below 2^45); -1 when there is none (a
// value inf or NaN, an integer too wide). `grid` receives g (0 for a row of
// zeros).
std::int32_t IntegerFeatureLimit(const float* row, std::int32_t& grid);

// Fills the model's projectionPieces, projectionScales and projectionLimits
// from its projection table. The pieces of a row without a limit are zeros.
void BuildProjectionPieces(Model& model);

}  // namespace idchar
