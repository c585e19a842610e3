// Every instruction-set level gives the scalar bits: kernels one by one, and
// the whole classification, on models whose values use the full float
// mantissa (so that any change in the order of a sum would show).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classify/classifier.h"
#include "classify/classify_kernels.h"
#include "support/synthetic_data.h"

namespace {

using idchar::Candidate;
using idchar::ClassRange;
using idchar::Isa;
using idchar::kAxisCount;
using idchar::kClassCount;
using idchar::kProjectedDims;
using idchar::Model;
using idchar_test::ScopedModel;
using idchar_test::SplitMix64;

// A float with a random 24-bit mantissa in +-[1, 2) * 2^exponent.
float RoughFloat(SplitMix64& rng, int exponent) {
  // Bits 0 to 22 of one draw become the fraction and bit 63 the sign, so a single call to Next
  // gives the whole value. With fraction bits 0x400000 the mantissa is 1 + 2^22 * 2^-23 = 1.5.
  // Every step is exact in float.
  std::uint64_t r = rng.Next();
  float mantissa = 1.0f + std::ldexp(static_cast<float>(r & 0x7FFFFF), -23);
  float v = std::ldexp(mantissa, exponent);
  return (r >> 63) != 0 ? -v : v;
}

// The synthetic layout with full-mantissa values; `wild` spreads exponents
// far and sprinkles infinities and NaNs.
idchar_test::SyntheticModel MakeRoughModel(std::uint64_t seed, bool wild) {
  idchar_test::SyntheticModel model = idchar_test::MakeSyntheticModel(seed);
  SplitMix64 rng(seed * 7919 + 1);
  // Each value below takes an exponent draw and then a draw for its bits. Adding or removing a
  // draw shifts everything after it, so one seed would then give another model.
  auto exponent = [&](int base) {
    return wild ? base + rng.Between(-30, 30) : base + rng.Between(-2, 0);
  };
  for (float& v : model.projection) v = RoughFloat(rng, exponent(-5));
  for (float& v : model.classMeans) v = RoughFloat(rng, exponent(3));
  // The absolute value makes every coefficient non-negative, the constant at the end of each row
  // of 33 included.
  for (float& v : model.classCoefficients) v = std::fabs(RoughFloat(rng, exponent(-1)));
  // The top byte of a draw covers the whole signed range, -128 included, whose magnitude has no
  // positive counterpart in eight bits.
  for (auto& a : model.classAxes) a = static_cast<std::int8_t>(rng.Next() >> 56);
  model.divisor = RoughFloat(rng, 4);
  if (wild) {
    const float specials[] = {std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    // Each special value is used 20 times, and one pass puts the same value in both tables at
    // independent places. Places can repeat, so 60 is an upper limit on the entries changed in
    // each table.
    for (int i = 0; i < 60; ++i) {
      float s = specials[i % 3];
      model.classMeans[static_cast<std::size_t>(rng.Between(0, 4410 * 120 - 1))] = s;
      model.classCoefficients[static_cast<std::size_t>(rng.Between(0, 4410 * 33 - 1))] = s;
    }
    // Row 100: one projected dimension of the second stage goes infinite or NaN.
    model.projection[static_cast<std::size_t>(100 * 512 + rng.Between(0, 511))] =
        std::numeric_limits<float>::infinity();
  }
  return model;
}

// maxValue is inclusive. The 512 bytes match the 512 columns of one projection row.
std::vector<std::uint8_t> RandomFeatures(std::uint64_t seed, int maxValue) {
  SplitMix64 rng(seed);
  std::vector<std::uint8_t> f(512);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng.Between(0, maxValue));
  return f;
}

std::vector<Isa> VectorLevels() {
  // The ceiling outlasts this call, so it is raised to the top before the processor is asked. A
  // lower one left behind by another test could otherwise shorten the list.
  idchar::SetIsaCeiling(Isa::kAvx2);
  std::vector<Isa> levels;
  // The comparison relies on the Isa enumerators rising with capability. The scalar level stays
  // out of the list because it is the reference for the others.
  for (Isa isa : {Isa::kSse2, Isa::kAvx2}) {
    if (static_cast<int>(isa) <= static_cast<int>(idchar::DetectIsa())) levels.push_back(isa);
  }
  return levels;
}

// The parameter is the `wild` flag of MakeRoughModel. Each test loads its own model, so a test may
// change it, as the classification test does with the kernels pointer, without restoring it.
class IsaTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    levels_ = VectorLevels();
    // Skipping here ends SetUp before the model is built, and the test body does not run. The
    // tests can therefore count on at least one entry in levels_.
    if (levels_.empty()) GTEST_SKIP() << "no vector level on this processor";
    ASSERT_TRUE(idchar_test::LoadSyntheticModel(MakeRoughModel(GetParam() ? 101 : 100, GetParam()),
                                                held_.model));
  }
  Model& model() { return held_.model; }
  idchar::ClassifierScratch& scratch() { return held_.scratch; }

  std::vector<Isa> levels_;
  ScopedModel held_;
};

