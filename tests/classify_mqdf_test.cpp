// The MQDF discriminant and the re-ranking of the best candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classify/classifier.h"
#include "support/synthetic_data.h"

namespace {

using idchar::Candidate;
using idchar::ClassRange;
using idchar::kAxisCount;
using idchar::kClassCount;
using idchar::kProjectedDims;
using idchar_test::ScopedModel;

// The three helpers point into the model's own tables, so a write changes the model at once.
// Derived tables do not follow by themselves, and the tests call BuildDerivedTables after their
// edits.
float* MeanOf(idchar::Model& model, std::int32_t c) {
  return model.tables.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
}
std::int8_t* AxisOf(idchar::Model& model, std::int32_t c, std::int32_t k) {
  // Axes are stored class by class, 32 rows of 120 signed bytes each. Axis 1 of class 77 starts at
  // byte (77 * 32 + 1) * 120 = 295800.
  return model.tables.classAxes + (static_cast<std::size_t>(c) * kAxisCount + k) * kProjectedDims;
}
float* CoefficientsOf(idchar::Model& model, std::int32_t c) {
  // A row holds kAxisCount weights followed by the additive constant, which is why the tests reach
  // the constant at index kAxisCount.
  return model.tables.classCoefficients + static_cast<std::size_t>(c) * (kAxisCount + 1);
}

// Each test gets a fresh model of zeros, so whatever a test does not set contributes nothing, and
// its edits need no undoing.
class ZeroMqdfTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(idchar_test::LoadZeroModel(held_.model)); }
  idchar::Model& model() { return held_.model; }
  idchar::ClassifierScratch& scratch() { return held_.scratch; }

 private:
  ScopedModel held_;
};

TEST_F(ZeroMqdfTest, HandComputedDiscriminant) {
  // y - mu = (1, 2, 0, ...): d = 5. Axes: (64, 0), (0, -128), (3, 5) give
  // p = 64, -256, 13; S = 4096 * 0.5 + 65536 * 0.25 + 169 * 1 = 18601.
  // ((5 - 18601 / 16384) / 2) + -3.5, every step exact in double.
  const std::int32_t c = 77;
  float* y = scratch().projectedVector;
  std::fill(y, y + kProjectedDims, 0.0f);
  y[0] = 1.5f;
  y[1] = 2.0f;
  // This component equals the mean's below, so the difference is zero and d stays 1 + 4 = 5.
  y[50] = 9.0f;
  MeanOf(model(), c)[0] = 0.5f;
  MeanOf(model(), c)[50] = 9.0f;
  AxisOf(model(), c, 0)[0] = 64;
  AxisOf(model(), c, 1)[1] = -128;
  AxisOf(model(), c, 2)[0] = 3;
  AxisOf(model(), c, 2)[1] = 5;
  float* w = CoefficientsOf(model(), c);
  w[0] = 0.5f;
  w[1] = 0.25f;
  w[2] = 1.0f;
  w[3] = 0.75f;  // axis 3 is zero: no contribution
  w[kAxisCount] = -3.5f;
  model().tables.divisor = 2.0f;
  idchar::BuildDerivedTables(model());

  // The division by 16384 = 128^2 means that an axis byte counts in units of 1/128. The value
  // comes to about -1.5677.
  const double expected = ((5.0 - 18601.0 / 16384.0) / 2.0) + -3.5;
  // The squared distance is passed in by the caller and not recomputed. The last argument receives
  // the axis projections, which are checked next.
  EXPECT_EQ(idchar::ClassDiscriminant(model(), y, c, 5.0f, scratch().axisProjections), expected);
  EXPECT_EQ(scratch().axisProjections[0], 64.0f);
  EXPECT_EQ(scratch().axisProjections[1], -256.0f);
  EXPECT_EQ(scratch().axisProjections[2], 13.0f);
  for (std::int32_t k = 3; k < kAxisCount; ++k) EXPECT_EQ(scratch().axisProjections[k], 0.0f);
}

