// Block pooling of the quantised responses into the 512 feature bytes.
#include <cstring>

#include "features/gabor_bank.h"

namespace idchar {
namespace {

constexpr float kPoolingWeights[4][4] = {
    {0.0122f, 0.042f, 0.042f, 0.0122f},
    {0.042f, 0.1443f, 0.1443f, 0.042f},
    {0.042f, 0.1443f, 0.1443f, 0.042f},
    {0.0122f, 0.042f, 0.042f, 0.0122f},
};

}  // namespace

void PoolWindow(const float* source, float* destination, std::int32_t side, std::int32_t block) {
  for (std::int32_t p = 0; p < block; ++p) {
    for (std::int32_t q = 0; q < block; ++q) {
      float cell = destination[p * block + q];
      for (int a = 0; a < 4; ++a) {
        const std::int32_t i = 2 * p - 1 + a;
        if (i < 0 || i >= side) continue;
        for (int b = 0; b < 4; ++b) {
          const std::int32_t j = 2 * q - 1 + b;
          if (j < 0 || j >= side) continue;
          const double term = 4.0 * kPoolingWeights[a][b] * source[i * side + j];
          cell = static_cast<float>(cell + term);
        }
      }
      destination[p * block + q] = cell;
    }
  }
}

std::uint8_t FeatureLevel(float pooled, const std::uint8_t* sqrtTable) {
  double index = pooled + 0.5;
  if (index > 255.0) index = 255.0;
  return sqrtTable[static_cast<std::int32_t>(index)];
}

void GaborBank::Pool(const float* response, std::uint8_t* features, std::int32_t block) {
  // The layout of the feature vector (64 cells per orientation and sign)
  // holds for the engine's block of 8 only.
  if (block != kPoolBlock || size_ != kBankSize) {
    std::memset(features, 0, kFeatureLength);
    return;
  }
  const std::int32_t pixels = (size_ / block) / 2;  // 4 by 4 pixels per block
  const std::int32_t grid = 2 * block;              // 16 by 16 blocks
  const std::int32_t cells = block * block;
  const std::int32_t signOffset = orientationCount_ * cells;
  std::memset(pooledFeatures_, 0, sizeof pooledFeatures_);
  for (std::int32_t o = 0; o < orientationCount_; ++o) {
    const float* values = response + o * size_ * size_;
    std::memset(blockSums_, 0, sizeof blockSums_);
    for (std::int32_t r = 0; r < grid; ++r) {
      for (std::int32_t c = 0; c < grid; ++c) {
        double positive = 0.0, negative = 0.0;
        for (std::int32_t y = r * pixels; y < (r + 1) * pixels; ++y) {
          for (std::int32_t x = c * pixels; x < (c + 1) * pixels; ++x) {
            // Selects with 0 keep the sums of the conditional additions.
            const float v = values[y * size_ + x];
            positive += v > 0.0f ? static_cast<double>(v) : 0.0;
            negative += v > 0.0f ? 0.0 : -static_cast<double>(v);
          }
        }
        blockSums_[r * grid + c] = static_cast<float>(positive);
        blockSums_[grid * grid + r * grid + c] = static_cast<float>(negative);
      }
    }
    PoolWindow(blockSums_, pooledFeatures_ + o * cells, grid, block);
    PoolWindow(blockSums_ + grid * grid, pooledFeatures_ + signOffset + o * cells, grid, block);
  }
  for (std::int32_t m = 0; m < kFeatureLength; ++m) features[m] = FeatureLevel(pooledFeatures_[m], sqrtTable_);
}

}  // namespace idchar