TEST_P(IsaTest, ProjectionMatchesScalar) {
  for (std::uint64_t seed = 0; seed < 8; ++seed) {
    // Seeds 0 to 3 use small feature values up to 16, seeds 4 to 7 the full byte range.
    std::vector<std::uint8_t> f = RandomFeatures(seed, seed < 4 ? 16 : 255);
    std::vector<float> expected(kProjectedDims), actual(kProjectedDims);
    idchar::ProjectFeaturesScalar(model(), f.data(), expected.data());
    for (Isa isa : levels_) {
      // The fill keeps the previous level's results from passing for this one's if a kernel leaves
      // an entry unwritten.
      std::fill(actual.begin(), actual.end(), -1.0f);
      idchar::KernelsFor(isa).projectFeatures(model(), f.data(), actual.data());
      // Bytes are compared instead of floats because a NaN never equals itself and -0 equals +0.
      // The wild model can produce NaNs, and their bits must agree too.
      EXPECT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * kProjectedDims), 0)
          << IsaName(isa) << " seed " << seed;
    }
  }
}

TEST_P(IsaTest, FirstStageMatchesScalarForAnyRangeLengthAndOffset) {
  // The short lengths step across multiples of four and eight, so that full vectors, leftovers and
  // mixtures of both occur.
  std::vector<std::int32_t> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 713, 4399, 4410};
  std::vector<std::uint8_t> f = RandomFeatures(77, 16);
  std::vector<float> y(kProjectedDims);
  idchar::ProjectFeaturesScalar(model(), f.data(), y.data());
  std::vector<float> expected(kClassCount + 8), actual(kClassCount + 8);
  for (std::int32_t n : lengths) {
    // The last offset makes the range end at the last class. For n = 4410 it is 0 again, and the
    // offsets 1 to 5 are dropped by the check below.
    for (std::int32_t first : {0, 1, 2, 3, 5, 4410 - n}) {
      if (first < 0 || first + n > kClassCount) continue;
      const std::int32_t last = first + n - 1;
      // The scalar kernel's output is indexed from the first class rounded down to a multiple of
      // four. For first = 5 the base is 4, and the distance of class 5 stands in slot 1. The eight
      // spare floats in the buffers leave room for this shift.
      const std::int32_t base = first / 4 * 4;
      idchar::CoarseDistancesScalar(model(), y.data(), first, last, expected.data());
      for (Isa isa : levels_) {
        // Every level's exact first stage is its list kernel.
        std::vector<idchar::Candidate> list(static_cast<std::size_t>(n));
        // The kernel finds each mean through the class index. The -1 is a placeholder that no
        // squared distance can equal, so an entry left untouched shows up in the comparison.
        for (std::int32_t j = 0; j < n; ++j) list[static_cast<std::size_t>(j)] = {-1.0f, first + j};
        idchar::KernelsFor(isa).firstStageDistances(y.data(), model().tables.classMeans,
                                                    list.data(), n);
        for (std::int32_t j = 0; j < n; ++j)
          actual[static_cast<std::size_t>(first - base + j)] =
              list[static_cast<std::size_t>(j)].distance;
        ASSERT_EQ(std::memcmp(actual.data() + (first - base), expected.data() + (first - base),
                              sizeof(float) * n),
                  0)
            << IsaName(isa) << " first " << first << " n " << n;
      }
    }
  }
}

