// The conversion of a candidate's float distance into the record's integer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "api/engine.h"

namespace {

TEST(DistanceToIntTest, TruncatesTowardZeroAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::int32_t out;
  };
  const Case cases[] = {
      {12.9f, 12},
      {-7.6f, -7},
      {0.0f, 0},
      {-0.0f, 0},
      {0.999f, 0},
      {-0.999f, 0},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
      {2147483648.0f, INT32_MAX},   // 2^31 does not fit
      {-2147483648.0f, INT32_MIN},  // -2^31 does
      {-2147483904.0f, INT32_MIN},  // below -2^31
      {3e38f, INT32_MAX},
      {-3e38f, INT32_MIN},
      {inf, INT32_MAX},
      {-inf, INT32_MIN},
      {std::numeric_limits<float>::quiet_NaN(), INT32_MAX},
      {-std::numeric_limits<float>::quiet_NaN(), INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idchar::DistanceToInt(c.in), c.out) << c.in;
  }
}

}  // namespace