TEST_F(ZeroMqdfTest, AxisProjectionIsRoundedToFloatBeforeSquaring) {
  // p = 127 * (1 + 2^-23) is not a float; the discriminant squares the
  // stored, rounded p.
  const std::int32_t c = 5;
  float* y = scratch().projectedVector;
  std::fill(y, y + kProjectedDims, 0.0f);
  y[119] = std::nextafter(1.0f, 2.0f);
  // The last component of the last axis is used, so the end of both loops has to be reached for
  // the result to be right.
  AxisOf(model(), c, 31)[119] = 127;
  CoefficientsOf(model(), c)[31] = 1.0f;
  model().tables.divisor = 1.0f;
  idchar::BuildDerivedTables(model());

  const double exact = 127.0 * static_cast<double>(y[119]);
  // Floats near 127 are 2^-17 apart, and 127 * 2^-23 is about 1.98 of these steps, so the stored
  // value is 127 + 2^-16.
  const float stored = static_cast<float>(exact);
  // Were the two equal, the test could not tell a rounded projection from an unrounded one.
  ASSERT_NE(static_cast<double>(stored), exact);
  const double d = 1000.0;
  // With divisor 1 and constant 0 only d minus the scaled square remains, about 999.0156. 1000 is
  // exact as a float, so passing d adds no rounding.
  const double expected = d - (static_cast<double>(stored) * stored) * 0x1p-14;
  EXPECT_EQ(
      idchar::ClassDiscriminant(model(), y, c, static_cast<float>(d), scratch().axisProjections),
      expected);
  EXPECT_EQ(scratch().axisProjections[31], stored);
}

TEST_F(ZeroMqdfTest, ProjectOnAxesUsesSignedBytesAndDoubleDifferences) {
  // Axis 0 takes (2^24 - 0.5) - (2^24 - 0) = -0.5: the first difference is no
  // float (a float difference would round it to 2^24 and give 0).
  std::vector<float> y(kProjectedDims, 0.0f), mu(kProjectedDims, 0.0f);
  std::vector<std::int8_t> axes(static_cast<std::size_t>(kAxisCount) * kProjectedDims, 0);
  y[0] = 16777216.0f;
  mu[0] = 0.5f;
  y[1] = 16777216.0f;
  y[7] = 0.25f;
  axes[0] = 1;
  axes[1] = -1;
  // Axes 1 and 2 meet only the difference 0.25 and give -128 * 0.25 = -32 and 127 * 0.25 = 31.75.
  // Read as unsigned, the byte of -128 would give +32.
  axes[kProjectedDims + 7] = -128;
  axes[2 * kProjectedDims + 7] = 127;
  std::vector<float> p(kAxisCount, 99.0f);
  // The list is built once before the first pass, so DetectIsa is asked before the body lowers the
  // ceiling to scalar.
  for (idchar::Isa isa : {idchar::Isa::kScalar, idchar::DetectIsa()}) {
    idchar::SetIsaCeiling(isa);
    idchar::ProjectOnAxes(y.data(), mu.data(), axes.data(), p.data());
    EXPECT_EQ(p[0], -0.5f) << IsaName(isa);
    EXPECT_EQ(p[1], -32.0f);
    EXPECT_EQ(p[2], 31.75f);
    for (std::int32_t k = 3; k < kAxisCount; ++k) EXPECT_EQ(p[k], 0.0f) << k;
  }
  // The ceiling is not part of the fixture and would stay in force for later tests, so it is put
  // back to the top.
  idchar::SetIsaCeiling(idchar::Isa::kAvx2);
}

TEST_F(ZeroMqdfTest, WeightedSumWhoseOrderDecidesTheFloat) {
  // y = 0 (the zero projection), axis k picks component k: p = 1, 2^-12
  // and 2^-27 on the other 30 axes, weights 2^14. In order the sum is
  // 2^14 (1 + 2^-24), the 2^-54 parts vanishing; the distance is 1 (its
  // own tie, to even); with divisor 1 and constant -1 the discriminant is
  // -(1 + 2^-24), a tie stored as -1. Summed in any other order the 2^-54
  // parts lift it to -(1 + 2^-23). At every level, in ranges of one class
  // and of eleven.
  const std::int32_t c = 4404;
  float* mean = MeanOf(model(), c);
  mean[0] = -1.0f;
  mean[1] = -0x1p-12f;
  // Each of these 30 axes adds 2^-54 to the weighted sum, a quarter of a double's step at 1, so
  // each one added to the large part is lost. Summed among themselves first they reach about
  // 2^-49, which survives.
  for (std::int32_t k = 2; k < kAxisCount; ++k) mean[k] = -0x1p-27f;
  for (std::int32_t k = 0; k < kAxisCount; ++k) {
    AxisOf(model(), c, k)[k] = 1;
    CoefficientsOf(model(), c)[k] = 16384.0f;
  }
  CoefficientsOf(model(), c)[kAxisCount] = -1.0f;
  model().tables.divisor = 1.0f;
  const std::vector<std::uint8_t> features(idchar::kModelFeatureLength, 3);
  for (idchar::Isa isa : {idchar::Isa::kScalar, idchar::Isa::kSse2, idchar::Isa::kAvx2}) {
    // The ceiling is lowered only while the derived tables are built and is raised again before
    // classifying. The level under test must therefore be fixed by BuildDerivedTables.
    idchar::SetIsaCeiling(isa);
    idchar::BuildDerivedTables(model());
    idchar::SetIsaCeiling(idchar::Isa::kAvx2);
    for (const ClassRange range : {ClassRange{c, c}, ClassRange{4399, 4409}}) {
      idchar::ClassifyFeatures(model(), scratch(), range, features.data());
      const Candidate* list = scratch().candidateList;
      const std::int32_t n = range.last - range.first + 1;
      // The entry is looked up by class because the test concerns its value and not its place in
      // the ranking.
      const Candidate* found =
          std::find_if(list, list + n, [&](const Candidate& k) { return k.classIndex == c; });
      ASSERT_NE(found, list + n) << IsaName(isa);
      EXPECT_EQ(found->distance, -1.0f) << IsaName(isa) << ", range " << range.first;
    }
  }
  idchar::BuildDerivedTables(model());
}

