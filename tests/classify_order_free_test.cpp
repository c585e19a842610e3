// The axis projections by integer products: only where every term is exact
// (so any order, and the integers, give the ordered sum), otherwise the
// ordered kernel. The test of exactness at its limit, and results that
// would differ if the kernel were used beyond it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classify/classifier.h"
#include "classify/classify_kernels.h"
#include "classify/order_free_sums.h"
#include "support/isa_levels.h"
#include "support/synthetic_data.h"

namespace {

using idchar::ClassRange;
using idchar::CommonGrid;
using idchar::ExactInAnyOrder;
using idchar::Isa;
using idchar::kAxisCount;
using idchar::kProjectedDims;
using idchar::OrderFreeSums;
using idchar::OrderFreeSumsOf;
using idchar_test::ScopedModel;
using idchar_test::SplitMix64;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// +-[1, 2) * 2^exponent with a random 24-bit mantissa.
float RoughFloat(SplitMix64& rng, int exponent) {
  const std::uint64_t r = rng.Next();
  const float v = std::ldexp(1.0f + std::ldexp(static_cast<float>(r & 0x7FFFFF), -23), exponent);
  return (r >> 63) != 0 ? -v : v;
}

bool SameFloats(const float* a, const float* b, std::int32_t n) {
  return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(n)) == 0;
}

TEST(OrderFreeSumsTest, SumAndHeadroomFromTheFinestGrid) {
  struct Case {
    const char* name;
    std::vector<float> values;
    double sum;
    double headroom;
    std::int32_t grid;
  };
  const Case cases[] = {
      // 1 is a multiple of 2^-23 and no finer; -2 of 2^-22; zeros count for nothing.
      {"ones and twos", {1.0f, -2.0f, 0.0f, -0.0f}, 3.0, 0x1p21 - 3.0, -23},
      {"zeros only", {0.0f, -0.0f}, 0.0, 0x1p244, 200},
      {"empty", {}, 0.0, 0x1p244, 200},
      // Below the normal range and at its bottom the grid is 2^-149.
      {"smallest subnormal", {0x1p-149f}, 0x1p-149, 0x1p-105 - 0x1p-149, -149},
      {"smallest normal", {0x1p-126f}, 0x1p-126, 0x1p-105 - 0x1p-126, -149},
      {"large", {0x1p100f, 3.0f}, 0x1p100 + 3.0, 0x1p22 - (0x1p100 + 3.0), -22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderFreeSums s = OrderFreeSumsOf(c.values.data(), static_cast<int>(c.values.size()));
    EXPECT_EQ(s.absoluteSum, c.sum);
    EXPECT_EQ(s.headroom, c.headroom);
    EXPECT_EQ(s.grid, c.grid);
  }
}

TEST(OrderFreeSumsTest, ExactUpToTheLimitAndNeverWithInfOrNan) {
  // y = (1): grid 2^-23, so y and a mean are exact in any order while their
  // sums stay at or below 2^21.
  const float y[] = {1.0f};
  const OrderFreeSums ys = OrderFreeSumsOf(y, 1);
  struct Case {
    const char* name;
    std::vector<float> mean;
    bool exact;
  };
  const Case cases[] = {
      {"at the limit", {0x1p21f - 1.0f}, true},
      {"one more", {0x1p21f}, false},
      {"spread over components", {0x1p20f, 0x1p19f, 0x1p19f - 1.0f}, true},
      {"spread, one more", {0x1p20f, 0x1p19f, 0x1p19f}, false},
      // The mean's finer grid rules: 2^-33 allows sums to 2^11.
      {"finer mean", {0x1p-10f, 0x1p11f - 1.0f - 0x1p-10f}, true},
      {"finer mean, one more", {0x1p-10f, 0x1p11f}, false},
      {"zeros", {0.0f, -0.0f}, true},
      {"infinite", {kInf}, false},
      {"negative infinite", {-kInf, 1.0f}, false},
      {"NaN", {kNan}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderFreeSums ms = OrderFreeSumsOf(c.mean.data(), static_cast<int>(c.mean.size()));
    EXPECT_EQ(ExactInAnyOrder(ys, ms), c.exact);
    EXPECT_EQ(ExactInAnyOrder(ms, ys), c.exact) << "the two sides swapped";
  }
  const float bad[] = {1.0f, kNan};
  EXPECT_FALSE(ExactInAnyOrder(OrderFreeSumsOf(bad, 2), OrderFreeSumsOf(y, 1)));
}

// At the AVX2 level: the integer kernel against the scalar one, on means
// and vectors of one magnitude, near the limit, below the normal range
// (all exact) and of spread magnitudes (not).
class ExactKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!missing_.Runs(Isa::kAvx2)) IDCHAR_SKIP_MISSING_LEVELS(missing_);
    ASSERT_TRUE(idchar_test::LoadZeroModel(held_.model));
  }
  idchar::Model& model() { return held_.model; }
  float* MeanOf(std::int32_t c) {
    return model().tables.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
  }
  std::int8_t* AxesOf(std::int32_t c) {
    return model().tables.classAxes + static_cast<std::size_t>(c) * kAxisCount * kProjectedDims;
  }

  idchar_test::MissingLevels missing_;
  ScopedModel held_;
};