TEST_P(IsaTest, FirstStageBoundsWithinTheirError) {
  // The bounds' kernel promises 85 u (Y + M_c) (u = 2^-24), 2^-142 and the
  // error it returns for its integer products; the wild model, with infinite and NaN means, must
  // not take them at all.
  ASSERT_EQ(model().coarseBoundsUsable, !GetParam());
  if (GetParam()) return;
  for (std::uint64_t seed : {31u, 32u}) {
    // Seed 31 gives features over the full byte range and seed 32 only values up to 3, so the
    // error is checked for projected vectors of different size.
    std::vector<std::uint8_t> f = RandomFeatures(seed, seed == 31u ? 255 : 3);
    std::vector<float> y(kProjectedDims);
    idchar::ProjectFeaturesScalar(model(), f.data(), y.data());
    double ySquare = 0.0;
    for (std::int32_t k = 0; k < idchar::kCoarseDims; ++k)
      ySquare += static_cast<double>(y[k]) * static_cast<double>(y[k]);
    std::vector<float> bounds(kClassCount + 8);
    for (Isa isa : levels_) {
      // The kernel writes one bound per class and returns a single error figure for its integer
      // products. That figure enters the allowance of every class below.
      const double quantised = idchar::KernelsFor(isa).coarseBounds(
          model(), y.data(), static_cast<float>(ySquare), 0, kClassCount - 1, bounds.data());
      for (std::int32_t c = 0; c < kClassCount; ++c) {
        const float* mean =
            model().tables.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
        double exact = 0.0, meanSquare = 0.0;
        // The reference sums squared differences directly in double, without the split into Y, M_c
        // and a cross product on which the allowance is based.
        for (std::int32_t k = 0; k < idchar::kCoarseDims; ++k) {
          const double d = static_cast<double>(y[k]) - static_cast<double>(mean[k]);
          exact += d * d;
          meanSquare += static_cast<double>(mean[k]) * static_cast<double>(mean[k]);
        }
        // The part with 2^-40 is relative to the exact distance and leaves room for the
        // reference's own rounding. A double sum of at most 120 terms errs by far less than that.
        const double allowed =
            85.0 * 0x1p-24 * (ySquare + meanSquare) + 0x1p-142 + 0x1p-40 * exact + quantised;
        ASSERT_LE(std::fabs(static_cast<double>(bounds[static_cast<std::size_t>(c)]) - exact),
                  allowed)
            << IsaName(isa) << " class " << c << " seed " << seed;
      }
    }
  }
}

