// Centroid normalisation: each axis is split at the intensity centroid and
// both halves are stretched onto the output, sampled bilinearly.
#include <algorithm>
#include <cstdint>

#include "common/alloc.h"
#include "common/cpu.h"
#include "prep/prep.h"
#include "prep/prep_kernels.h"

namespace idchar {
namespace {

// Output sizes below this are resampled at twice the size and reduced by a
// 2 by 2 maximum, so thin strokes survive the small output.
constexpr std::int32_t kDoublingLimit = 45;

bool RegionInside(const RowImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                  std::int32_t y1) {
  return image.rows != nullptr && x0 >= 0 && y0 >= 0 && x0 < x1 && y0 < y1 && x1 <= image.width &&
         y1 <= image.height;
}

// One half-split axis map. Near half: from `start` toward the centroid in
// equal steps; far half: from the centroid toward `end`, never beyond the
// last pixel. Divisions in double, results stored in single precision.
template <typename Divide>
void FillAxisMapBy(std::int32_t start, std::int32_t centre, std::int32_t end, std::int32_t size,
                   float* map, Divide byHalf) {
  const std::int32_t half = size / 2;
  const double nearSpan = static_cast<double>(centre) - start;
  const double farSpan = static_cast<double>(end) - centre;
  const double last = static_cast<double>(end) - 1.0;
  for (std::int32_t k = 0; k < half; ++k) {
    const double step = std::max(0.0, byHalf(static_cast<double>(half - k) * nearSpan));
    map[k] = static_cast<float>(std::max(0.0, centre - step));
  }
  for (std::int32_t k = half; k < size; ++k) {
    const double position = centre + byHalf(static_cast<double>(k - half) * farSpan);
    map[k] = static_cast<float>(std::min(position, last));
  }
}

void FillAxisMap(std::int32_t start, std::int32_t centre, std::int32_t end, std::int32_t size,
                 float* map) {
  const std::int32_t half = size / 2;
  const double h = static_cast<double>(half);
  if (half > 0 && (half & (half - 1)) == 0) {
    // A power of two (the 64-pixel output's 32): the product with its exact
    // reciprocal is the same correctly rounded quotient, without a division.
    const double inverse = 1.0 / h;
    FillAxisMapBy(start, centre, end, size, map, [inverse](double v) { return v * inverse; });
  } else {
    FillAxisMapBy(start, centre, end, size, map, [h](double v) { return v / h; });
  }
}

}  // namespace

bool InitNormaliser(NormaliserState& state, std::int32_t outputSize) {
  ReleaseNormaliser(state);  // a second init must not leak the first
  if (outputSize < 1) return false;
  state.outputSize = outputSize;
  state.workingSize = outputSize < kDoublingLimit ? outputSize * 2 : outputSize;
  const std::size_t mapLength = static_cast<std::size_t>(state.workingSize);
  state.rowMap = AllocateArray<float>(mapLength);
  if (state.rowMap == nullptr) return false;
  state.columnMap = AllocateArray<float>(mapLength);
  if (state.columnMap == nullptr) {
    ReleaseBytes(state.rowMap);
    state.rowMap = nullptr;
    return false;
  }
  if (state.workingSize != state.outputSize) {
    // Row pointers, then one block; on failure AllocateRowImage holds nothing.
    if (!AllocateRowImage(state.work, state.workingSize, state.workingSize)) return false;
  }
  return true;
}

void ReleaseNormaliser(NormaliserState& state) {
  ReleaseBytes(state.rowMap);
  state.rowMap = nullptr;
  ReleaseBytes(state.columnMap);
  state.columnMap = nullptr;
  ReleaseRowImage(state.work);
  state.outputSize = 0;
  state.workingSize = 0;
}

bool NormaliseByCentroid(NormaliserState& state, const RowImage* source, std::int32_t x0,
                         std::int32_t y0, std::int32_t x1, std::int32_t y1, RowImage* target,
                         const PrepKernels& kernels) {
  if (source == nullptr || target == nullptr) return false;
  if (state.outputSize == 0 || state.workingSize == 0) return false;
  if (state.rowMap == nullptr || state.columnMap == nullptr) return false;
  const bool doubled = state.workingSize != state.outputSize;
  if (doubled && state.work.rows == nullptr) return false;
  // Nothing is defined for an empty region, and one beyond the source or a
  // target smaller than the output would be read or written out of bounds.
  if (!RegionInside(*source, x0, y0, x1, y1)) return false;
  if (target->rows == nullptr || target->width < state.outputSize ||
      target->height < state.outputSize) {
    return false;
  }

  // The resampling (or the reduction of the doubled image) writes every
  // pixel of the output square, so the target is not cleared first.
  BuildCoordinateMaps(*source, x0, y0, x1, y1, state.workingSize, state.rowMap, state.columnMap,
                      kernels);
  if (!doubled) {
    ResampleBilinear(*source, *target, state.workingSize, state.rowMap, state.columnMap, kernels);
  } else {
    ResampleBilinear(*source, state.work, state.workingSize, state.rowMap, state.columnMap,
                     kernels);
    ReduceMax2x2(state.work, *target);
  }
  return true;
}

Centroid IntensityCentroid(const RowImage& source, std::int32_t x0, std::int32_t x1,
                           std::int32_t y0, std::int32_t y1, const PrepKernels& kernels) {
  // 64-bit totals: equal to 32-bit ones wherever those cannot overflow, and
  // still right for regions where they would. A row's own sums stay in 32
  // bits while they cannot wrap (255 * n * n / 2 < 2^32).
  std::int64_t total = 0;
  std::int64_t sumX = 0;
  std::int64_t sumY = 0;
  const std::int32_t n = x1 - x0;
  if (n <= kMomentRowLimit && kernels.regionMoments != nullptr) {
    // The whole region in one pass: the same exact integers.
    RegionMoments moments;
    kernels.regionMoments(source.rows + y0, x0, n, y1 - y0, &moments);
    total = static_cast<std::int64_t>(moments.total);
    sumX = static_cast<std::int64_t>(moments.sumX);
    sumY = static_cast<std::int64_t>(moments.sumY);
  } else {
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = source.rows[y] + x0;
      std::int64_t rowTotal = 0;
      std::int64_t rowX = 0;
      if (n <= kMomentRowLimit) {
        std::uint32_t t = 0;
        std::uint32_t m = 0;
        kernels.rowMoments(row, n, &t, &m);
        rowTotal = t;
        rowX = m;
      } else {
        for (std::int32_t x = 0; x < n; ++x) {
          rowTotal += row[x];
          rowX += static_cast<std::int64_t>(x) * row[x];
        }
      }
      total += rowTotal;
      sumX += rowX;
      sumY += static_cast<std::int64_t>(y - y0) * rowTotal;
    }
  }
  Centroid c;
  if (total != 0) {
    c.x = static_cast<std::int32_t>(x0 + sumX / total);
    c.y = static_cast<std::int32_t>(y0 + sumY / total);
  } else {
    c.x = static_cast<std::int32_t>((static_cast<std::int64_t>(x0) + x1) / 2);
    c.y = static_cast<std::int32_t>((static_cast<std::int64_t>(y0) + y1) / 2);
  }
  return c;
}

