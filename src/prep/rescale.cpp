// Crop and rescale of the character box into the working image, and the
// inversion that makes ink bright.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "prep/prep.h"

namespace idchar {
namespace {

// Limits to 0..255 and truncates toward zero (never rounds).
inline std::uint8_t ToPixel(double v) {
  if (v < 0.0) v = 0.0;
  if (v > 255.0) v = 255.0;
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

bool RegionFits(const RowImage& image, std::int64_t columns, std::int64_t rows) {
  return image.rows != nullptr && columns <= image.width && rows <= image.height;
}

// Block sums are formed from column sums over a span of the block row: c
// long, contiguous passes (which vectorise) and a running total, in place of
// c by c short loops per block. Integer sums, so the order does not matter.
constexpr std::int32_t kSumSpan = 1024;

void ReduceBlocks(const std::uint8_t* const* pageRows, std::int32_t left, std::int32_t top,
                  std::int32_t lastColumn, std::int32_t lastRow, RowImage& target, std::int32_t c,
                  std::int32_t outColumns, std::int32_t outRows) {
  // A block is averaged only while two more box columns lie to its right;
  // which blocks qualify is the same in every block row.
  std::int32_t averagedColumns = 0;
  while (averagedColumns < outColumns &&
         static_cast<std::int64_t>(left) + static_cast<std::int64_t>(averagedColumns) * c + c <
             lastColumn) {
    ++averagedColumns;
  }
  // Running totals reach c * kSumSpan * 255 < 2^32 when c <= kSumSpan.
  std::uint32_t running[kSumSpan + 1];
  const std::uint64_t area = static_cast<std::uint64_t>(c) * static_cast<std::uint64_t>(c);
  for (std::int32_t q = 0; q < outRows; ++q) {
    const std::int32_t y = top + q * c;  // inside the box, so no overflow
    std::uint8_t* out = target.rows[q];
    const std::uint8_t* first = pageRows[y] + left;
    std::int32_t k = 0;
    if (static_cast<std::int64_t>(y) + c < lastRow) {
      if (c <= kSumSpan) {
        // sum / area as a multiply: with m = floor(2^32 / area) + 1 the
        // product's high word is the exact quotient for every sum below
        // 2^32 / area, and sums stay below 255 * area, so area < 4104 is
        // enough (c <= 64).
        const std::uint64_t reciprocal = (std::uint64_t{1} << 32) / area + 1;
        const bool byReciprocal = c <= 64;
        const std::uint32_t blockArea = static_cast<std::uint32_t>(area);
        const std::int32_t blocksPerSpan = kSumSpan / c;
        for (std::int32_t start = 0; start < averagedColumns; start += blocksPerSpan) {
          const std::int32_t blocks = std::min(blocksPerSpan, averagedColumns - start);
          const std::int32_t span = blocks * c;
          const std::int32_t x0 = left + start * c;
          std::memset(running, 0, sizeof(running[0]) * static_cast<std::size_t>(span + 1));
          for (std::int32_t yy = y; yy < y + c; ++yy) {
            const std::uint8_t* p = pageRows[yy] + x0;
            for (std::int32_t x = 0; x < span; ++x) running[x + 1] += p[x];
          }
          std::uint32_t total = 0;  // kept in a register: no store-to-load chain
          for (std::int32_t x = 1; x <= span; ++x) {
            total += running[x];
            running[x] = total;
          }
          for (std::int32_t b = 0; b < blocks; ++b) {
            const std::uint32_t sum = running[(b + 1) * c] - running[b * c];
            out[start + b] = static_cast<std::uint8_t>(byReciprocal ? (sum * reciprocal) >> 32
                                                                    : sum / blockArea);
          }
        }
      } else {
        // Blocks wider than the span: plain 64-bit sums.
        for (; k < averagedColumns; ++k) {
          std::uint64_t sum = 0;
          for (std::int32_t yy = y; yy < y + c; ++yy) {
            const std::uint8_t* p = pageRows[yy] + left + k * c;
            for (std::int32_t x = 0; x < c; ++x) sum += p[x];
          }
          out[k] = static_cast<std::uint8_t>(sum / area);
        }
      }
      k = averagedColumns;
    }
    // Blocks cut short by the box edge, and those right before it, keep
    // their top-left pixel.
    for (; k < outColumns; ++k) out[k] = first[k * c];
  }
}

// Factors 2 and 4: the fractions k / f are exact in float and in double,
// and every step of the interpolation is exact (products of 9-bit
// differences and 2-bit fractions, sums of multiples of 1/16 below 256), so
// v = N / f^2 exactly with L = f a + r (c - a) down each box column (r the
// row's remainder) and N = (f - k) L(x) + k L(x + 1) across; the output
// byte, v truncated, is N >> log2(f^2).
constexpr std::int32_t kDyadicColumns = 128;  // the driver's enlarged boxes have fewer than 30

template <std::int32_t f>
void UpscaleDyadic(const std::uint8_t* const* pageRows, std::int32_t left, std::int32_t top,
                   std::int32_t n, std::int32_t height, RowImage& target) {
  constexpr int kShift = f == 2 ? 2 : 4;  // log2(f^2)
  std::int32_t blend[kDyadicColumns];
  for (std::int32_t i = 0; i < height; ++i) {
    const std::int32_t rem = i % f;
    const std::uint8_t* a = pageRows[top + i / f] + left;
    std::uint8_t* out = target.rows[i];
    if (rem == 0) {
      // On a box row: the row below has weight 0 and is not read.
      for (std::int32_t x = 0; x < n; ++x) blend[x] = f * a[x];
    } else {
      const std::uint8_t* c = pageRows[top + i / f + 1] + left;
      for (std::int32_t x = 0; x < n; ++x) blend[x] = f * a[x] + rem * (c[x] - a[x]);
    }
    for (std::int32_t x = 0; x + 1 < n; ++x) {
      const std::int32_t l = blend[x], r = blend[x + 1];
      for (std::int32_t k = 0; k < f; ++k)
        out[x * f + k] = static_cast<std::uint8_t>(((f - k) * l + k * r) >> kShift);
    }
    out[(n - 1) * f] = static_cast<std::uint8_t>((f * blend[n - 1]) >> kShift);
  }
}

}  // namespace

void RescaleBox(const PageBox& box, RowImage& target, std::int32_t* scaledWidth,
                std::int32_t* scaledHeight, const PrepKernels& kernels) {
  std::int32_t outWidth = 0;
  std::int32_t outHeight = 0;
  if (BoxIsUsable(box)) {
    const std::int32_t m = std::max(box.width, box.height);
    std::int32_t factor = 0;
    std::int32_t divisor = 0;
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (m < 15) {
      factor = 4;
    } else if (m < 20) {
      factor = 3;
    } else if (m < 30) {
      factor = 2;
    } else {
      const std::int32_t c = m / 50;
      if (c > 1) {
        divisor = c;
      } else {
        factor = 1;
      }
    }
    if (factor != 0) {
      w = static_cast<std::int64_t>(box.width) * factor - (factor - 1);
      h = static_cast<std::int64_t>(box.height) * factor - (factor - 1);
    } else {
      w = (static_cast<std::int64_t>(box.width) + divisor - 1) / divisor;
      h = (static_cast<std::int64_t>(box.height) + divisor - 1) / divisor;
    }
    if (RegionFits(target, w, h)) {
      if (factor != 0) {
        UpscaleBox(box.pageRows, box.left, box.top, box.right - 1, box.bottom - 1, target, factor,
                   kernels);
      } else {
        DownscaleBox(box.pageRows, box.left, box.top, box.right - 1, box.bottom - 1, target,
                     divisor);
      }
      outWidth = static_cast<std::int32_t>(w);
      outHeight = static_cast<std::int32_t>(h);
    }
  }
  if (scaledWidth != nullptr) *scaledWidth = outWidth;
  if (scaledHeight != nullptr) *scaledHeight = outHeight;
}

void UpscaleBox(const std::uint8_t* const* pageRows, std::int32_t left, std::int32_t top,
                std::int32_t lastColumn, std::int32_t lastRow, RowImage& target,
                std::int32_t factor, const PrepKernels& kernels) {
  const std::int64_t columns = static_cast<std::int64_t>(lastColumn) - left + 1;
  const std::int64_t rows = static_cast<std::int64_t>(lastRow) - top + 1;
  if (pageRows == nullptr || left < 0 || top < 0 || columns < 1 || rows < 1) return;
  if (factor < 1 || factor > 4) return;
  const std::int64_t outColumns = (columns - 1) * factor + 1;
  const std::int64_t outRows = (rows - 1) * factor + 1;
  if (!RegionFits(target, outColumns, outRows)) return;
  // Everything below now fits the target's int32 size.
  const std::int32_t n = static_cast<std::int32_t>(columns);
  const std::int32_t f = factor;
  const std::int32_t height = static_cast<std::int32_t>(outRows);

  if (f == 1) {
    for (std::int32_t i = 0; i < height; ++i) {
      std::memcpy(target.rows[i], pageRows[top + i] + left, static_cast<std::size_t>(n));
    }
    return;
  }

  if ((f == 2 || f == 4) && n <= kDyadicColumns) {
    if (f == 2) {
      UpscaleDyadic<2>(pageRows, left, top, n, height, target);
    } else {
      UpscaleDyadic<4>(pageRows, left, top, n, height, target);
    }
    return;
  }

  if (f == 3 && kernels.upscaleRowThirds != nullptr && n <= kThirdsColumnLimit) {
    for (std::int32_t i = 0; i < height; ++i) {
      const std::int32_t rem = i % f;
      const double fy = static_cast<float>(static_cast<double>(rem) / static_cast<double>(f));
      kernels.upscaleRowThirds(pageRows[top + i / f] + left,
                               rem == 0 ? nullptr : pageRows[top + i / f + 1] + left, fy, n,
                               target.rows[i]);
    }
    return;
  }

  // Column fractions stay in double; the row fraction is rounded to single
  // precision, which for f = 3 puts it slightly above 1/3 and 2/3.
  double fx[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::int32_t k = 1; k < f; ++k) fx[k] = static_cast<double>(k) / static_cast<double>(f);

  for (std::int32_t i = 0; i < height; ++i) {
    const std::int32_t rem = i % f;
    const std::uint8_t* a = pageRows[top + i / f] + left;
    std::uint8_t* out = target.rows[i];
    if (rem == 0) {
      // On a box row: the row below has weight 0 and is not read.
      for (std::int32_t x = 0; x + 1 < n; ++x) {
        const double lv = a[x];
        const double rv = a[x + 1];
        std::uint8_t* o = out + x * f;
        o[0] = a[x];
        for (std::int32_t k = 1; k < f; ++k) o[k] = ToPixel(lv + fx[k] * (rv - lv));
      }
      out[(n - 1) * f] = a[n - 1];
    } else {
      const double fy = static_cast<float>(static_cast<double>(rem) / static_cast<double>(f));
      const std::uint8_t* c = pageRows[top + i / f + 1] + left;
      // The vertical blend of box column x+1 is R for column x and L for
      // column x+1, so each is formed once.
      double lv = (static_cast<double>(c[0]) - a[0]) * fy + a[0];
      for (std::int32_t x = 0; x + 1 < n; ++x) {
        const double rv = (static_cast<double>(c[x + 1]) - a[x + 1]) * fy + a[x + 1];
        std::uint8_t* o = out + x * f;
        o[0] = ToPixel(lv);
        for (std::int32_t k = 1; k < f; ++k) o[k] = ToPixel(lv + fx[k] * (rv - lv));
        lv = rv;
      }
      out[(n - 1) * f] = ToPixel(lv);
    }
  }
}

void DownscaleBox(const std::uint8_t* const* pageRows, std::int32_t left, std::int32_t top,
                  std::int32_t lastColumn, std::int32_t lastRow, RowImage& target,
                  std::int32_t divisor) {
  const std::int64_t columns = static_cast<std::int64_t>(lastColumn) - left + 1;
  const std::int64_t rows = static_cast<std::int64_t>(lastRow) - top + 1;
  if (pageRows == nullptr || left < 0 || top < 0 || columns < 1 || rows < 1) return;
  if (divisor < 1) return;
  const std::int64_t outColumns = (columns + divisor - 1) / divisor;
  const std::int64_t outRows = (rows + divisor - 1) / divisor;
  if (!RegionFits(target, outColumns, outRows)) return;
  ReduceBlocks(pageRows, left, top, lastColumn, lastRow, target, divisor,
               static_cast<std::int32_t>(outColumns), static_cast<std::int32_t>(outRows));
}

void InvertRegion(RowImage& image, std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1 || !RegionFits(image, width, height)) return;
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.rows[y];
    for (std::int32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(255 - row[x]);
  }
}

}  // namespace idchar