TEST(FirstStageBounds, ErrorHoldsWhereEveryRoundingAddsUp) {
  // Class 0's -2 mu all 16000.49 units of 2^-14 (each rounds down by 0.49
  // of the 16-bit grid) and y all 837.49 units of the grid the kernel picks
  // for it (2^-10), both positive: every product's rounding errors add up, to 98% of what the
  // kernel returns for them.
  const std::vector<Isa> levels = VectorLevels();
  if (levels.empty()) GTEST_SKIP() << "no vector level on this processor";
  ScopedModel held;
  ASSERT_TRUE(idchar_test::LoadZeroModel(held.model));
  Model& model = held.model;
  const float t = std::ldexp(16000.49f, -14);
  // Only class 0 gets a mean other than zero. With t = 16000.49 / 16384, about 0.9766, each
  // component is about -0.4883, so that -2 mu is t again.
  for (std::int32_t k = 0; k < idchar::kCoarseDims; ++k) model.tables.classMeans[k] = -t / 2.0f;
  // The bounds work from derived tables, so these must be rebuilt after the means are written and
  // before the shift is read.
  idchar::BuildDerivedTables(model);
  ASSERT_EQ(model.coarseBoundShift, 14);
  const double qSum = std::ldexp(model.coarseBoundAbsSum, 14) + 40.0;
  // The grid of y: 2^-10 keeps (largest + 1/2) x the sum within 2^30,
  // 2^-11 would not.
  ASSERT_LE((837.49 + 0.5) * qSum, 0x1p30);
  // Together the two assertions hold qSum above 640856 and no higher than 1281330. Outside that
  // window another grid would be picked for y, and 837.49 would no longer be the value in grid
  // units.
  ASSERT_GT((2.0 * 837.49 + 0.5) * qSum, 0x1p30);
  std::vector<float> y(kProjectedDims, 0.0f);
  // The value is 837.49 / 1024, about 0.8179. Components past kCoarseDims stay zero and take no
  // part in the sums below.
  for (std::int32_t k = 0; k < idchar::kCoarseDims; ++k) y[k] = std::ldexp(837.49f, -10);
  double ySquare = 0.0, exact = 0.0, meanSquare = 0.0;
  for (std::int32_t k = 0; k < idchar::kCoarseDims; ++k) {
    const double m = static_cast<double>(model.tables.classMeans[k]);
    ySquare += static_cast<double>(y[k]) * static_cast<double>(y[k]);
    exact += (static_cast<double>(y[k]) - m) * (static_cast<double>(y[k]) - m);
    meanSquare += m * m;
  }
  std::vector<float> bounds(16);
  for (Isa isa : levels) {
    // Eight classes are requested, but only class 0 is checked, as the others have zero means and
    // none of the rounding errors built up here.
    const double quantised = idchar::KernelsFor(isa).coarseBounds(
        model, y.data(), static_cast<float>(ySquare), 0, 7, bounds.data());
    const double allowed =
        85.0 * 0x1p-24 * (ySquare + meanSquare) + 0x1p-142 + 0x1p-40 * exact + quantised;
    EXPECT_LE(std::fabs(static_cast<double>(bounds[0]) - exact), allowed) << IsaName(isa);
  }
}

TEST_P(IsaTest, SelectionKernelsMatchScalar) {
  // First-stage distance bits of few values (so that many equal the bound)
  // and the stored NaN, in 40 groups of 16; bounds below, at and between
  // them.
  SplitMix64 rng(GetParam() ? 41 : 42);
  std::vector<float> distances(40 * 16);
  for (float& d : distances) {
    // Picks 0 to 8 become the distance itself and 9 becomes NaN. With only ten outcomes for 640
    // entries, equal values are frequent within and between groups.
    const int pick = rng.Between(0, 9);
    d = pick == 9 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(pick);
  }
  std::vector<std::uint32_t> minima(40), expectedMinima(40);
  idchar::GroupMinima16Scalar(distances.data(), 40, expectedMinima.data());
  for (Isa isa : levels_) {
    idchar::KernelsFor(isa).groupMinima16(distances.data(), 40, minima.data());
    // The minima are bit patterns held as integers, so vector equality is an exact comparison even
    // for a NaN.
    ASSERT_EQ(minima, expectedMinima) << IsaName(isa);
  }
  for (float bound : {-1.0f, 0.0f, 0.5f, 3.0f, 8.0f, 9.0f}) {
    std::uint32_t bits = 0;
    // Non-negative floats sort like their bit patterns, which lets a bound be passed as an
    // integer. A negative bound would break this, since -1.0f is 0xBF800000 and larger than any
    // non-negative pattern, so it is passed as 0, the pattern of 0.0f.
    if (bound >= 0.0f) std::memcpy(&bits, &bound, sizeof bits);
    std::vector<std::uint64_t> expected(40 * 16), actual(40 * 16);
    const std::int32_t n = idchar::SelectCandidatesIn16Scalar(
        distances.data(), expectedMinima.data(), 40, 1000, bits, expected.data());
    expected.resize(static_cast<std::size_t>(n));
    for (Isa isa : levels_) {
      // Every level receives the scalar minima, so a difference here comes from the selection and
      // not from the minima kernel.
      const std::int32_t got = idchar::KernelsFor(isa).selectCandidatesIn16(
          distances.data(), expectedMinima.data(), 40, 1000, bits, actual.data());
      ASSERT_EQ(got, n) << IsaName(isa) << " bound " << bound;
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), actual.begin()))
          << IsaName(isa) << " bound " << bound;
    }
  }
}

