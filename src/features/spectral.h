// Our spectral layer for 64 by 64 images: the forward two-dimensional DFT
// into rounded integer spectra, their exact product, and the inverse DFT
// scaled by 1/4096 into floats.
//
// Results are defined by the exact transforms: every forward part is the
// exact DFT value rounded to the nearest integer (halves to even) and
// saturated to int32; every inverse value is the exact inverse DFT of the
// integer spectrum divided by 4096, rounded to the nearest float. The fast
// transforms run in double and hand the few values that lie too close to a
// rounding boundary to an exact evaluation, so any correct route to the
// numbers (scalar, SIMD, pruned) gives the same bits.
#pragma once

#include <cstdint>

namespace idchar {

constexpr int kSpectrumSide = 64;
constexpr int kSpectrumArea = kSpectrumSide * kSpectrumSide;
constexpr int kHalfColumns = kSpectrumSide / 2 + 1;  // columns 0 to 32
// Doubles of work space the transforms need: the line transforms and the
// coefficient list of the exact evaluation.
constexpr int kSpectralWorkDoubles = 5 * kHalfColumns * kSpectrumSide;

// Twiddles and digit-reversal orders, built once by the owner of the plan.
// The full transforms below are plain code only: the engine filters through
// the band path (band_filter.h), and these stay as its reference and as the
// fallback for kernels the band path does not serve.
struct SpectralPlan {
  double cosine[kSpectrumSide];        // cos(2 pi k / 64)
  double sine[kSpectrumSide];          // sin(2 pi k / 64)
  double negativeSine[kSpectrumSide];  // -sine[k]: the forward's twiddles
  std::uint8_t order64[64];            // input order of the 64-point transform
  std::uint8_t slot64[64];             // its inverse: where input p goes
  std::uint8_t order32[32];            // input order of the 32-point transform
};

void BuildSpectralPlan(SpectralPlan& plan);

// A full 64 by 64 integer spectrum: element u * 64 + v is frequency row u
// (along image rows y) and column v (along image columns x). The forward
// sign is exp(-2 pi i (u y + v x) / 64).
struct IntSpectrum {
  std::int32_t* re = nullptr;
  std::int32_t* im = nullptr;
};

// Forward transforms of a 64 by 64 image (row order). Only the columns
// v < columnLimit of the half plane (v <= 32) and their mirror columns are
// written; 33 gives the whole spectrum.
void ForwardSpectrum(const SpectralPlan& plan, const std::uint8_t* pixels, IntSpectrum& spectrum,
                     double* work, int columnLimit = kHalfColumns);
void ForwardSpectrum(const SpectralPlan& plan, const float* pixels, IntSpectrum& spectrum,
                     double* work, int columnLimit = kHalfColumns);

// product = first x second element by element, in int64, saturated.
void MultiplySpectra(const IntSpectrum& first, const IntSpectrum& second, IntSpectrum& product);
// The same at the listed element indices only (u * 64 + v).
void MultiplySpectra(const IntSpectrum& first, const IntSpectrum& second,
                     const std::uint16_t* indices, int indexCount, IntSpectrum& product);
// The same on the listed half-plane columns only (all 64 rows of each).
void MultiplySpectra(const IntSpectrum& first, const IntSpectrum& second,
                     const std::uint8_t* columns, int columnCount, IntSpectrum& product);

// Inverse transform of a Hermitian spectrum (as every spectrum of a real
// image and every product of two is) divided by 4096, into 4096 floats in
// row order. Reads only the half-plane columns listed in `columns` (0 to 32,
// ascending); all other half-plane columns are taken to be zero.
void InverseSpectrum(const SpectralPlan& plan, const IntSpectrum& spectrum,
                     const std::uint8_t* columns, int columnCount, float* image, double* work);
// The same over every column.
void InverseSpectrum(const SpectralPlan& plan, const IntSpectrum& spectrum, float* image,
                     double* work);

// Circular shift of a 64 by 64 block by 32 rows and 32 columns, in place.
void SwapQuadrants(float* block);

// Exact evaluations, for the few values a fast transform leaves too close to
// a rounding boundary.

// Spectrum element (u, v) of an 8-bit image (row order), each part rounded
// to the nearest integer, halves to even.
void ExactByteCoefficient(const std::uint8_t* pixels, int u, int v, std::int32_t* re,
                          std::int32_t* im);

// One coefficient of a Hermitian spectrum's half plane, already weighted (2
// for columns 1 to 31, which stand for their mirrors too, 1 for columns 0
// and 32); parts are integers below 2^40 in magnitude.
struct InverseTerm {
  std::int32_t u;
  std::int32_t v;
  std::int64_t re;
  std::int64_t im;
};
// The inverse transform of those terms at pixel (y, x), divided by 4096 and
// rounded to the nearest float; an exact 0 gives +0.
float ExactInverseValue(const InverseTerm* terms, int termCount, int y, int x);

}  // namespace idchar