void BuildCoordinateMaps(const RowImage& source, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                         std::int32_t y1, std::int32_t workingSize, float* rowMap, float* columnMap,
                         const PrepKernels& kernels) {
  const Centroid c = IntensityCentroid(source, x0, x1, y0, y1, kernels);
  FillAxisMap(y0, c.y, y1, workingSize, rowMap);
  FillAxisMap(x0, c.x, x1, workingSize, columnMap);
}

namespace {

// Coordinates on the grid of 1/32 (as every map of a 64 wide output is):
// then each float operation of the interpolation is exact (products of
// 8-bit differences and 5-bit fractions, sums of multiples of 1/1024 below
// 256), so the value is exactly N / 1024 with the integers
// V = 32 top + a (bottom - top) down each column and
// N = (32 - b) V(left) + b V(right) across, a and b the fractions x 32.
constexpr std::int32_t kGrid = 32;
constexpr std::int32_t kGridLimit = 4096;  // whole coordinates below this
static_assert(kGridTop == static_cast<float>(kGrid * kGridLimit - 1), "the wide grid test's range");

// The whole and fractional parts of a scaled coordinate on the grid (0 or
// more, so the shift and the mask are the division and the remainder).
std::int32_t WholeOf(std::int32_t scaled) { return scaled >> 5; }
std::int32_t FractionOf(std::int32_t scaled) { return scaled & (kGrid - 1); }
static_assert(kGrid == 32, "WholeOf shifts by log2(kGrid)");

bool OnGrid(const float* map, std::int32_t size) {
  // Without an early exit, so that the loop runs on vectors: each scaled
  // coordinate is first held to the range (a NaN to 0), so the conversion
  // is defined, and counts only if holding left it as it was.
  constexpr float kTop = static_cast<float>(kGrid * kGridLimit - 1);
  bool onGrid = true;
  for (std::int32_t i = 0; i < size; ++i) {
    const float scaled = map[i] * static_cast<float>(kGrid);  // exact: a power of two
    const float held = std::min(kTop, std::max(0.0f, scaled));
    onGrid &= held == scaled && held == static_cast<float>(static_cast<std::int32_t>(held));
  }
  return onGrid;
}

}  // namespace