TEST_P(IsaTest, AxisProjectionsMatchScalar) {
  std::vector<float> y(kProjectedDims);
  std::vector<std::uint8_t> f = RandomFeatures(5, 255);
  idchar::ProjectFeaturesScalar(model(), f.data(), y.data());
  std::vector<float> expected(kAxisCount), actual(kAxisCount);
  // The step of 7 visits 630 classes, from 0 to 4403.
  for (std::int32_t c = 0; c < kClassCount; c += 7) {
    const float* mean = model().tables.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
    const std::int8_t* axes =
        model().tables.classAxes + static_cast<std::size_t>(c) * kAxisCount * kProjectedDims;
    idchar::ProjectOnAxesScalar(y.data(), mean, axes, expected.data());
    for (Isa isa : levels_) {
      idchar::KernelsFor(isa).projectOnAxes(y.data(), mean, axes, actual.data());
      ASSERT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * kAxisCount), 0)
          << IsaName(isa) << " class " << c;
    }
  }
}

TEST_P(IsaTest, ClassificationMatchesScalar) {
  const ClassRange ranges[] = {{0, 4398}, {0, 712}, {4399, 4409}, {3, 3},
                               {1, 9},    {6, 106}, {0, 4409}};
  for (std::uint64_t seed = 0; seed < 3; ++seed) {
    std::vector<std::uint8_t> f = RandomFeatures(1000 + seed, 16);
    for (const ClassRange& range : ranges) {
      // The result: the kept entries (later ones are not written).
      const std::size_t n =
          std::min<std::size_t>(range.last - range.first + 1, idchar::kCoarseKeep);
      // Only the kernels pointer changes between the runs. Model values and derived tables are the
      // same for every level.
      model().kernels = &idchar::KernelsFor(Isa::kScalar);
      idchar::ClassifyFeatures(model(), scratch(), range, f.data());
      // The expected results are copied out because the next classification writes into the same
      // scratch.
      std::vector<Candidate> expected(scratch().candidateList, scratch().candidateList + n);
      std::vector<float> expectedY(scratch().projectedVector,
                                   scratch().projectedVector + kProjectedDims);
      for (Isa isa : levels_) {
        model().kernels = &idchar::KernelsFor(isa);
        // The pattern wipes the scalar run's list, which would otherwise match if a level wrote
        // nothing.
        std::memset(scratch().candidateList, 0xEE, sizeof(Candidate) * kClassCount);
        idchar::ClassifyFeatures(model(), scratch(), range, f.data());
        // The projected vector is compared on its own, so a failure shows whether the levels
        // already part there or only in the ranking.
        EXPECT_EQ(std::memcmp(scratch().projectedVector, expectedY.data(),
                              sizeof(float) * kProjectedDims),
                  0);
        EXPECT_EQ(std::memcmp(scratch().candidateList, expected.data(), sizeof(Candidate) * n), 0)
            << IsaName(isa) << " seed " << seed << " range " << range.first << ".." << range.last;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, IsaTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Wild") : std::string("Rough");
                         });

}  // namespace
