// Character image preparation: from the caller's page and box to the smoothed
// 64 by 64 character image. Each stage works on the images it is given.
#pragma once

#include <cstdint>

#include "common/row_image.h"
#include "prep/prep_kernels.h"

namespace idchar {

// The caller's page and character box as the host passed them. `width` and
// `height` choose the scale; the four bounds (right and bottom exclusive)
// address the pixels.
struct PageBox {
  const std::uint8_t* const* pageRows = nullptr;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// True when the box can be processed safely: page rows present, top and left
// not negative, width and height at least 1 and equal to the bounds'
// differences (computed without overflow). Whether the page really holds
// those rows and columns cannot be checked; that stays the caller's duty.
bool BoxIsUsable(const PageBox& box);

// ---- Crop and rescale -----------------------------------------------------

// Cuts the box out of the page into the top-left corner of `target`
// (100 by 100), enlarged, copied or reduced by the larger of width and
// height, and reports the rescaled size (at most 99 by 99).
void RescaleBox(const PageBox& box, RowImage& target, std::int32_t* scaledWidth,
                std::int32_t* scaledHeight,
                const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
// Bilinear enlargement by `factor` 1 to 4 of the inclusive box; writes
// (n-1)*f+1 columns and (r-1)*f+1 rows. Reads nothing outside the box.
void UpscaleBox(const std::uint8_t* const* pageRows, std::int32_t left, std::int32_t top,
                std::int32_t lastColumn, std::int32_t lastRow, RowImage& target,
                std::int32_t factor, const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
// Block reduction by `divisor` (2 or more); writes ceil(n/c) by ceil(r/c).
void DownscaleBox(const std::uint8_t* const* pageRows, std::int32_t left, std::int32_t top,
                  std::int32_t lastColumn, std::int32_t lastRow, RowImage& target,
                  std::int32_t divisor);

// Every pixel of rows 0..height-1, columns 0..width-1 becomes 255 - v.
void InvertRegion(RowImage& image, std::int32_t width, std::int32_t height);

// ---- Contrast check and stretch ---------------------------------------------

// False (image untouched) when the region of rows 0..height-1 and columns
// 0..width-1 has no contrast; otherwise stretches it in place (by the
// kernels' row stretch where they have one: the same bytes as the table).
bool StretchContrast(RowImage& image, std::int32_t height, std::int32_t width,
                     const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
// InvertRegion, then StretchContrast, in one pass over the pixels where the
// kernels stretch by arithmetic; false (the region then left as it was, not
// inverted) where there is no contrast.
bool InvertAndStretchContrast(RowImage& image, std::int32_t height, std::int32_t width,
                              const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
void GrayHistogram(const RowImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                   std::int32_t y1, std::int32_t histogram[256]);
bool FindStretchTable(const std::int32_t histogram[256], std::int32_t table[256],
                      std::int32_t pixelCount, float tailFraction);
// The table's cut levels (FindStretchTable's result, the table left out).
bool FindStretchCuts(const std::int32_t histogram[256], std::int32_t pixelCount, float tailFraction,
                     std::int32_t* low, std::int32_t* high);
// The table of cuts low < high (at most 255), as FindStretchTable fills it.
void FillStretchTable(std::int32_t low, std::int32_t high, std::int32_t table[256]);
// The same stretch as arithmetic (see StretchLine).
StretchLine StretchLineOf(std::int32_t low, std::int32_t high);
void ApplyGrayTable(RowImage& image, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                    std::int32_t y1, const std::int32_t table[256]);

// ---- Centroid normalisation -----------------------------------------------

struct NormaliserState {
  std::int32_t outputSize = 0;   // side of the target; 0 when not initialised
  std::int32_t workingSize = 0;  // outputSize, doubled below 45
  float* rowMap = nullptr;       // workingSize source row coordinates
  float* columnMap = nullptr;    // workingSize source column coordinates
  RowImage work;                 // held only when workingSize != outputSize
};

struct Centroid {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

bool InitNormaliser(NormaliserState& state, std::int32_t outputSize);
void ReleaseNormaliser(NormaliserState& state);  // idempotent
// Maps the region (x0, y0)-(x1, y1) of `source` onto `target` (outputSize
// square, one block) with its intensity centroid on (size/2, size/2).
// `kernels`: the loaded state's (the plain ones when left out).
bool NormaliseByCentroid(NormaliserState& state, const RowImage* source, std::int32_t x0,
                         std::int32_t y0, std::int32_t x1, std::int32_t y1, RowImage* target,
                         const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
Centroid IntensityCentroid(const RowImage& source, std::int32_t x0, std::int32_t x1,
                           std::int32_t y0, std::int32_t y1,
                           const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
void BuildCoordinateMaps(const RowImage& source, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                         std::int32_t y1, std::int32_t workingSize, float* rowMap, float* columnMap,
                         const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
void ResampleBilinear(const RowImage& source, RowImage& target, std::int32_t size,
                      const float* rowMap, const float* columnMap,
                      const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
void ReduceMax2x2(const RowImage& work, RowImage& target);

// ---- Smoothing --------------------------------------------------------------

enum SmoothType : std::int32_t { kSmoothBinomial = 1, kSmoothMean = 2, kSmoothDirectionalMax = 3 };

// Copies the region into `padded` (offset by one; its border must be zero)
// and writes the 3 by 3 filter of `type` back into `image`.
void SmoothIntoPadded(RowImage& image, RowImage& padded, std::int32_t x0, std::int32_t y0,
                      std::int32_t x1, std::int32_t y1, std::int32_t type,
                      const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
// The same filter for an image that was written straight into the interior
// of `padded` (columns and rows 1..width, 1..height; its border must be
// zero): `image` gets the bytes SmoothIntoPadded gives for the region at
// (0, 0), without the copy into `padded` (the last row and column, which
// types 2 and 3 leave, are taken from the interior).
void SmoothFromPadded(RowImage& image, const RowImage& padded, std::int32_t width,
                      std::int32_t height, std::int32_t type,
                      const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));
void FilterBinomial(RowImage& image, const RowImage& padded, std::int32_t x0, std::int32_t y0,
                    std::int32_t paddedRows, std::int32_t paddedColumns);
void FilterMean(RowImage& image, const RowImage& padded, std::int32_t x0, std::int32_t y0,
                std::int32_t paddedRows, std::int32_t paddedColumns);
void FilterDirectionalMax(RowImage& image, const RowImage& padded, std::int32_t x0, std::int32_t y0,
                          std::int32_t paddedRows, std::int32_t paddedColumns,
                          const PrepKernels& kernels = PrepKernelsFor(Isa::kScalar));

}  // namespace idchar
