#include "classify/order_free_sums.h"

#include <cmath>

#include "classify/stored_float.h"

namespace idchar {
namespace {

// Coarser than any float's grid: a vector of zeros constrains nothing, and
// 2^(44 + this) is still a finite double.
constexpr std::int32_t kNoGrid = 200;

}  // namespace

OrderFreeSums OrderFreeSumsOf(const float* values, std::int32_t count) {
  double sum = 0.0;
  std::int32_t grid = kNoGrid;
  for (std::int32_t i = 0; i < count; ++i) {
    sum += std::fabs(static_cast<double>(values[i]));
    if (values[i] != 0.0f) {
      const std::int32_t g = GridExponent(values[i]);
      grid = g < grid ? g : grid;
    }
  }
  return {sum, std::ldexp(1.0, 44 + grid) - sum, grid};
}

}  // namespace idchar
