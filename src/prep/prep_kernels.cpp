// The plain row kernels of the preparation and the choice of kernels per
// instruction-set level.
#include "prep/prep_kernels.h"

#include <algorithm>

namespace idchar {

// Plain C++ loops serve as the baseline for resampling, directional smoothing and moment sums, and
// a table per instruction-set level decides which version callers reach. Each table starts from
// these loops and is then overwritten by faster versions the build has. Callers fetch a table by
// level and call through its pointers, so a loop and its replacements must agree bit for bit.
void ResampleRowOnGridScalar(const std::uint8_t* top, const std::uint8_t* bottom, std::int32_t a,
                             std::int32_t span, std::int16_t* blend, const std::int32_t* pairs,
                             const std::int16_t* weights, std::int32_t count, std::uint8_t* out) {
  for (std::int32_t x = 0; x < span; ++x) {
    blend[x] = static_cast<std::int16_t>(32 * top[x] + a * (bottom[x] - top[x]));
  }
  blend[span] = 0;  // read with weight 0 past the last column
  for (std::int32_t i = 0; i < count; ++i) {
    // At most 255 x 1024, never negative: the shift is the truncation.
    const std::int32_t left = pairs[i];
    // The two weight pairs each sum to 32, so the shift by 10 divides by 32 x 32. With top 100,
    // bottom 200 and a = 8 a blend is 4000; two such blends at b = 16 give 128000 >> 10 = 125.
    out[i] = static_cast<std::uint8_t>(
        (weights[2 * i] * blend[left] + weights[2 * i + 1] * blend[left + 1]) >> 10);
  }
}

void DirectionalMaxRowScalar(const std::uint8_t* above, const std::uint8_t* at,
                             const std::uint8_t* below, std::int32_t count, std::uint8_t* out) {
  for (std::int32_t c = 0; c < count; ++c) {
    // Signed 16-bit sums (at most 4 * 255), as the wide versions hold them.
    const std::int16_t centre = static_cast<std::int16_t>(2 * at[c + 1]);
    const std::int16_t across = static_cast<std::int16_t>(at[c] + centre + at[c + 2]);
    const std::int16_t down = static_cast<std::int16_t>(above[c + 1] + centre + below[c + 1]);
    const std::int16_t falling = static_cast<std::int16_t>(above[c] + centre + below[c + 2]);
    const std::int16_t rising = static_cast<std::int16_t>(above[c + 2] + centre + below[c]);
    const std::int16_t largest = std::max(std::max(across, down), std::max(falling, rising));
    // The weights 1, 2, 1 add up to 4. A one-pixel vertical stroke of 200 on zero keeps its 200
    // through the down sum, while across alone would give 100.
    out[c] = static_cast<std::uint8_t>(largest >> 2);
  }
}

void RowMomentsScalar(const std::uint8_t* row, std::int32_t count, std::uint32_t* total,
                      std::uint32_t* moment) {
  std::uint32_t t = 0;
  std::uint32_t m = 0;
  for (std::int32_t x = 0; x < count; ++x) {
    t += row[x];
    // At 4096 pixels of 255 this reaches 255 x 8386560 = 2138572800, which still fits 32 bits.
    m += static_cast<std::uint32_t>(x) * row[x];
  }
  *total = t;
  *moment = m;
}

namespace {

PrepKernels FillPrepKernels(Isa isa) {
  PrepKernels k;
  k.resampleRow = ResampleRowOnGridScalar;
  k.directionalMaxRow = DirectionalMaxRowScalar;
  k.rowMoments = RowMomentsScalar;
#if IDCHAR_X86_LEVELS
  if (static_cast<int>(isa) >= static_cast<int>(Isa::kSse2)) {
    k.isa = Isa::kSse2;
    k.resampleRow = ResampleRowOnGridSse2;
    k.directionalMaxRow = DirectionalMaxRowSse2;
  }
  // Runs after the SSE2 block, so resampleRow stays the SSE2 version here.
  if (static_cast<int>(isa) >= static_cast<int>(Isa::kAvx2)) {
    k.isa = Isa::kAvx2;
    k.resampleRowShuffled = ResampleRowOnGridAvx2;
    k.resampleSeparable = ResampleSeparableAvx2;
    k.scaleOntoGrid = ScaleOntoGridAvx2;
    k.directionalMaxRow = DirectionalMaxRowAvx2;
    k.rowMoments = RowMomentsAvx2;
    k.regionMoments = RegionMomentsAvx2;
    k.stretchRows = StretchRowsAvx2;
    k.upscaleRowThirds = UpscaleRowThirdsAvx2;
  }
#else
  (void)isa;
#endif
  return k;
}

}  // namespace

const PrepKernels& PrepKernelsFor(Isa isa) {
  static const PrepKernels kLevels[3] = {FillPrepKernels(Isa::kScalar), FillPrepKernels(Isa::kSse2),
                                         FillPrepKernels(Isa::kAvx2)};
  // The level's numeric value is the index, so the array order must follow the enum.
  return kLevels[static_cast<int>(isa)];
}

}  // namespace idchar
