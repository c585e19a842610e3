// Scalar versions of the quantisation and pooling loops.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "features/feature_kernels.h"

namespace idchar {
namespace {

constexpr int kTanhCentre = 30;
constexpr int kTanhTop = 60;

float KeepIf(bool condition, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits &= 0u - static_cast<std::uint32_t>(condition);
  float kept;
  std::memcpy(&kept, &bits, sizeof kept);
  return kept;
}

}  // namespace

void SumOrientationsScalar(const float* response, std::int32_t area, std::int32_t count, float* maximum,
                           double* positiveSum, double* negativeSum) {
  // The orientations side by side: their sums are independent, and each
  // still adds its own values in order. max(v, 0) and min(v, 0) add exactly
  // what the conditional additions add (a zero leaves a sum as it is).
  for (std::int32_t o = 0; o < count; ++o) {
    maximum[o] = 0.0f;
    positiveSum[o] = 0.0;
    negativeSum[o] = 0.0;
  }
  for (std::int32_t j = 0; j < area; ++j) {
    for (std::int32_t o = 0; o < count; ++o) {
      const float v = response[o * area + j];
      maximum[o] = std::max(maximum[o], v);
      positiveSum[o] += static_cast<double>(std::max(v, 0.0f));
      negativeSum[o] += static_cast<double>(std::min(v, 0.0f));
    }
  }
}

void QuantiseOrientationScalar(float* values, std::int32_t area, float maximum, float positiveMean,
                               float negativeMean, const float* tanhTable) {
  const double top = maximum;
  const double factor = -30.0 * (1.0 / top);
  for (std::int32_t j = 0; j < area; ++j) {
    const float v = values[j];
    const bool positive = v > 0.0f, negative = v < 0.0f;
    const bool nearZero = (positive & (v < positiveMean)) | (negative & (negativeMean < v));
    // v shifted towards 0 by the mean of its sign; a zero stays 0.
    const float mean = KeepIf(positive, positiveMean) + KeepIf(negative, negativeMean);
    const float shifted = static_cast<float>(static_cast<double>(v) - mean);
    // The level is trunc(-30 x shifted / maximum) with the quotient in
    // double. The estimate shifted x (-30 / maximum) is within 3 ulps of
    // that quotient (below 1e-13 here), so where both ends of +-1e-12 about
    // it truncate alike, so does the quotient; elsewhere the division
    // decides. Beyond +-61 the level is clamped anyway: t is held to +-100.5
    // for a defined truncation.
    const double t = std::min(100.5, std::max(-100.5, shifted * factor));
    std::int32_t whole = static_cast<std::int32_t>(t - 1e-12);
    if (whole != static_cast<std::int32_t>(t + 1e-12)) {
      const double exact = -30.0 * shifted / top;
      whole = static_cast<std::int32_t>(std::min(100.5, std::max(-100.5, exact)));
    }
    const std::int32_t q = std::min(kTanhTop, std::max(0, kTanhCentre - whole));
    // Without a branch: whether a value is near zero follows no pattern.
    values[j] = tanhTable[q + (kTanhCentre - q) * static_cast<std::int32_t>(nearZero)];
  }
}

void PoolPaddedScalar(const float (*padded)[kPaddedColumns], const double (*weights)[4], float* cells) {
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      for (int p = 0; p < 8; ++p) {
        for (int q = 0; q < 8; ++q) {
          const double term = weights[a][b] * padded[2 * p + a][2 * q + b];
          cells[p * 8 + q] = static_cast<float>(cells[p * 8 + q] + term);
        }
      }
    }
  }
}

void SumBlocksScalar(const float* values, float* blockSums) {
  for (int r = 0; r < 16; ++r) {
    // The blocks of one block row side by side: independent sums, each
    // taking its 16 values row by row, left to right. max(v, 0) and
    // -min(v, 0) add exactly what the conditional additions add.
    double positive[16] = {}, negative[16] = {};
    for (int y = 4 * r; y < 4 * r + 4; ++y) {
      const float* row = values + y * 64;
      for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 16; ++c) {
          const float v = row[c * 4 + x];
          positive[c] += static_cast<double>(std::max(v, 0.0f));
          negative[c] -= static_cast<double>(std::min(v, 0.0f));
        }
      }
    }
    for (int c = 0; c < 16; ++c) {
      blockSums[r * 16 + c] = static_cast<float>(positive[c]);
      blockSums[256 + r * 16 + c] = static_cast<float>(negative[c]);
    }
  }
}

}  // namespace idchar
