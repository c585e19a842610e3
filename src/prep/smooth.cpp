// 3 by 3 neighbourhood filters over a zero-bordered copy of the character.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "prep/prep.h"
#include "prep/prep_kernels.h"

namespace idchar {

// Runs a 3 by 3 filter in two steps: a region of the image is copied into the padded buffer one
// row down and one column in, then a filter reads that copy and writes its results into the image.
// Because source and target are separate, no pixel is computed from one already filtered.
// SmoothFromPadded starts from a filled padded buffer instead and writes at the image's top left
// corner. Neither entry point writes the border, so it must be set before the call, as the filters
// read it as neighbours.
void SmoothIntoPadded(RowImage& image, RowImage& padded, std::int32_t x0, std::int32_t y0,
                      std::int32_t x1, std::int32_t y1, std::int32_t type,
                      const PrepKernels& kernels) {
  if (x0 < 0 || y0 < 0) return;
  // Widened to 64 bits because a very negative x1 would overflow a 32-bit subtraction.
  const std::int64_t width = static_cast<std::int64_t>(x1) - x0;
  const std::int64_t height = static_cast<std::int64_t>(y1) - y0;
  if (width < 1 || height < 1) return;
  // A region beyond the image, or a padded image too small for it and its
  // border, is left alone rather than read or written out of bounds.
  if (image.rows == nullptr || padded.rows == nullptr) return;
  // x0 and y0 are at least 0 and below x1 and y1 by now, so the upper ends are all that is left to
  // check.
  if (x1 > image.width || y1 > image.height) return;
  if (width + 2 > padded.width || height + 2 > padded.height) return;

  const std::int32_t w = static_cast<std::int32_t>(width);
  const std::int32_t h = static_cast<std::int32_t>(height);
  for (std::int32_t r = 0; r < h; ++r) {
    std::memcpy(padded.rows[r + 1] + 1, image.rows[y0 + r] + x0, static_cast<std::size_t>(w));
  }
  switch (type) {
    case kSmoothBinomial:
      // The filters take padded sizes and subtract the 2 themselves.
      FilterBinomial(image, padded, x0, y0, h + 2, w + 2);
      break;
    case kSmoothMean:
      FilterMean(image, padded, x0, y0, h + 2, w + 2);
      break;
    case kSmoothDirectionalMax:
      FilterDirectionalMax(image, padded, x0, y0, h + 2, w + 2, kernels);
      break;
    default:
      break;  // the copy only; the image keeps its values
  }
}

// The padded buffer is only read, so one copy can be filtered again with another type.
void SmoothFromPadded(RowImage& image, const RowImage& padded, std::int32_t width,
                      std::int32_t height, std::int32_t type, const PrepKernels& kernels) {
  if (width < 1 || height < 1 || image.rows == nullptr || padded.rows == nullptr) return;
  if (width > image.width || height > image.height) return;
  if (static_cast<std::int64_t>(width) + 2 > padded.width ||
      static_cast<std::int64_t>(height) + 2 > padded.height) {
    return;
  }
  const std::int32_t w = width;
  const std::int32_t h = height;
  switch (type) {
    // This filter writes every pixel of the area, so nothing has to be copied first.
    case kSmoothBinomial:
      FilterBinomial(image, padded, 0, 0, h + 2, w + 2);
      return;
    case kSmoothMean:
    case kSmoothDirectionalMax:
      // What the filter leaves: the last column, then the last row.
      for (std::int32_t r = 0; r + 1 < h; ++r) image.rows[r][w - 1] = padded.rows[r + 1][w];
      // Takes in the corner that the column loop stops short of; with a height of 1 it fills the
      // whole result.
      std::memcpy(image.rows[h - 1], padded.rows[h] + 1, static_cast<std::size_t>(w));
      if (type == kSmoothMean) {
        FilterMean(image, padded, 0, 0, h + 2, w + 2);
      } else {
        FilterDirectionalMax(image, padded, 0, 0, h + 2, w + 2, kernels);
      }
      return;
    default:
      // Unlike in SmoothIntoPadded, the image may not hold these pixels yet, so they are copied
      // back unfiltered.
      for (std::int32_t r = 0; r < h; ++r)
        std::memcpy(image.rows[r], padded.rows[r + 1] + 1, static_cast<std::size_t>(w));
      return;
  }
}

// Sizes are not checked here; the callers have done that.
void FilterBinomial(RowImage& image, const RowImage& padded, std::int32_t x0, std::int32_t y0,
                    std::int32_t paddedRows, std::int32_t paddedColumns) {
  const std::int32_t height = paddedRows - 2;
  const std::int32_t width = paddedColumns - 2;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::uint8_t* p0 = padded.rows[r];
    const std::uint8_t* p1 = padded.rows[r + 1];
    const std::uint8_t* p2 = padded.rows[r + 2];
    std::uint8_t* out = image.rows[y0 + r] + x0;
    for (std::int32_t c = 0; c < width; ++c) {
      // The weights add up to 16, so the largest sum, 16 * 255 = 4080, shifts down to 255 and fits
      // a byte. Beside a zero border the result darkens: in a flat area of 255 a corner keeps
      // weight 9, giving 2295 >> 4 = 143.
      const std::uint32_t sum = p0[c] + 2u * p0[c + 1] + p0[c + 2] + 2u * p1[c] + 4u * p1[c + 1] +
                                2u * p1[c + 2] + p2[c] + 2u * p2[c + 1] + p2[c + 2];
      out[c] = static_cast<std::uint8_t>(sum >> 4);
    }
  }
}

// Types 2 and 3 stop one row and one column short of the region's end: its
// last row and column keep their values.
void FilterMean(RowImage& image, const RowImage& padded, std::int32_t x0, std::int32_t y0,
                std::int32_t paddedRows, std::int32_t paddedColumns) {
  const std::int32_t height = paddedRows - 2;
  const std::int32_t width = paddedColumns - 2;
  for (std::int32_t r = 0; r + 1 < height; ++r) {
    const std::uint8_t* p0 = padded.rows[r];
    const std::uint8_t* p1 = padded.rows[r + 1];
    const std::uint8_t* p2 = padded.rows[r + 2];
    std::uint8_t* out = image.rows[y0 + r] + x0;
    for (std::int32_t c = 0; c + 1 < width; ++c) {
      // p1[c + 1] is the pixel being replaced, since the padded copy is offset by one. A corner of
      // a flat area of 90 with a zero border gives 360 / 9 = 40.
      const std::uint32_t sum = p0[c] + p0[c + 1] + p0[c + 2] + p1[c] + p1[c + 1] + p1[c + 2] +
                                p2[c] + p2[c + 1] + p2[c + 2];
      out[c] = static_cast<std::uint8_t>(sum / 9u);
    }
  }
}

void FilterDirectionalMax(RowImage& image, const RowImage& padded, std::int32_t x0, std::int32_t y0,
                          std::int32_t paddedRows, std::int32_t paddedColumns,
                          const PrepKernels& kernels) {
  const std::int32_t height = paddedRows - 2;
  const std::int32_t width = paddedColumns - 2;
  for (std::int32_t r = 0; r + 1 < height; ++r) {
    // The row pointers start one column left of the first output pixel. A region one column wide
    // passes a count of 0.
    kernels.directionalMaxRow(padded.rows[r], padded.rows[r + 1], padded.rows[r + 2], width - 1,
                              image.rows[y0 + r] + x0);
  }
}

}  // namespace idchar
