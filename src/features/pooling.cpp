// Block pooling of the quantised responses into the 512 feature bytes.
#include <algorithm>
#include <cstring>

#include "features/feature_kernels.h"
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
  if (side == 16 && block == 8) {
    // The engine's shape: the grid padded with a border of zeros, so every
    // cell takes all 16 terms. A term 4 x w x 0 adds exactly nothing to the
    // cell, so this is the sum with the outside terms left out; the cells
    // are independent and each still takes its terms in order.
    float padded[18][18] = {};
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) padded[i + 1][j + 1] = source[i * 16 + j];
    float cells[64];
    for (int m = 0; m < 64; ++m) cells[m] = destination[m];
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        const double weight = 4.0 * kPoolingWeights[a][b];
        for (int p = 0; p < 8; ++p) {
          for (int q = 0; q < 8; ++q) {
            const double term = weight * padded[2 * p + a][2 * q + b];
            cells[p * 8 + q] = static_cast<float>(cells[p * 8 + q] + term);
          }
        }
      }
    }
    for (int m = 0; m < 64; ++m) destination[m] = cells[m];
    return;
  }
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
  const std::int32_t grid = 2 * block;              // 16 by 16 blocks
  const std::int32_t cells = block * block;
  const std::int32_t signOffset = orientationCount_ * cells;
  std::memset(pooledFeatures_, 0, sizeof pooledFeatures_);
  for (std::int32_t o = 0; o < orientationCount_; ++o) {
    const float* values = response + o * size_ * size_;
    if (isa_ == Isa::kAvx2) {
      SumBlocksAvx2(values, blockSums_);
    } else {
      SumBlocksScalar(values, blockSums_);
    }
    PoolWindow(blockSums_, pooledFeatures_ + o * cells, grid, block);
    PoolWindow(blockSums_ + grid * grid, pooledFeatures_ + signOffset + o * cells, grid, block);
  }
  for (std::int32_t m = 0; m < kFeatureLength; ++m) features[m] = FeatureLevel(pooledFeatures_[m], sqrtTable_);
}

}  // namespace idchar
