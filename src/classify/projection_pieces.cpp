#include "classify/projection_pieces.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "classify/stored_float.h"

namespace idchar {
namespace {

// (1 - 2^-18) 2^(53 + g): inside the exact range, with room for the
// roundings of the estimates compared with it.
double ExactRoom(std::int32_t grid) { return std::ldexp(1.0 - 0x1p-18, 53 + grid); }

// The row's coarse grid G >= g: the smallest for which the nearest integer
// to largest / 2^G fits the two pieces.
std::int32_t CoarseGrid(double largest, std::int32_t grid) {
  if (largest == 0.0) return grid;
  int e = 0;
  std::frexp(largest, &e);  // largest < 2^e
  std::int32_t g = e - 32 > grid ? e - 32 : grid;
  while (std::nearbyint(std::ldexp(largest, -g)) > static_cast<double>(kLargestCoarseInteger)) ++g;
  return g;
}

}  // namespace

std::int32_t IntegerFeatureLimit(const float* row, std::int32_t& grid) {
  double sum = 0.0;
  std::int32_t g = 0;
  bool any = false;
  for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
    sum += std::fabs(static_cast<double>(row[i]));
    if (row[i] != 0.0f) {
      const std::int32_t e = GridExponent(row[i]);
      g = !any || e < g ? e : g;
      any = true;
    }
  }
  grid = g;
  if (!std::isfinite(sum)) return -1;
  if (!any) return kLargestIntegerFeature;
  // The sum above is within 2^-43 of the true one (511 roundings of
  // nonnegative terms) and each product below rounds once more: the factor
  // 1 + 2^-40 covers both.
  const double room = ExactRoom(g);
  const double padded = sum * (1.0 + 0x1p-40);
  std::int32_t b = kLargestIntegerFeature;
  if (padded * b > room) b = static_cast<std::int32_t>(std::floor(room / padded));
  while (b >= 0 && padded * b > room) --b;
  return b;
}

void BuildProjectionPieces(Model& model) {
  std::memset(model.projectionPieces, 0, sizeof(std::int16_t) * kProjectionPiecesCount);
  ProjectionRows& rows = *model.projectionRows;
  std::memset(&rows, 0, sizeof rows);
  for (std::int32_t b = 0; b < kProjectionBlockCount; ++b) {
    std::int32_t blockLimit = kLargestIntegerFeature;
    for (std::int32_t r = 0; r < kRowBlock; ++r) {
      const std::int32_t j = kRowBlock * b + r;
      const float* row =
          model.tables.projection + static_cast<std::size_t>(j) * kModelFeatureLength;
      std::int32_t grid = 0;
      const std::int32_t limit = IntegerFeatureLimit(row, grid);
      blockLimit = limit < blockLimit ? limit : blockLimit;
      rows.scales[j] = 1.0;
      rows.magnitudeLimits[j] = -1;
      rows.normSquares[j] = 1.0;
      rows.roomSquares[j] = -1.0;
      if (limit < 0) continue;
      double largest = 0.0, squares = 0.0;
      for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
        const double a = std::fabs(static_cast<double>(row[i]));
        largest = a > largest ? a : largest;
        squares += a * a;  // each square exact
      }
      // At most 512 roundings of nonnegative terms, and one of the product
      // with the room: 2^-40 covers them.
      rows.normSquares[j] = squares * (1.0 + 0x1p-40);
      const double room = ExactRoom(grid);
      rows.roomSquares[j] = room * room * (1.0 - 0x1p-40);
      const std::int32_t coarse = CoarseGrid(largest, grid);
      rows.scales[j] = std::ldexp(1.0, coarse);
      // sum f_i |p_i| < 2^(coarse + 16) (sum f_i m_i + 2 sum f_i) must stay
      // within the room of the byte limit.
      const std::int32_t t = 37 + grid - coarse;
      rows.magnitudeLimits[j] =
          t >= 31 ? std::numeric_limits<std::int32_t>::max()
                  : static_cast<std::int32_t>(std::floor(std::ldexp(1.0 - 0x1p-18, t)));
      double restSum = 0.0;
      std::int32_t count = 0;
      for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
        // v has at most 24 significant bits, so v - d (its bits below the
        // units) is exact, and so is the rest.
        const double v = std::ldexp(static_cast<double>(row[i]), -coarse);
        const double nearest = std::nearbyint(v);
        const std::int64_t d = static_cast<std::int64_t>(nearest);
        const double rest = std::ldexp(v - nearest, coarse);
        if (rest != 0.0) {
          restSum += std::fabs(rest);
          if (count >= 0 && count < kRemainderSlots) {
            rows.remainderColumns[j][count] = static_cast<std::int16_t>(i);
            rows.remainderValues[j][count] = rest;
            ++count;
          } else {
            count = -1;
          }
        }
        // d = h 2^16 + l, l and h in [-2^15, 2^15).
        const std::int64_t low = ((d + 0x8000) & 0xFFFF) - 0x8000;
        const std::int64_t high = (d - low) / 0x10000;
        const std::int32_t group = i / kPieceGroup;
        std::int16_t* at =
            model.projectionPieces +
            ((static_cast<std::size_t>(b) * kPieceGroupCount + group) * kRowBlock + r) *
                kPieceCount * kPieceGroup +
            i % kPieceGroup;
        at[0] = static_cast<std::int16_t>(low);
        at[kPieceGroup] = static_cast<std::int16_t>(high);
      }
      // At most 512 roundings of nonnegative terms: 2^-40 covers them.
      rows.remainderBounds[j] = restSum * (1.0 + 0x1p-40);
      rows.remainderCounts[j] = count;
    }
    model.projectionLimits[b] = blockLimit;
  }
}

}  // namespace idchar
