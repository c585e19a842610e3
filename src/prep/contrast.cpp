// Contrast check and linear stretch between the two 5% cut levels.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "prep/prep.h"

namespace idchar {
namespace {

constexpr float kTailFraction = 0.05f;

bool RegionInside(const RowImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                  std::int32_t y1) {
  return image.rows != nullptr && x0 >= 0 && y0 >= 0 && x1 <= image.width && y1 <= image.height;
}

// The histogram of the region, or of 255 minus its pixels when `invert` is
// set (the counts stored reversed).
void GrayHistogramOf(const RowImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                     std::int32_t y1, bool invert, std::int32_t histogram[256]) {
  // Four partial counts, so that runs of one level (the paper, the ink) do
  // not chain every increment on the one before.
  std::int32_t partial[4][256] = {};
  for (std::int32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = image.rows[y];
    std::int32_t x = x0;
    // Sixteen pixels a pass, so that the loop's own steps are few.
    for (; x + 16 <= x1; x += 16) {
      for (int k = 0; k < 16; ++k) ++partial[k % 4][row[x + k]];
    }
    for (; x + 4 <= x1; x += 4) {
      ++partial[0][row[x]];
      ++partial[1][row[x + 1]];
      ++partial[2][row[x + 2]];
      ++partial[3][row[x + 3]];
    }
    for (; x < x1; ++x) ++partial[0][row[x]];
  }
  if (invert) {
    for (int i = 0; i < 256; ++i)
      histogram[255 - i] = partial[0][i] + partial[1][i] + partial[2][i] + partial[3][i];
  } else {
    for (int i = 0; i < 256; ++i)
      histogram[i] = partial[0][i] + partial[1][i] + partial[2][i] + partial[3][i];
  }
}

// The stretch of the region's pixels, or of 255 minus them when `invert`
// is set (their histogram is the pixels' one reversed).
bool StretchRegion(RowImage& image, std::int32_t height, std::int32_t width, bool invert,
                   const PrepKernels& kernels) {
  // An empty region has no contrast; a region beyond the image is refused
  // rather than read.
  if (height < 1 || width < 1 || !RegionInside(image, 0, 0, width, height)) return false;
  std::int32_t histogram[256];
  GrayHistogramOf(image, 0, 0, width, height, invert, histogram);
  const std::int64_t pixels = static_cast<std::int64_t>(height) * width;
  if (pixels > INT32_MAX) return false;
  std::int32_t low = 0, high = 0;
  if (!FindStretchCuts(histogram, static_cast<std::int32_t>(pixels), kTailFraction, &low, &high))
    return false;
  if (kernels.stretchRows != nullptr && low < high && high <= 255) {
    StretchLine line = StretchLineOf(low, high);
    line.flip = invert ? 0xFF : 0;
    kernels.stretchRows(image.rows, height, width, line);
    return true;
  }
  std::int32_t table[256];
  FillStretchTable(low, high, table);
  if (invert) std::reverse(table, table + 256);
  ApplyGrayTable(image, 0, 0, width, height, table);
  return true;
}

}  // namespace

bool StretchContrast(RowImage& image, std::int32_t height, std::int32_t width,
                     const PrepKernels& kernels) {
  return StretchRegion(image, height, width, false, kernels);
}

bool InvertAndStretchContrast(RowImage& image, std::int32_t height, std::int32_t width,
                              const PrepKernels& kernels) {
  return StretchRegion(image, height, width, true, kernels);
}

void GrayHistogram(const RowImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                   std::int32_t y1, std::int32_t histogram[256]) {
  GrayHistogramOf(image, x0, y0, x1, y1, false, histogram);
}

bool FindStretchCuts(const std::int32_t histogram[256], std::int32_t pixelCount, float tailFraction,
                     std::int32_t* lowCut, std::int32_t* highCut) {
  // The integer times the single-precision fraction, exact in double, then
  // truncated: pixelCount / 20 for every count up to 10000.
  const std::int64_t tail = static_cast<std::int64_t>(static_cast<double>(pixelCount) *
                                                      static_cast<double>(tailFraction));

  // Low cut: first level with more than `tail` pixels at or below it (256
  // when there is none).
  std::int32_t low = 256;
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < 256; ++i) {
    sum += histogram[i];
    if (sum > tail) {
      low = i;
      break;
    }
  }

  // High cut: last level above the low cut with more than `tail` pixels at
  // or above it; the low level itself is not counted.
  std::int32_t high = 255;
  if (low < 255) {
    high = low;
    sum = 0;
    for (std::int32_t j = 255; j > low; --j) {
      sum += histogram[j];
      if (sum > tail) {
        high = j;
        break;
      }
    }
  }
  *lowCut = low;
  *highCut = high;
  return high != low;
}

void FillStretchTable(std::int32_t low, std::int32_t high, std::int32_t table[256]) {
  for (std::int32_t k = 0; k < 256; ++k) table[k] = k <= low ? 0 : 255;
  if (low < high) {
    // Rounded to single precision on purpose: for high - low = 45 it puts
    // low + 3 on 16, not 17.
    const float scale = static_cast<float>(255.0 / static_cast<double>(high - low));
    for (std::int32_t k = low; k < high; ++k) {
      double v = static_cast<double>(k - low) * static_cast<double>(scale);
      if (v > 255.0) v = 255.0;
      table[k] = static_cast<std::int32_t>(v);
    }
  }
}

bool FindStretchTable(const std::int32_t histogram[256], std::int32_t table[256],
                      std::int32_t pixelCount, float tailFraction) {
  std::int32_t low = 0, high = 0;
  const bool contrast = FindStretchCuts(histogram, pixelCount, tailFraction, &low, &high);
  FillStretchTable(low, high, table);
  return contrast;
}

StretchLine StretchLineOf(std::int32_t low, std::int32_t high) {
  // The scale (1 to 255) is f x 2^e with f in [0.5, 1): f x 2^24 is an
  // integer below 2^24, and (k - low) times it (below 2^32) is exact.
  const float scale = static_cast<float>(255.0 / static_cast<double>(high - low));
  int exponent = 0;
  const float fraction = std::frexp(scale, &exponent);
  StretchLine line;
  line.low = low;
  line.high = high;
  line.multiplier = static_cast<std::uint32_t>(static_cast<double>(fraction) * 0x1p24);
  line.shift = 24 - exponent;
  return line;
}

void ApplyGrayTable(RowImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                    std::int32_t y1, const std::int32_t table[256]) {
  // Low bytes of the entries, so the loop does a plain byte lookup.
  std::uint8_t lookup[256];
  for (int i = 0; i < 256; ++i) lookup[i] = static_cast<std::uint8_t>(table[i]);
  for (std::int32_t y = y0; y < y1; ++y) {
    std::uint8_t* row = image.rows[y];
    for (std::int32_t x = x0; x < x1; ++x) row[x] = lookup[row[x]];
  }
}

}  // namespace idchar