// --- Re-ranking on a random model -------------------------------------------

class RandomMqdfTest : public ::testing::Test {
 protected:
  // One model serves the whole suite, so it is loaded only once. A test that edits it has to
  // restore the values and rebuild the derived tables, or the following tests would run on a
  // changed model.
  static void SetUpTestSuite() {
    held_ = new ScopedModel;
    ASSERT_TRUE(idchar_test::LoadSyntheticModel(idchar_test::MakeSyntheticModel(23), held_->model));
  }
  static void TearDownTestSuite() {
    delete held_;
    held_ = nullptr;
  }
  void SetUp() override { features_ = idchar_test::MakeSyntheticFeatures(8); }
  static idchar::Model& model() { return held_->model; }
  static idchar::ClassifierScratch& scratch() { return held_->scratch; }

  // The coarse ranking alone, for comparison.
  std::vector<Candidate> CoarseRanking(ClassRange range) {
    // The coarse stage reads the projected vector from the scratch, so the projection must come
    // first. That vector stays there after the return, and the re-ranking test goes on to use it.
    idchar::ProjectFeatures(model(), features_.data(), scratch().projectedVector);
    idchar::ClassifyCoarse(model(), scratch(), range);
    return std::vector<Candidate>(scratch().candidateList,
                                  scratch().candidateList + (range.last - range.first + 1));
  }

  std::vector<std::uint8_t> features_;
  static ScopedModel* held_;
};

ScopedModel* RandomMqdfTest::held_ = nullptr;

TEST_F(RandomMqdfTest, RescoresTheBestTwentyOrAllOfASmallerRange) {
  // The sizes are 11, 10, 19, 20, 21, 713 and 4399 classes, which puts ranges just below, at and
  // just above the limit of 20.
  const ClassRange ranges[] = {{4399, 4409}, {0, 9},   {100, 118}, {7, 26},
                               {0, 20},      {0, 712}, {0, 4398}};
  for (const ClassRange& range : ranges) {
    SCOPED_TRACE(::testing::Message() << "range " << range.first << ".." << range.last);
    const std::int32_t n = range.last - range.first + 1;
    const std::int32_t f = std::min(n, 20);
    std::vector<Candidate> coarse = CoarseRanking(range);
    std::vector<Candidate> rescored(coarse.begin(), coarse.begin() + f);
    for (Candidate& c : rescored) {
      // The coarse distance goes in as the discriminant's d and is then replaced by the result,
      // rounded to float as in the list it is compared with.
      c.distance = static_cast<float>(idchar::ClassDiscriminant(
          model(), scratch().projectedVector, c.classIndex, c.distance, scratch().axisProjections));
    }
    std::sort(rescored.begin(), rescored.end(), [](const Candidate& a, const Candidate& b) {
      return idchar::CompareCandidates(a, b) < 0;
    });

    idchar::ClassifyFeatures(model(), scratch(), range, features_.data());
    const Candidate* list = scratch().candidateList;
    for (std::int32_t j = 0; j < f; ++j) {
      EXPECT_EQ(std::memcmp(&list[j], &rescored[j], sizeof(Candidate)), 0) << "entry " << j;
    }
    // Entries past the re-scored ones keep their Euclidean distances.
    for (std::int32_t j = f; j < std::min(n, 100); ++j) {
      EXPECT_EQ(std::memcmp(&list[j], &coarse[j], sizeof(Candidate)), 0) << "entry " << j;
    }
  }
}