TEST_F(ExactKernelTest, SameBitsWhereverExact) {
  struct Case {
    const char* name;
    int low, high;  // exponents of the components, drawn from low..high
    bool large;     // component 0 of y and the mean +-1.5 2^19 (a difference of
                    // 3 2^42 grid steps, near the integers' limit of 2^45)
    bool exact;     // what every class must be
  };
  const Case cases[] = {
      {"one magnitude", 0, 0, false, true}, {"a few magnitudes", -3, 5, false, true},
      {"near the limit", 0, 0, true, true}, {"below the normal range", -140, -128, false, true},
      {"spread", -40, 20, false, false},
  };
  const idchar::ClassifierKernels& avx2 = idchar::KernelsFor(Isa::kAvx2);
  SplitMix64 rng(91);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> y(kProjectedDims);
    for (float& v : y) v = RoughFloat(rng, rng.Between(c.low, c.high));
    if (c.large) y[0] = 0x1.8p19f;
    const OrderFreeSums ys = OrderFreeSumsOf(y.data(), kProjectedDims);
    for (std::int32_t cls = 0; cls < 64; ++cls) {
      float* mean = MeanOf(cls);
      for (std::int32_t i = 0; i < kProjectedDims; ++i)
        mean[i] = RoughFloat(rng, rng.Between(c.low, c.high));
      if (c.large) mean[0] = cls % 2 == 0 ? -0x1.8p19f : 0x1.8p19f;
      std::int8_t* axes = AxesOf(cls);
      for (std::int32_t i = 0; i < kAxisCount * kProjectedDims; ++i)
        axes[i] = static_cast<std::int8_t>(rng.Next() >> 56);
      // The extreme bytes in some rows.
      if (cls % 3 == 0) std::memset(axes, cls % 2 == 0 ? -128 : 127, 2 * kProjectedDims);
      const OrderFreeSums ms = OrderFreeSumsOf(mean, kProjectedDims);
      const bool exact = ExactInAnyOrder(ys, ms);
      ASSERT_EQ(exact, c.exact) << "class " << cls;
      if (!exact) continue;
      float expected[kAxisCount], actual[kAxisCount];
      idchar::ProjectOnAxesScalar(y.data(), mean, axes, expected);
      avx2.projectOnAxesExact(y.data(), mean, axes, CommonGrid(ys, ms), actual);
      ASSERT_TRUE(SameFloats(actual, expected, kAxisCount)) << "class " << cls;
    }
  }
}

TEST_F(ExactKernelTest, OrderedKernelWhereTermsCancel) {
  // The mean holds -2^50 in column 0 and +2^50 in column 119, every axis
  // byte is 1: the ordered sum loses the small differences to the large
  // partial sum before it cancels, the sum along the rows keeps those of
  // the other lanes. The discriminant must give the ordered bits, through
  // ClassDiscriminant and through a whole classification (weights of 2^102
  // bring the axis terms up to the first-stage distance, about 2^101).
  const std::int32_t cls = 500;
  SplitMix64 rng(92);
  // y = projection column 0 with features (1, 0, ...): small values on a fine grid.
  for (std::int32_t j = 0; j < kProjectedDims; ++j) {
    model().tables.projection[static_cast<std::size_t>(j) * idchar::kModelFeatureLength] =
        RoughFloat(rng, 0);
  }
  float* mean = MeanOf(cls);
  for (std::int32_t i = 0; i < kProjectedDims; ++i) mean[i] = RoughFloat(rng, 0);
  mean[0] = -0x1p50f;
  mean[kProjectedDims - 1] = 0x1p50f;
  std::memset(AxesOf(cls), 1, static_cast<std::size_t>(kAxisCount) * kProjectedDims);
  float* w = model().tables.classCoefficients + static_cast<std::size_t>(cls) * (kAxisCount + 1);
  for (std::int32_t k = 0; k < kAxisCount; ++k) w[k] = 0x1p102f;
  w[kAxisCount] = 1.0f;
  idchar::BuildDerivedTables(model());

  std::vector<std::uint8_t> features(idchar::kModelFeatureLength, 0);
  features[0] = 1;
  std::vector<float> y(kProjectedDims);
  idchar::ProjectFeaturesScalar(model(), features.data(), y.data());
  const OrderFreeSums ys = OrderFreeSumsOf(y.data(), kProjectedDims);
  const OrderFreeSums ms = OrderFreeSumsOf(mean, kProjectedDims);
  ASSERT_FALSE(ExactInAnyOrder(ys, ms));
  float expected[kAxisCount], fast[kAxisCount];
  idchar::ProjectOnAxesScalar(y.data(), mean, AxesOf(cls), expected);
  idchar::KernelsFor(Isa::kAvx2)
      .projectOnAxesExact(y.data(), mean, AxesOf(cls), CommonGrid(ys, ms), fast);
  ASSERT_FALSE(SameFloats(fast, expected, kAxisCount))
      << "the case no longer tells the two kernels apart";

  const ClassRange one{cls, cls};
  double discriminant[2];
  float classified[2];
  const Isa levels[2] = {Isa::kScalar, Isa::kAvx2};
  for (int l = 0; l < 2; ++l) {
    model().kernels = &idchar::KernelsFor(levels[l]);
    idchar::ClassifierScratch& scratch = held_.scratch;
    discriminant[l] =
        idchar::ClassDiscriminant(model(), y.data(), cls, 7.0f, scratch.axisProjections);
    idchar::ClassifyFeatures(model(), scratch, one, features.data());
    ASSERT_EQ(scratch.candidateList[0].classIndex, cls);
    classified[l] = scratch.candidateList[0].distance;
  }
  EXPECT_EQ(std::memcmp(&discriminant[0], &discriminant[1], sizeof(double)), 0)
      << discriminant[0] << " vs " << discriminant[1];
  EXPECT_TRUE(SameFloats(&classified[0], &classified[1], 1))
      << classified[0] << " vs " << classified[1];
}

}  // namespace