bool PrepareGridShuffles(const std::int32_t* pairs, std::int32_t count, std::int32_t* windows,
                         std::uint8_t (*shuffles)[16]) {
  for (std::int32_t g = 0; g < count / 4; ++g) {
    const std::int32_t start = pairs[4 * g];  // offsets ascend: the map is monotone...
    for (int l = 0; l < 4; ++l) {
      const std::int32_t at = pairs[4 * g + l] - start;
      if (at < 0 || at + 1 > 7) return false;  // ...but a group may span too far
      for (int byte = 0; byte < 4; ++byte)
        shuffles[g][4 * l + byte] = static_cast<std::uint8_t>(2 * at + byte);
    }
    windows[g] = start;
  }
  return true;
}

namespace {

// The separable passes of SeparableGrid, for outputs of at most 64 pixels
// a side (multiples of 16) from at most 128 source rows; false (nothing
// written) where they do not apply: a source narrower than a window, or a
// group of eight outputs reading beyond one window.
constexpr std::int32_t kSeparableSize = 64;
constexpr std::int32_t kSeparableRows = 128;
constexpr std::int32_t kWindow = 16;

bool ResampleSeparable(const RowImage& source, RowImage& target, std::int32_t size,
                       const std::int32_t* scaledRows, const std::int32_t* scaledColumns,
                       const PrepKernels& kernels) {
  if (source.width < kWindow) return false;
  std::int32_t left[kSeparableSize], right[kSeparableSize], fraction[kSeparableSize];
  for (std::int32_t i = 0; i < size; ++i) {
    left[i] = WholeOf(scaledColumns[i]);
    fraction[i] = FractionOf(scaledColumns[i]);
    right[i] = left[i] + (fraction[i] != 0 ? 1 : 0);  // a weight-0 sample is not read
  }
  std::int32_t windows[kSeparableSize / 8];
  for (std::int32_t g = 0; g < size / 8; ++g) {
    std::int32_t first = left[8 * g], last = right[8 * g];
    for (std::int32_t l = 1; l < 8; ++l) {
      first = std::min(first, left[8 * g + l]);
      last = std::max(last, right[8 * g + l]);
    }
    // The window stays inside the row even where the group ends at its
    // last column.
    windows[g] = std::min(first, source.width - kWindow);
    if (last - windows[g] >= kWindow) return false;
  }
  std::uint16_t pairs[kSeparableSize], weights[kSeparableSize];
  for (std::int32_t i = 0; i < size; ++i) {
    const std::int32_t start = windows[i / 8];
    pairs[i] = static_cast<std::uint16_t>((left[i] - start) | (right[i] - start) << 8);
    weights[i] = static_cast<std::uint16_t>((kGrid - fraction[i]) | fraction[i] << 8);
  }
  // The source rows the output rows read.
  std::int32_t upper[kSeparableSize], lower[kSeparableSize], fractions[kSeparableSize];
  std::int32_t firstRow = INT32_MAX, lastRow = 0;
  for (std::int32_t k = 0; k < size; ++k) {
    upper[k] = WholeOf(scaledRows[k]);
    fractions[k] = FractionOf(scaledRows[k]);
    lower[k] = upper[k] + (fractions[k] != 0 ? 1 : 0);
    firstRow = std::min(firstRow, upper[k]);
    lastRow = std::max(lastRow, lower[k]);
  }
  // Every row from the first to the last read is taken across: the maps
  // of the normaliser are monotone, so its output rows read nearly all.
  if (lastRow - firstRow >= kSeparableRows) return false;
  for (std::int32_t k = 0; k < size; ++k) {
    upper[k] -= firstRow;
    lower[k] -= firstRow;
  }
  alignas(32) std::int16_t across[kSeparableRows * kSeparableSize];
  SeparableGrid grid;
  grid.sourceRows = source.rows + firstRow;
  grid.sourceCount = lastRow - firstRow + 1;
  grid.windows = windows;
  grid.pairs = pairs;
  grid.weights = weights;
  grid.count = size;
  grid.across = across;
  grid.upper = upper;
  grid.lower = lower;
  grid.fractions = fractions;
  grid.outRows = size;
  grid.out = target.rows;
  kernels.resampleSeparable(grid);
  return true;
}

void ResampleOnGrid(const RowImage& source, RowImage& target, std::int32_t size,
                    const float* rowMap, const float* columnMap, const PrepKernels& kernels) {
  constexpr std::int32_t kChunk = 128;
  constexpr std::int32_t kSpan = 512;
  std::int32_t left[kChunk], right[kChunk], weight[kChunk];
  std::int16_t weights[2 * kChunk];
  std::int16_t blend[kSpan + 9];
  std::int32_t windows[kChunk / 4];
  std::uint8_t shuffles[kChunk / 4][16];
  for (std::int32_t start = 0; start < size; start += kChunk) {
    const std::int32_t count = std::min(kChunk, size - start);
    std::int32_t first = INT32_MAX, last = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t scaled =
          static_cast<std::int32_t>(columnMap[start + i] * static_cast<float>(kGrid));
      left[i] = WholeOf(scaled);
      weight[i] = FractionOf(scaled);
      right[i] = weight[i] != 0 ? left[i] + 1 : left[i];  // a weight-0 sample is not read
      first = std::min(first, left[i]);
      last = std::max(last, right[i]);
    }
    const std::int32_t span = last - first + 1;
    if (span > kSpan) {
      // Wider than the buffer: column by column.
      for (std::int32_t k = 0; k < size; ++k) {
        const std::int32_t scaled =
            static_cast<std::int32_t>(rowMap[k] * static_cast<float>(kGrid));
        const std::int32_t a = FractionOf(scaled);
        const std::uint8_t* top = source.rows[WholeOf(scaled)];
        const std::uint8_t* bottom = a != 0 ? source.rows[WholeOf(scaled) + 1] : top;
        std::uint8_t* out = target.rows[k] + start;
        for (std::int32_t i = 0; i < count; ++i) {
          const std::int32_t l = kGrid * top[left[i]] + a * (bottom[left[i]] - top[left[i]]);
          const std::int32_t r = kGrid * top[right[i]] + a * (bottom[right[i]] - top[right[i]]);
          out[i] = static_cast<std::uint8_t>(((kGrid - weight[i]) * l + weight[i] * r) >> 10);
        }
      }
      continue;
    }
    for (std::int32_t i = 0; i < count; ++i) {
      left[i] -= first;
      right[i] -= first;
      weights[2 * i] = static_cast<std::int16_t>(kGrid - weight[i]);
      weights[2 * i + 1] = static_cast<std::int16_t>(weight[i]);
    }
    const bool shuffled = kernels.resampleRowShuffled != nullptr && count % 8 == 0 &&
                          PrepareGridShuffles(left, count, windows, shuffles);
    for (std::int32_t k = 0; k < size; ++k) {
      const std::int32_t scaled = static_cast<std::int32_t>(rowMap[k] * static_cast<float>(kGrid));
      const std::int32_t a = FractionOf(scaled);
      const std::uint8_t* top = source.rows[WholeOf(scaled)] + first;
      const std::uint8_t* bottom = a != 0 ? source.rows[WholeOf(scaled) + 1] + first : top;
      std::uint8_t* out = target.rows[k] + start;
      if (shuffled) {
        kernels.resampleRowShuffled(top, bottom, a, span, blend, windows, shuffles, weights, count,
                                    out);
      } else {
        kernels.resampleRow(top, bottom, a, span, blend, left, weights, count, out);
      }
    }
  }
}

}  // namespace