TEST_F(RandomMqdfTest, ZeroDistanceClassScoresItsConstant) {
  const std::int32_t c = 4321;
  idchar::ProjectFeatures(model(), features_.data(), scratch().projectedVector);
  std::vector<float> saved(MeanOf(model(), c), MeanOf(model(), c) + kProjectedDims);
  // With the mean equal to the projected vector, the distance and all axis projections are zero.
  // Whatever the divisor, unless zero, (0 - 0) / divisor adds nothing and the constant remains.
  std::copy(scratch().projectedVector, scratch().projectedVector + kProjectedDims,
            MeanOf(model(), c));
  idchar::BuildDerivedTables(model());

  const double constant = static_cast<double>(CoefficientsOf(model(), c)[kAxisCount]);
  EXPECT_EQ(idchar::ClassDiscriminant(model(), scratch().projectedVector, c, 0.0f,
                                      scratch().axisProjections),
            constant);
  idchar::ClassifyFeatures(model(), scratch(), ClassRange{0, 4398}, features_.data());
  const Candidate* list = scratch().candidateList;
  // Distance 0 is the smallest possible, so the class passes the coarse stage. Its constant then
  // decides its place among the 20 re-scored entries, so all of these are searched.
  const Candidate* hit =
      std::find_if(list, list + 20, [](const Candidate& x) { return x.classIndex == c; });
  ASSERT_NE(hit, list + 20);
  EXPECT_EQ(hit->distance, static_cast<float>(constant));

  std::copy(saved.begin(), saved.end(), MeanOf(model(), c));
  idchar::BuildDerivedTables(model());
}

TEST_F(RandomMqdfTest, NegativeDiscriminantsSortFirst) {
  const ClassRange range{0, 4398};
  // The ranking is taken before the constants change, because it decides which classes are edited.
  // Positions 14 and 17 lie within the best 20, so both classes are re-scored, which is where the
  // constant counts.
  std::vector<Candidate> coarse = CoarseRanking(range);
  // The 15th and 18th by distance get very negative constants.
  const std::int32_t a = coarse[14].classIndex;
  const std::int32_t b = coarse[17].classIndex;
  const float savedA = CoefficientsOf(model(), a)[kAxisCount];
  const float savedB = CoefficientsOf(model(), b)[kAxisCount];
  CoefficientsOf(model(), a)[kAxisCount] = -1.0e6f;
  CoefficientsOf(model(), b)[kAxisCount] = -2.0e6f;
  idchar::BuildDerivedTables(model());

  idchar::ClassifyFeatures(model(), scratch(), range, features_.data());
  const Candidate* list = scratch().candidateList;
  // The later of the two by distance has the lower constant and must come first, which shows that
  // the discriminant and not the coarse order decides.
  EXPECT_EQ(list[0].classIndex, b);
  EXPECT_EQ(list[1].classIndex, a);
  EXPECT_LT(list[0].distance, list[1].distance);
  EXPECT_LT(list[1].distance, 0.0f);
  for (std::int32_t j = 2; j < 20; ++j) EXPECT_GT(list[j].distance, 0.0f);

  CoefficientsOf(model(), a)[kAxisCount] = savedA;
  CoefficientsOf(model(), b)[kAxisCount] = savedB;
  idchar::BuildDerivedTables(model());
}

TEST_F(RandomMqdfTest, ZeroDivisorGivesInfinitiesAndNanSortedLast) {
  const float savedDivisor = model().tables.divisor;
  // For the other classes a nonzero numerator over zero gives an infinity, whose sign follows the
  // numerator.
  model().tables.divisor = 0.0f;
  // One class at distance 0 from the projected vector: (0 - 0) / 0 is NaN.
  const std::int32_t c = 4405;
  idchar::ProjectFeatures(model(), features_.data(), scratch().projectedVector);
  std::vector<float> saved(MeanOf(model(), c), MeanOf(model(), c) + kProjectedDims);
  std::copy(scratch().projectedVector, scratch().projectedVector + kProjectedDims,
            MeanOf(model(), c));
  idchar::BuildDerivedTables(model());

  idchar::ClassifyFeatures(model(), scratch(), ClassRange{4399, 4409}, features_.data());
  const Candidate* list = scratch().candidateList;
  // The range has 11 classes, fewer than 20, so all are re-scored and index 10 is the last entry.
  EXPECT_EQ(list[10].classIndex, c);
  EXPECT_TRUE(std::isnan(list[10].distance));
  for (std::int32_t j = 0; j < 10; ++j) {
    EXPECT_TRUE(std::isinf(list[j].distance)) << j;
    // The result must be strictly negative. Ten infinities have only two signs, so some distances
    // are equal and the comparison has to settle those by more than the distance. The last pass
    // compares an infinity with the NaN, where a plain `<` would be false both ways.
    EXPECT_LT(idchar::CompareCandidates(list[j], list[j + 1]), 0) << j;
  }

  // The divisor and the mean are both put back before the rebuild, so the derived tables match the
  // shared model again.
  model().tables.divisor = savedDivisor;
  std::copy(saved.begin(), saved.end(), MeanOf(model(), c));
  idchar::BuildDerivedTables(model());
}

}  // namespace
