// Instruction-set versions of the preparation's inner loops; each gives the
// bits of the plain version it replaces.
#pragma once

#include <cstdint>

#include "common/cpu.h"

namespace idchar {

// The contrast stretch between cut levels low < high (at most 255) as
// arithmetic: 0 up to low, 255 from high, and between them
// (k - low) x multiplier >> shift capped at 255, where multiplier x 2^-shift
// is the single-precision scale (so the product is the exact double product
// the table takes, and the shift its truncation).
// The sums over a region's pixels p(x, y), x and y counted from the
// region's first column and row: of p, of x p and of y p.
struct RegionMoments {
  std::uint64_t total = 0;
  std::uint64_t sumX = 0;
  std::uint64_t sumY = 0;
};

struct StretchLine {
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::uint32_t multiplier = 0;  // below 2^24
  std::int32_t shift = 0;        // 16 to 23
  std::uint8_t flip = 0;         // xor-ed into every pixel first: 0xFF stretches 255 - k
};

// The bilinear resampling on the 1/32 grid as two passes, for outputs whose
// eight-column groups each read within one 16-byte window of a source row:
// across, for each of `sourceCount` rows, A(i) = (32 - b) p(left) +
// b p(right) for the `count` outputs (a multiple of 16), the pixel pairs
// shuffled out of the group's window and multiplied by the byte weights
// (32 - b, b); then down, for each of `outRows` output rows,
// ((32 - a) A(upper) + a A(lower)) >> 10 with `upper` and `lower` indices
// into those rows. The same integers as ResampleRowOnGrid* (the products
// summed in another order), once per source row instead of per output row.
struct SeparableGrid {
  const std::uint8_t* const* sourceRows = nullptr;
  std::int32_t sourceCount = 0;
  const std::int32_t* windows = nullptr;  // first column of each group's window
  // Per output: the window offsets of left (low byte) and right (high byte)
  // and the weights 32 - b (low byte) and b (high byte).
  const std::uint16_t* pairs = nullptr;
  const std::uint16_t* weights = nullptr;
  std::int32_t count = 0;
  std::int16_t* across = nullptr;  // sourceCount rows of `count` values
  const std::int32_t* upper = nullptr;
  const std::int32_t* lower = nullptr;
  const std::int32_t* fractions = nullptr;  // a, 0 to 31
  std::int32_t outRows = 0;
  std::uint8_t* const* out = nullptr;
};

// The preparation's row kernels at one instruction-set level, filled
// scalar-first (a level replaces only what it has), chosen at load and
// passed down from the loaded state: no call asks the processor.
struct PrepKernels {
  Isa isa = Isa::kScalar;
  // ResampleRowOnGrid*: never null.
  void (*resampleRow)(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                      std::int32_t span, std::int16_t* blend, const std::int32_t* pairs,
                      const std::int16_t* weights, std::int32_t count, std::uint8_t* out) = nullptr;
  // ResampleRowOnGridAvx2; null where absent.
  void (*resampleRowShuffled)(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                              std::int32_t span, std::int16_t* blend, const std::int32_t* windows,
                              const std::uint8_t (*shuffles)[16], const std::int16_t* weights,
                              std::int32_t count, std::uint8_t* out) = nullptr;
  // ResampleSeparableAvx2 and ScaleOntoGridAvx2; null where absent.
  void (*resampleSeparable)(const SeparableGrid& grid) = nullptr;
  bool (*scaleOntoGrid)(const float* map, std::int32_t count, std::int32_t* scaled) = nullptr;
  // RowMoments*: never null.
  void (*rowMoments)(const std::uint8_t* row, std::int32_t count, std::uint32_t* total,
                     std::uint32_t* moment) = nullptr;
  // RegionMomentsAvx2 (rows of at most kMomentRowLimit pixels); null: row
  // by row through rowMoments.
  void (*regionMoments)(const std::uint8_t* const* rows, std::int32_t x0, std::int32_t count,
                        std::int32_t rowCount, RegionMoments* moments) = nullptr;
  // DirectionalMaxRow*: never null.
  void (*directionalMaxRow)(const std::uint8_t* above, const std::uint8_t* at,
                            const std::uint8_t* below, std::int32_t count,
                            std::uint8_t* out) = nullptr;
  // UpscaleRowThirdsAvx2 (rows of at most kThirdsColumnLimit box columns);
  // null: the plain loop.
  void (*upscaleRowThirds)(const std::uint8_t* upper, const std::uint8_t* lower, double fy,
                           std::int32_t n, std::uint8_t* out) = nullptr;
  // StretchRowsAvx2; null: the stretch by its byte table.
  void (*stretchRows)(std::uint8_t* const* rows, std::int32_t rowCount, std::int32_t count,
                      const StretchLine& line) = nullptr;
};

const PrepKernels& PrepKernelsFor(Isa isa);

// One output row of the bilinear resampling on the 1/32 grid: column
// blends V = 32 top + a (bottom - top) over `span` source columns into
// `blend` (span + 1 entries, the last set to 0), then for each of `count`
// outputs ((32 - b) V(left) + b V(left + 1)) >> 10, with `pairs` the
// offsets left and `weights` the pairs (32 - b, b) as 16-bit values.
void ResampleRowOnGridScalar(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                             std::int32_t span, std::int16_t* blend, const std::int32_t* pairs,
                             const std::int16_t* weights, std::int32_t count, std::uint8_t* out);
void ResampleRowOnGridSse2(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                           std::int32_t span, std::int16_t* blend, const std::int32_t* pairs,
                           const std::int16_t* weights, std::int32_t count, std::uint8_t* out);
// The same with the pairs of each four outputs picked by one byte shuffle
// from an 8-entry window of the blends: windows[g] is the first entry of
// group g's window and shuffles[g] its 16 shuffle bytes (see
// PrepareGridShuffles). `blend` needs span + 9 entries.
void ResampleRowOnGridAvx2(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                           std::int32_t span, std::int16_t* blend, const std::int32_t* windows,
                           const std::uint8_t (*shuffles)[16], const std::int16_t* weights,
                           std::int32_t count, std::uint8_t* out);
void ResampleSeparableAvx2(const SeparableGrid& grid);
// The map's coordinates times 32, each held to 0..kGridTop (a NaN to 0) and
// truncated into `scaled`; true when holding and truncating left every one
// as it was (all on the 1/32 grid). `count` a multiple of 8.
constexpr float kGridTop = 32.0f * 4096.0f - 1.0f;
bool ScaleOntoGridAvx2(const float* map, std::int32_t count, std::int32_t* scaled);
// Windows and shuffles of the groups of four outputs (count a multiple of
// 4) from their pair offsets; false when some group's pairs span more than
// eight entries.
bool PrepareGridShuffles(const std::int32_t* pairs, std::int32_t count, std::int32_t* windows,
                         std::uint8_t (*shuffles)[16]);

// The directional maximum of one row: for columns c of 0..count-1,
// max(W + 2C + E, N + 2C + S, NW + 2C + SE, NE + 2C + SW) >> 2 from the
// padded rows above, at and below (each read from column c to c + 2).
void DirectionalMaxRowScalar(const std::uint8_t* above, const std::uint8_t* at,
                             const std::uint8_t* below, std::int32_t count, std::uint8_t* out);
void DirectionalMaxRowSse2(const std::uint8_t* above, const std::uint8_t* at,
                           const std::uint8_t* below, std::int32_t count, std::uint8_t* out);
void DirectionalMaxRowAvx2(const std::uint8_t* above, const std::uint8_t* at,
                           const std::uint8_t* below, std::int32_t count, std::uint8_t* out);

// The sums of one row's pixels and of x times pixel x (x = 0..count-1), for
// rows of at most kMomentRowLimit pixels, where both are exact in 32 bits.
constexpr std::int32_t kMomentRowLimit = 4096;
void RowMomentsScalar(const std::uint8_t* row, std::int32_t count, std::uint32_t* total,
                      std::uint32_t* moment);
void RowMomentsAvx2(const std::uint8_t* row, std::int32_t count, std::uint32_t* total,
                    std::uint32_t* moment);

// The moments of `rowCount` rows from rows[0], each `count` pixels (at most
// kMomentRowLimit) from column x0; exact integers.
void RegionMomentsAvx2(const std::uint8_t* const* rows, std::int32_t x0, std::int32_t count,
                       std::int32_t rowCount, RegionMoments* moments);

// One output row of the enlargement by 3 from n box columns (3 (n - 1) + 1
// outputs): the vertical blend V = (lower - upper) fy + upper in double (V =
// upper where lower is null), then V(x) + (k / 3) (V(x + 1) - V(x)) for k =
// 0, 1, 2 with k / 3 in double, each limited to 0..255 and truncated.
constexpr std::int32_t kThirdsColumnLimit = 64;
void UpscaleRowThirdsAvx2(const std::uint8_t* upper, const std::uint8_t* lower, double fy,
                          std::int32_t n, std::uint8_t* out);

// The first `count` pixels of each of `rowCount` rows stretched in place
// by the line.
void StretchRowsAvx2(std::uint8_t* const* rows, std::int32_t rowCount, std::int32_t count,
                     const StretchLine& line);

}  // namespace idchar
