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

namespace {

void PoolWindowPadded(const float* source, float* destination, const FeatureKernels& kernels) {
  // The grid padded with a border of zeros, so every cell takes all 16
  // terms. A term 4 x w x 0 adds exactly nothing to the cell, so this is
  // the sum with the outside terms left out; the cells are independent and
  // each still takes its terms in order.
  float padded[18][kPaddedColumns] = {};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) padded[i + 1][j + 1] = source[i * 16 + j];
  double weights[4][4];
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) weights[a][b] = 4.0 * kPoolingWeights[a][b];
  kernels.poolPadded(padded, weights, destination);
}

}  // namespace

void PoolWindow(const float* source, float* destination, std::int32_t side, std::int32_t block) {
  if (side == 16 && block == 8) {
    PoolWindowPadded(source, destination, FeatureKernelsFor(Isa::kScalar));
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

void GaborBank::Pool(const float* response, std::uint8_t* features, std::int32_t block,
                     BankWork& work) const {
  // The layout of the feature vector (64 cells per orientation and sign)
  // holds for the engine's block of 8 only.
  if (block != kPoolBlock || size_ != kBankSize) {
    std::memset(features, 0, kFeatureLength);
    return;
  }
  const std::int32_t grid = 2 * block;  // 16 by 16 blocks
  const std::int32_t cells = block * block;
  const std::int32_t signOffset = orientationCount_ * cells;
  const FeatureKernels& k = *kernels_;
  if (k.poolEight != nullptr && orientationCount_ == kMaxOrientations && work.poolWork != nullptr) {
    // All eight grids (four orientations, two signs) first, in the order of
    // the feature vector, then pooled side by side.
    float* grids = work.poolWork;
    for (std::int32_t o = 0; o < orientationCount_; ++o) {
      const float* values = response + o * size_ * size_;
      float* positive = grids + o * grid * grid;
      float* negative = grids + (orientationCount_ + o) * grid * grid;
      // Quantised values sum exactly in any order; other values in order.
      if (k.sumQuantisedBlocks == nullptr || !k.sumQuantisedBlocks(values, positive, negative)) {
        k.sumBlocks(values, positive, negative);
      }
    }
    PoolGrids(features, work);
    return;
  }
  std::memset(work.pooledFeatures, 0, sizeof work.pooledFeatures);
  for (std::int32_t o = 0; o < orientationCount_; ++o) {
    const float* values = response + o * size_ * size_;
    k.sumBlocks(values, work.blockSums, work.blockSums + grid * grid);
    PoolWindowPadded(work.blockSums, work.pooledFeatures + o * cells, k);
    PoolWindowPadded(work.blockSums + grid * grid, work.pooledFeatures + signOffset + o * cells, k);
  }
  k.featureLevels(work.pooledFeatures, sqrtTable_, features);
}

void GaborBank::PoolGrids(std::uint8_t* features, BankWork& work) const {
  constexpr std::int32_t kGridArea = 16 * 16;
  double weights[4][4];
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) weights[a][b] = 4.0 * kPoolingWeights[a][b];
  kernels_->poolEight(work.poolWork, weights, work.poolWork + 8 * kGridArea, work.pooledFeatures);
  kernels_->featureLevels(work.pooledFeatures, sqrtTable_, features);
}

namespace {

// Cell (p, q) of a 16 by 16 grid pooled by the definition (PoolWindow's
// terms in its order, from 0).
float PoolCell(const float* grid, std::int32_t p, std::int32_t q) {
  float cell = 0.0f;
  for (int a = 0; a < 4; ++a) {
    const std::int32_t i = 2 * p - 1 + a;
    if (i < 0 || i >= 16) continue;
    for (int b = 0; b < 4; ++b) {
      const std::int32_t j = 2 * q - 1 + b;
      if (j < 0 || j >= 16) continue;
      cell = static_cast<float>(cell + 4.0 * kPoolingWeights[a][b] * grid[i * 16 + j]);
    }
  }
  return cell;
}

}  // namespace

void GaborBank::PoolGridsToBytes(std::uint8_t* features, BankWork& work) const {
  constexpr std::int32_t kGridArea = 16 * 16;
  if (kernels_->poolEightBytes != nullptr) {
    float weights[4][4];
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) weights[a][b] = 4.0f * kPoolingWeights[a][b];
    std::int32_t open[kFeatureLength];
    const std::int32_t count = kernels_->poolEightBytes(
        work.poolWork, weights, work.poolWork + 8 * kGridArea, sqrtTable_, features, open);
    // The cells the bound leaves open (a few in a thousand), by the definition.
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t m = open[i];
      const std::int32_t position = m % 64;
      features[m] = FeatureLevel(
          PoolCell(work.poolWork + (m / 64) * kGridArea, position / 8, position % 8), sqrtTable_);
    }
    if (count >= 0) return;
  }
  if (kernels_->poolEight != nullptr) {
    PoolGrids(features, work);
    return;
  }
  for (std::int32_t g = 0; g < 8; ++g) {
    float* cells = work.pooledFeatures + g * 64;
    std::memset(cells, 0, 64 * sizeof(float));
    PoolWindowPadded(work.poolWork + g * kGridArea, cells, *kernels_);
  }
  kernels_->featureLevels(work.pooledFeatures, sqrtTable_, features);
}

bool GaborBank::QuantiseIntoGrids(float* response, BankWork& work) const {
  const FeatureKernels& k = *kernels_;
  if (k.quantiseBlocks == nullptr || k.poolEight == nullptr || !levelUnitsExact_ ||
      orientationCount_ != kMaxOrientations || size_ != kBankSize || work.poolWork == nullptr) {
    return false;
  }
  // The eight block grids in the order of the feature vector, each
  // orientation quantised and summed in one pass where its levels allow.
  constexpr std::int32_t kGridArea = 16 * 16;
  for (std::int32_t o = 0; o < orientationCount_; ++o) {
    float* values = response + o * size_ * size_;
    float* positive = work.poolWork + o * kGridArea;
    float* negative = work.poolWork + (orientationCount_ + o) * kGridArea;
    LevelParameters p;
    if (!LevelsOf(values, p)) {
      // Every level +0: every block sum is 0.
      std::memset(positive, 0, kGridArea * sizeof(float));
      std::memset(negative, 0, kGridArea * sizeof(float));
    } else if (p.fast && p.origins) {
      k.quantiseBlocks(values, p, positive, negative);
    } else {
      if (p.fast && k.quantiseFast != nullptr) {
        k.quantiseFast(values, size_ * size_, p);
      } else {
        QuantiseScalar(values, size_ * size_, p);
      }
      if (k.sumQuantisedBlocks == nullptr || !k.sumQuantisedBlocks(values, positive, negative))
        k.sumBlocks(values, positive, negative);
    }
  }
  return true;
}

void GaborBank::QuantiseAndPool(float* response, std::uint8_t* features, BankWork& work) const {
  if (!QuantiseIntoGrids(response, work)) {
    Quantise(response);
    Pool(response, features, kPoolBlock, work);
    return;
  }
  PoolGrids(features, work);
}

void GaborBank::QuantiseToFeatures(float* response, std::uint8_t* features, BankWork& work) const {
  if (!QuantiseIntoGrids(response, work)) {
    Quantise(response);
    Pool(response, features, kPoolBlock, work);
    return;
  }
  PoolGridsToBytes(features, work);
}

}  // namespace idchar
