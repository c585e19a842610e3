// When a projection on the axes is the same number in any order of its
// terms, so that a kernel may sum along the stored axis rows instead of
// across them.
//
// A nonzero finite float is a whole multiple of 2^g, g = e - 23 for a normal
// one of exponent e and g = -149 below the normal range. If every component
// of the vector y and of a class's mean is a multiple of 2^g and
// 128 * (sum |y_i| + sum |mu_i|) < 2^(53 + g), then each difference
// y_i - mu_i, each product with an axis byte (|a| <= 128) and every partial
// sum of those products is a multiple of 2^g of magnitude below 2^(53 + g),
// so all are exact in double and the sum is one number in any order.
#pragma once

#include <cstdint>

namespace idchar {

struct OrderFreeSums {
  double absoluteSum;  // sum |v_i| (inf or NaN when some v_i is)
  double headroom;     // 2^(44 + grid) - absoluteSum
  std::int32_t grid;   // g, the finest grid of the nonzero v_i (200 when there are none)
};

OrderFreeSums OrderFreeSumsOf(const float* values, std::int32_t count);

// True only when the products of y and a mean on the axes are exact in
// any order: sum |y| + sum |mu| <= 2^(44 + g) for the finer grid g of the
// two, a factor 4 inside the limit above. One factor 2 covers the rounding
// of the sums and of the headroom; the other keeps every (y_i - mu_i) / 2^g
// below 2^45 in magnitude, which the integer kernel needs. False whenever
// either holds inf or NaN.
inline bool ExactInAnyOrder(const OrderFreeSums& y, const OrderFreeSums& mean) {
  return y.absoluteSum <= mean.headroom && mean.absoluteSum <= y.headroom;
}

// The grid both lie on.
inline std::int32_t CommonGrid(const OrderFreeSums& y, const OrderFreeSums& mean) {
  return y.grid < mean.grid ? y.grid : mean.grid;
}

}  // namespace idchar
