#include "classify/projection_pieces.h"

#include <cmath>

#include "classify/stored_float.h"

namespace idchar {

std::int32_t IntegerFeatureLimit(const float* row, std::int32_t& grid) {
  double sum = 0.0, largest = 0.0;
  std::int32_t g = 0;
  bool any = false;
  for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
    const double a = std::fabs(static_cast<double>(row[i]));
    sum += a;
    largest = a > largest ? a : largest;
    if (row[i] != 0.0f) {
      const std::int32_t e = GridExponent(row[i]);
      g = !any || e < g ? e : g;
      any = true;
    }
  }
  grid = g;
  if (!std::isfinite(sum)) return -1;
  if (!any) return kLargestIntegerFeature;
  if (!(largest < std::ldexp(1.0, 3 * kPieceBits + g))) return -1;
  // The sum above is within 2^-43 of the true one (511 roundings of
  // nonnegative terms) and each product below rounds once more: the factor
  // 1 + 2^-40 covers both. Below 2^53 - 2^35 grid units, not 2^53, so that
  // the kernel's recombination of its three totals (each below 2^31) stays
  // exact too.
  const double room = std::ldexp(1.0 - 0x1p-18, 53 + g);
  const double padded = sum * (1.0 + 0x1p-40);
  std::int32_t b = kLargestIntegerFeature;
  if (padded * b > room) b = static_cast<std::int32_t>(std::floor(room / padded));
  while (b >= 0 && padded * b > room) --b;
  return b;
}

void BuildProjectionPieces(Model& model) {
  std::memset(model.projectionPieces, 0, sizeof(std::int16_t) * kProjectionPiecesCount);
  for (std::int32_t b = 0; b < kProjectionBlockCount; ++b) {
    std::int32_t blockLimit = kLargestIntegerFeature;
    for (std::int32_t r = 0; r < kRowBlock; ++r) {
      const std::int32_t j = kRowBlock * b + r;
      const float* row =
          model.tables.projection + static_cast<std::size_t>(j) * kModelFeatureLength;
      std::int32_t grid = 0;
      const std::int32_t limit = IntegerFeatureLimit(row, grid);
      blockLimit = limit < blockLimit ? limit : blockLimit;
      model.projectionScales[j] = std::ldexp(1.0, grid);
      if (limit < 0) continue;
      // Block b, group of columns, row, piece: 16 columns each.
      for (std::int32_t i = 0; i < kModelFeatureLength; ++i) {
        const std::int64_t d =
            static_cast<std::int64_t>(std::ldexp(static_cast<double>(row[i]), -grid));
        const std::int32_t group = i / kPieceGroup;
        std::int16_t* at =
            model.projectionPieces +
            ((static_cast<std::size_t>(b) * kPieceGroupCount + group) * kRowBlock + r) *
                kPieceCount * kPieceGroup +
            i % kPieceGroup;
        // d = p2 2^30 + p1 2^15 + p0, p0 and p1 in [0, 2^15), p2 in [-2^15, 2^15).
        at[0] = static_cast<std::int16_t>(d & 0x7FFF);
        at[kPieceGroup] = static_cast<std::int16_t>((d >> kPieceBits) & 0x7FFF);
        at[2 * kPieceGroup] = static_cast<std::int16_t>(d >> (2 * kPieceBits));
      }
    }
    model.projectionLimits[b] = blockLimit;
  }
}

}  // namespace idchar
