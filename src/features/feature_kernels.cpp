// Scalar versions of the quantisation and pooling loops.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "features/feature_kernels.h"
#include "features/gabor_bank.h"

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

OrientationSums SumInOrder(const float* values, std::int32_t area) {
  // max(v, 0) and min(v, 0) add exactly what the conditional additions
  // add (a zero leaves a sum as it is).
  OrientationSums sums;
  for (std::int32_t j = 0; j < area; ++j) {
    const float v = values[j];
    sums.maximum = std::max(sums.maximum, v);
    sums.positive += static_cast<double>(std::max(v, 0.0f));
    sums.negative += static_cast<double>(std::min(v, 0.0f));
  }
  return sums;
}

bool AnyOrderSumsAreExact(double magnitudeSum, std::uint32_t smallestBitsMinusOne) {
  if (smallestBitsMinusOne == 0xFFFFFFFFu) return magnitudeSum == 0.0;  // all values zero
  if (!(magnitudeSum < INFINITY)) return false;
  const std::uint32_t field = (smallestBitsMinusOne + 1) >> 23;
  if (field >= 255) return false;  // an infinity or NaN
  // The smallest nonzero magnitude's ulp is 2^g (subnormals share the
  // smallest normal binade's); every partial sum, of magnitudes or of signed
  // values, is at most the sum of all magnitudes.
  const int g = static_cast<int>(field == 0 ? 1 : field) - 150;
  return magnitudeSum * (1.0 + 0x1p-40) < std::ldexp(1.0, g + 53);
}

float QuantiseValue(float v, const LevelParameters& p) {
  const bool positive = v > 0.0f, negative = v < 0.0f;
  const bool nearZero = (positive & (v < p.positiveMean)) | (negative & (p.negativeMean < v));
  // v shifted towards 0 by the mean of its sign; a zero stays 0.
  const float mean = KeepIf(positive, p.positiveMean) + KeepIf(negative, p.negativeMean);
  const float shifted = static_cast<float>(static_cast<double>(v) - mean);
  const double top = p.maximum;
  // The level is trunc(-30 x shifted / maximum) with the quotient in
  // double. The estimate shifted x (-30 / maximum) is within 3 ulps of
  // that quotient (below 1e-13 here), so where both ends of +-1e-12 about
  // it truncate alike, so does the quotient; elsewhere the division
  // decides. Beyond +-61 the level is clamped anyway: t is held to +-100.5
  // for a defined truncation.
  const double t = std::min(100.5, std::max(-100.5, shifted * p.factor));
  std::int32_t whole = static_cast<std::int32_t>(t - 1e-12);
  if (whole != static_cast<std::int32_t>(t + 1e-12)) {
    const double exact = -30.0 * shifted / top;
    whole = static_cast<std::int32_t>(std::min(100.5, std::max(-100.5, exact)));
  }
  const std::int32_t q = std::min(kTanhTop, std::max(0, kTanhCentre - whole));
  // Without a branch: whether a value is near zero follows no pattern.
  return p.tanhTable[q + (kTanhCentre - q) * static_cast<std::int32_t>(nearZero)];
}

void SetLevelOrigins(LevelParameters& p) {
  const float positive = p.positiveMean * p.scale, negative = p.negativeMean * p.scale;
  // Below 32 as floats, below 32 exactly; also false for a NaN.
  p.origins = std::fabs(positive) < 32.0f && std::fabs(negative) < 32.0f;
  p.positiveOrigin = p.origins ? kLevelOffset - positive : 0.0f;
  p.negativeOrigin = p.origins ? kLevelOffset + negative : 0.0f;
}

void QuantiseScalar(float* values, std::int32_t area, const LevelParameters& p) {
  for (std::int32_t j = 0; j < area; ++j) values[j] = QuantiseValue(values[j], p);
}

void QuantiseBlockPairScalar(const float* rows, const LevelParameters& p, std::uint32_t* positive,
                             std::uint32_t* negative) {
  // Levels are integers of 2^-24 below 2^28 here, so the sums are exact
  // integers below 2^32 whatever their order.
  positive[0] = positive[1] = negative[0] = negative[1] = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const float level = QuantiseValue(rows[y * 64 + x], p);
      const std::int32_t units = static_cast<std::int32_t>(level * 0x1p24f);
      if (units > 0) positive[x / 4] += static_cast<std::uint32_t>(units);
      if (units < 0) negative[x / 4] += static_cast<std::uint32_t>(-units);
    }
  }
}

void FeatureLevelsScalar(const float* pooled, const std::uint8_t* sqrtTable,
                         std::uint8_t* features) {
  for (int m = 0; m < kFeatureLength; ++m) features[m] = FeatureLevel(pooled[m], sqrtTable);
}

void PoolPaddedScalar(const float (*padded)[kPaddedColumns], const double (*weights)[4],
                      float* cells) {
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

void SumBlocksScalar(const float* values, float* positiveSums, float* negativeSums) {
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
      positiveSums[r * 16 + c] = static_cast<float>(positive[c]);
      negativeSums[r * 16 + c] = static_cast<float>(negative[c]);
    }
  }
}

}  // namespace idchar
