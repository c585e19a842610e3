// Instruction-set versions of the spectral layer's hot stages.
#pragma once

#include <cstdint>

#include "features/spectral.h"

namespace idchar {

// The row stage of the inverse transform for all 64 rows: from the column
// transforms cr/ci[v * 64 + y] of the occupied half-plane columns, the
// values / 4096 rounded to float (the lower end of each value's margin).
// Positions y * 64 + x whose margin straddles a rounding boundary go to
// `flagged` (up to 4096); returns their number.
int InverseRowsAvx2(const SpectralPlan& plan, const double* cr, const double* ci, const bool* occupied,
                    double margin, float* image, std::uint16_t* flagged);

// The column stage of the inverse for the four columns first..first+3 whose
// bits are set in laneMask: 64-point inverse transforms along u of the
// spectrum's columns into cr/ci[v * 64 + y]; columnNorm[l] receives the L1
// norm of column first + l (0 for lanes not set).
void InverseColumnsAvx2(const SpectralPlan& plan, const IntSpectrum& spectrum, int first, int laneMask,
                        double* cr, double* ci, double* columnNorm);

// Row stride of the forward work layout hr/hi[y * kForwardStride + v].
constexpr int kForwardStride = 36;

// Forward row stage of an 8-bit image: rows 2r and 2r + 1 packed as one
// complex row, transformed, separated; columns v < columnLimit kept.
void ForwardRowsAvx2(const SpectralPlan& plan, const std::uint8_t* pixels, int columnLimit, double* hr,
                     double* hi);
// Forward column stage for columns first..first+3 (those below columnLimit
// kept): the rounded parts into the spectrum and the mirror columns. The
// positions u * 64 + v whose rounding the margin leaves open go to
// `flagged` for the exact path; returns their number.
int ForwardColumnsAvx2(const SpectralPlan& plan, const double* hr, const double* hi, int first,
                       int columnLimit, double margin, IntSpectrum& spectrum, std::uint16_t* flagged);

}  // namespace idchar
