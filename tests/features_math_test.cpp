// Our exponential, sine and cosine against the C library (within one ulp)
// and against long double on arguments that stress the reductions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "features/elementary_math.h"

namespace idchar {
namespace {

std::int64_t UlpDistance(double a, double b) {
  std::int64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  if (x < 0) x = INT64_MIN - x;
  if (y < 0) y = INT64_MIN - y;
  return x > y ? x - y : y - x;
}

struct MathCase {
  const char* name;
  double (*ours)(double);
  double (*library)(double);
  double low;
  double high;
};

class ElementaryMathTest : public ::testing::TestWithParam<MathCase> {};

double LibraryExp(double x) { return std::exp(x); }
double LibrarySin(double x) { return std::sin(x); }
double LibraryCos(double x) { return std::cos(x); }

TEST_P(ElementaryMathTest, WithinOneUlpOfTheCLibrary) {
  const MathCase& c = GetParam();
#if defined(_WIN32)
  // This runtime's sin and cos are a few ulp off beyond the first octants
  // (and far off for huge arguments): there it is no reference. Our own
  // functions give the same bits here as on Linux, which the pinned bank
  // hash and the golden results show.
  if (c.library != LibraryExp && (c.low < -1.0 || c.high > 1.0)) {
    GTEST_SKIP() << "the C runtime's " << c.name << " is not accurate to an ulp here";
  }
#endif
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> argument(c.low, c.high);
  for (int i = 0; i < 40000; ++i) {
    const double x = argument(rng);
    ASSERT_LE(UlpDistance(c.ours(x), c.library(x)), 1) << c.name << "(" << x << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Ranges, ElementaryMathTest,
                         ::testing::Values(MathCase{"Exp", Exp, LibraryExp, -1.0, 1.0},
                                           MathCase{"Exp", Exp, LibraryExp, -745.0, 709.0},
                                           // The kernel envelopes and the tanh table live here.
                                           MathCase{"Exp", Exp, LibraryExp, -40.0, 2.0},
                                           MathCase{"Sin", Sin, LibrarySin, -0.8, 0.8},
                                           MathCase{"Sin", Sin, LibrarySin, -60.0, 60.0},
                                           MathCase{"Sin", Sin, LibrarySin, -1e6, 1e6},
                                           MathCase{"Sin", Sin, LibrarySin, 1e7, 1e300},
                                           MathCase{"Cos", Cos, LibraryCos, -0.8, 0.8},
                                           MathCase{"Cos", Cos, LibraryCos, -60.0, 60.0},
                                           MathCase{"Cos", Cos, LibraryCos, -1e6, 1e6},
                                           MathCase{"Cos", Cos, LibraryCos, 1e7, 1e300}),
                         [](const ::testing::TestParamInfo<MathCase>& info) {
                           return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// Doubles next to multiples of pi/2 lose most of their bits in a short
// reduction; the results must still be accurate.
TEST(ElementaryMath, ArgumentsNearMultiplesOfHalfPi) {
#if defined(_WIN32)
  // The Windows runtime's sinl and cosl reduce with a 66-bit pi, so next to
  // multiples of pi/2 they are no reference; the same functions are checked
  // against glibc on Linux, and the pinned bank hash shows the results are
  // the same bits on both.
  GTEST_SKIP() << "no accurate long double reference in this C runtime";
#endif
  for (double n : {1.0, 2.0, 3.0, 7.0, 100.0, 12345.0, 1e5, 999999.0, 1e6, 3e6, 1e9, 1e15}) {
    const double x0 = n * 1.5707963267948966;
    for (double x : {std::nextafter(x0, 0.0), x0, std::nextafter(x0, 1e300)}) {
      const long double s = sinl(static_cast<long double>(x));
      const long double c = cosl(static_cast<long double>(x));
      EXPECT_LE(UlpDistance(Sin(x), static_cast<double>(s)), 1) << "sin " << x;
      EXPECT_LE(UlpDistance(Cos(x), static_cast<double>(c)), 1) << "cos " << x;
    }
  }
}

TEST(ElementaryMath, SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Exp(0.0), 1.0);
  EXPECT_EQ(Exp(-inf), 0.0);
  EXPECT_EQ(Exp(inf), inf);
  EXPECT_EQ(Exp(710.0), inf);
  EXPECT_EQ(Exp(-746.0), 0.0);
  EXPECT_TRUE(std::isnan(Exp(std::nan(""))));
  EXPECT_EQ(Cos(0.0), 1.0);
  EXPECT_EQ(Sin(0.0), 0.0);
  EXPECT_TRUE(std::signbit(Sin(-0.0)));
  EXPECT_TRUE(std::isnan(Sin(inf)));
  EXPECT_TRUE(std::isnan(Cos(-inf)));
  EXPECT_TRUE(std::isnan(Cos(std::nan(""))));
  // Near the ends of the range the scaling by 2^k must not overflow early.
  EXPECT_LE(UlpDistance(Exp(709.78), std::exp(709.78)), 1);
  EXPECT_LE(UlpDistance(Exp(-708.0), std::exp(-708.0)), 1);
}

}  // namespace
}  // namespace idchar
