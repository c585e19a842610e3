// The engine's results are the same on every build only if each float and
// double operation is rounded once, to its own type. This program is compiled
// with the engine's own options; each probe fails when those options let the
// compiler keep intermediates in x87 extended precision, or fuse a multiply
// and an add into one rounding.
#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

namespace {

// Values pass through volatile so nothing is folded at compile time.
template <typename T>
T Opaque(T value) {
  volatile T v = value;
  return v;
}

TEST(PlatformFloat, ExpressionsAreEvaluatedInTheirOwnType) { EXPECT_EQ(FLT_EVAL_METHOD, 0); }

TEST(PlatformFloat, IntermediatesHaveNoExtraRange) {
  // With extended intermediates 1e300 * 1e10 does not overflow and the
  // quotient comes back as 1e300.
  double a = Opaque(1e300);
  EXPECT_TRUE(std::isinf(a * 1e10 / 1e10));
  float f = Opaque(3e38f);
  EXPECT_TRUE(std::isinf(f * 10.0f / 10.0f));
}

TEST(PlatformFloat, SumsAreRoundedOnceToDouble) {
  // 1 + (2^-53 + 2^-105) lies just above the midpoint between 1 and the next
  // double, so one rounding gives 1 + 2^-52. Rounding first to the 64-bit
  // x87 significand lands exactly on the midpoint, and the second rounding
  // goes to even: 1.
  double one = Opaque(1.0);
  double tail = Opaque(0x1p-53 + 0x1p-105);
  EXPECT_EQ(one + tail, 1.0 + 0x1p-52);
}

TEST(PlatformFloat, FloatProductsAreRoundedToFloat) {
  // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: the last term is half an ulp of a
  // float and rounds to even, 1 + 2^-11. Kept wider, it survives and the
  // subtraction below would not be exact zero.
  float x = Opaque(1.0f + 0x1p-12f);
  float square = x * x;
  EXPECT_EQ(square - (1.0f + 0x1p-11f), 0.0f);
}

TEST(PlatformFloat, MultiplyAndAddAreNotFused) {
  // a * b = 1 - 2^-60 rounds to 1; minus 1 gives 0. A fused multiply-add
  // keeps the product exact and gives -2^-60.
  double a = Opaque(1.0 + 0x1p-30);
  double b = Opaque(1.0 - 0x1p-30);
  double c = Opaque(-1.0);
  EXPECT_EQ(a * b + c, 0.0);
  float fa = Opaque(1.0f + 0x1p-13f);  // fa * fb = 1 - 2^-26 rounds to 1
  float fb = Opaque(1.0f - 0x1p-13f);
  float fc = Opaque(-1.0f);
  EXPECT_EQ(fa * fb + fc, 0.0f);
}

}  // namespace
