// Band-limited filtering of one character by the bank's kernels. Each
// rounded kernel spectrum keeps only a few hundred coefficients in a narrow
// band: along one axis it reaches at most 15 steps from zero, along the
// other it spreads further. So the character's spectrum is computed only in
// the half-plane columns some kernel reads, and each inverse runs a 64-point
// transform along the long axis for the few lines of the short axis that
// carry coefficients, followed by a direct evaluation of those lines at every
// pixel (two lines of cosines and sines per line, folded four ways by the
// symmetries of the twiddles).
//
// The results are those of the spectral layer: every spectrum part is the
// exact DFT value rounded to an integer and every response the exact inverse
// rounded to float, so these are the same bits as the full transforms give.
// The double arithmetic here carries a proven error bound; the few values
// whose margin straddles a rounding boundary are evaluated exactly.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "features/spectral.h"

namespace idchar {

constexpr int kBandLines = 16;  // lines, and half-plane columns of the forward, at most
constexpr int kBandKernels = 4;
constexpr int kWidePositions = 17;  // positions 0 to 16 of the folded evaluation
// Flags of one inverse: 64 per row plus the doubly computed columns.
constexpr int kBandFlagCapacity = 2 * kSpectrumArea;

struct BandKernel {
  // Lines along v for u = 0..lines-1 (row-first), or along u for
  // v = 0..lines-1; the shorter of the kernel's two reaches decides.
  bool rowFirst = false;
  std::int32_t lines = 0;
  // Positions along a line (0 to 63) where some line has a coefficient.
  std::int32_t bandCount = 0;
  std::uint8_t band[kSpectrumSide] = {};
  // The transform slots (SpectralPlan::slot64) of the other positions.
  std::int32_t outsideCount = 0;
  std::uint8_t outsideSlot[kSpectrumSide] = {};
  // The kernel at [position * kBandLines + line], scaled by 2^-12 (the
  // inverse's division by 4096, exact on these integers).
  double* spectrum = nullptr;
  // Its half-plane coefficients (u, v, weight x value), for exact values.
  std::int32_t termCount = 0;
  std::uint8_t* termU = nullptr;
  std::uint8_t* termV = nullptr;
  std::int32_t* termWeight = nullptr;
};

struct BandWork;

// The band path's two stages at one instruction-set level (see the
// *Scalar/*Sse2/*Avx2 versions below).
struct BandStages {
  int (*forward)(const struct BandPlan& plan, const SpectralPlan& spectral,
                 const std::uint8_t* pixels, double margin, const BandWork& work);
  int (*inverse)(const struct BandPlan& plan, const SpectralPlan& spectral, int index,
                 const BandWork& work, float* block);
  // The sum of the character's 4096 pixels (the forward's L1 norm).
  std::int32_t (*pixelSum)(const std::uint8_t* pixels);
};
// The fastest stages up to `isa`, filled scalar-first: a level this build
// lacks keeps the one below.
const BandStages& BandStagesFor(Isa isa);

struct BandPlan {
  // Chosen when the plan is built (DetectIsa() then), never per call.
  const BandStages* stages = nullptr;
  // Margins, as factors of the L1 norm of the image (forward) and of the
  // product spectrum (inverse): several times the proven error bounds (see
  // band_filter_stages.h). Tests widen them to send values to the exact
  // evaluations.
  double forwardMargin = 0x1p-44;
  double inverseMargin = 0x1p-46;
  std::int32_t kernelCount = 0;
  // The forward computes half-plane columns 0 .. 4 x forwardGroups - 1 ...
  std::int32_t forwardGroups = 0;
  // ... and needs exact parts only where a kernel reads them: bit l of
  // neededLanes[u][g] for column 4 g + l of row u.
  std::uint8_t neededLanes[kSpectrumSide][kBandLines / 4] = {};
  // The rows u of the spectrum where some kernel has a coefficient; the
  // others are never rounded nor stored (read, if at all, only times a zero
  // coefficient). When all of them lie within 16 of zero, the column
  // transforms compute outputs 0 to 15 and 48 to 63 only.
  std::int32_t forwardRowCount = 0;
  std::uint8_t forwardRows[kSpectrumSide] = {};
  bool forwardOuter = false;
  // The row-first kernels read their lines from a transposed copy of the
  // spectrum: lines 0 .. rowLines - 1 at these positions along v.
  std::int32_t rowLines = 0;
  std::int32_t rowBandCount = 0;
  std::uint8_t rowBand[kSpectrumSide] = {};
  // 2 cos and 2 sin (2 pi line position / 64) of the direct evaluation
  // ([line * 64 + position]), from the transforms' own twiddles.
  double* lineCosine = nullptr;
  double* lineSine = nullptr;
  // The same for positions 0 to 16, each four times
  // ([(line * 17 + position) * 4 + lane]): the evaluation down columns
  // multiplies by them straight from memory.
  double* wideCosine = nullptr;
  double* wideSine = nullptr;
  BandKernel kernels[kBandKernels];
  // A column-first and a row-first kernel whose last pass would each carry
  // one line share that pass: lane 0 the row-first kernel's last line (at
  // lane jointLane of the transposed copy, its own place), lane 1 the
  // column-first one's last column, copied to lane jointLane + 1 of the
  // transposed copy. -1 when no pair qualifies.
  std::int32_t jointColumn = -1;
  std::int32_t jointRow = -1;
  std::int32_t jointLane = 0;
  // Its band and spectrum ([position * kBandLines + lane] at the two lanes).
  BandKernel joint;
  void* storage = nullptr;  // owns every array above
};

// Per-call scratch; layouts are [row * kBandLines + column] unless noted.
struct BandWork {
  double* rowsRe = nullptr;  // forward row transforms, [slot64[y]][v]
  double* rowsIm = nullptr;
  double* spectrumRe = nullptr;  // rounded character spectrum, [u][v]
  double* spectrumIm = nullptr;
  double* transposedRe = nullptr;  // the same for the row-first kernels, [v][u]
  double* transposedIm = nullptr;
  double* linesRe = nullptr;  // inverse lines: [y][v] column-first, [u * 64 + x] row-first
  double* linesIm = nullptr;
  std::uint16_t* flagged = nullptr;  // kBandFlagCapacity positions
  std::uint64_t* done = nullptr;     // 4096 bits, all 0 between uses
  InverseTerm* terms = nullptr;      // kHalfColumns x 64
  // The shared pass's lines, [y * 4 + lane], and their lanes' L1 norms.
  double* jointRe = nullptr;
  double* jointIm = nullptr;
  double* jointNorm = nullptr;
  void* storage = nullptr;
};

// Whether the band path serves these kernel spectra: real coefficients small
// enough that products stay exact, none on the Nyquist row or column, and a
// short reach of at most 15 on one axis and on v for all.
bool BandPathFits(const IntSpectrum* kernels, int count);
// Builds the plan (after BandPathFits) with the stages of DetectIsa(); false
// only when memory runs out.
bool BuildBandPlan(const IntSpectrum* kernels, int count, const SpectralPlan& spectral,
                   BandPlan& plan);
void ReleaseBandPlan(BandPlan& plan);
bool AllocateBandWork(BandWork& work);
void ReleaseBandWork(BandWork& work);

// The four responses of the character (4096 bytes, row order) into
// `response`, each shifted by 32 rows and columns, with the plan's stages.
void FilterBand(const BandPlan& plan, const SpectralPlan& spectral, const std::uint8_t* pixels,
                float* response, const BandWork& work);

// The instruction-set versions of the two transform stages.
// Forward: rounded parts into work.spectrumRe/Im; positions u * 16 + v
// whose rounding the margin leaves open go to work.flagged (returns their
// number).
int ForwardBandScalar(const BandPlan& plan, const SpectralPlan& spectral,
                      const std::uint8_t* pixels, double margin, const BandWork& work);
int ForwardBandSse2(const BandPlan& plan, const SpectralPlan& spectral, const std::uint8_t* pixels,
                    double margin, const BandWork& work);
int ForwardBandAvx2(const BandPlan& plan, const SpectralPlan& spectral, const std::uint8_t* pixels,
                    double margin, const BandWork& work);
// Inverse of kernel `index` into its 64 by 64 block at the shifted
// positions; positions left open go to work.flagged (returns their number).
int InverseBandScalar(const BandPlan& plan, const SpectralPlan& spectral, int index,
                      const BandWork& work, float* block);
int InverseBandSse2(const BandPlan& plan, const SpectralPlan& spectral, int index,
                    const BandWork& work, float* block);
int InverseBandAvx2(const BandPlan& plan, const SpectralPlan& spectral, int index,
                    const BandWork& work, float* block);
std::int32_t PixelSumScalar(const std::uint8_t* pixels);
std::int32_t PixelSumSse2(const std::uint8_t* pixels);
std::int32_t PixelSumAvx2(const std::uint8_t* pixels);

}  // namespace idchar