void ResampleBilinear(const RowImage& source, RowImage& target, std::int32_t size,
                      const float* rowMap, const float* columnMap, const PrepKernels& kernels) {
  if (size < 1) return;
  if (kernels.resampleSeparable != nullptr && kernels.scaleOntoGrid != nullptr && size % 16 == 0 &&
      size <= kSeparableSize) {
    std::int32_t scaledRows[kSeparableSize], scaledColumns[kSeparableSize];
    const bool rowsOnGrid = kernels.scaleOntoGrid(rowMap, size, scaledRows);
    if (kernels.scaleOntoGrid(columnMap, size, scaledColumns) && rowsOnGrid &&
        ResampleSeparable(source, target, size, scaledRows, scaledColumns, kernels)) {
      return;
    }
  }
  if (OnGrid(rowMap, size) && OnGrid(columnMap, size)) {
    ResampleOnGrid(source, target, size, rowMap, columnMap, kernels);
    return;
  }
  // Per output column: the integer part, the fraction and the right-hand
  // source column. A sample of weight 0 is replaced by the left one, which
  // leaves every value exactly as it is (0 times a finite difference) and
  // never reads past the region's last column or row.
  constexpr std::int32_t kChunk = 128;
  std::int32_t leftColumn[kChunk];
  std::int32_t rightColumn[kChunk];
  float fraction[kChunk];
  // The vertical blend of each source column a chunk touches, for one output
  // row: it is both the "left" of one output pixel and the "right" of
  // another, so each is formed once, with the same operations.
  constexpr std::int32_t kSpan = 512;
  float blend[kSpan];
  for (std::int32_t start = 0; start < size; start += kChunk) {
    const std::int32_t count = std::min(kChunk, size - start);
    std::int32_t first = INT32_MAX;
    std::int32_t last = 0;
    for (std::int32_t i = 0; i < count; ++i) {
      const float x = columnMap[start + i];
      const std::int32_t xi = static_cast<std::int32_t>(x);
      fraction[i] = x - static_cast<float>(xi);
      leftColumn[i] = xi;
      rightColumn[i] = fraction[i] != 0.0f ? xi + 1 : xi;
      first = std::min(first, xi);
      last = std::max(last, rightColumn[i]);
    }
    const std::int32_t span = last - first + 1;
    for (std::int32_t k = 0; k < size; ++k) {
      const float y = rowMap[k];
      const std::int32_t yi = static_cast<std::int32_t>(y);
      const float fy = y - static_cast<float>(yi);
      const std::uint8_t* top = source.rows[yi];
      const std::uint8_t* bottom = fy != 0.0f ? source.rows[yi + 1] : top;
      std::uint8_t* out = target.rows[k] + start;
      if (span <= kSpan) {
        const std::uint8_t* t = top + first;
        const std::uint8_t* b = bottom + first;
        for (std::int32_t x = 0; x < span; ++x) {
          const float p0 = t[x];
          blend[x] = p0 + fy * (static_cast<float>(b[x]) - p0);
        }
        for (std::int32_t i = 0; i < count; ++i) {
          const float l = blend[leftColumn[i] - first];
          const float r = blend[rightColumn[i] - first];
          const float v = std::min(255.0f, std::max(0.0f, l + fraction[i] * (r - l)));
          out[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
        }
      } else {
        for (std::int32_t i = 0; i < count; ++i) {
          const float p00 = top[leftColumn[i]];
          const float p01 = top[rightColumn[i]];
          const float l = p00 + fy * (static_cast<float>(bottom[leftColumn[i]]) - p00);
          const float r = p01 + fy * (static_cast<float>(bottom[rightColumn[i]]) - p01);
          const float v = std::min(255.0f, std::max(0.0f, l + fraction[i] * (r - l)));
          out[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
        }
      }
    }
  }
}

void ReduceMax2x2(const RowImage& work, RowImage& target) {
  for (std::int32_t y = 0; y + 1 < work.height; y += 2) {
    const std::uint8_t* upper = work.rows[y];
    const std::uint8_t* lower = work.rows[y + 1];
    std::uint8_t* out = target.rows[y / 2];
    for (std::int32_t x = 0; x + 1 < work.width; x += 2) {
      out[x / 2] = std::max(std::max(upper[x], upper[x + 1]), std::max(lower[x], lower[x + 1]));
    }
  }
}

}  // namespace idchar
