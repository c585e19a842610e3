// The trained classifier in the model file's layout, and its file writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/class_ranges.h"

namespace idchar {
namespace train {

constexpr std::int32_t kClasses = classes::kTotal;
constexpr std::int32_t kInputDims = classes::kFeatureBytes;
constexpr std::int32_t kDims = 120;
constexpr std::int32_t kCoarse = 80;
constexpr std::int32_t kAxes = 32;
constexpr std::int32_t kMinorDims = kDims - kAxes;  // 88
constexpr std::int64_t kFileBytes = classes::kModelFileBytes;

struct ModelImage {
  std::vector<float> projection;    // 120 x 512
  std::vector<float> means;         // 4410 x 120
  std::vector<std::int8_t> axes;    // 4410 x 32 x 120
  std::vector<float> coefficients;  // 4410 x 33
  float divisor = 1.0f;
  void Reset();
};

// Writes the five fields back to back, little-endian; false on any error.
bool WriteModelFile(const std::string& path, const ModelImage& model);

}  // namespace train
}  // namespace idchar
