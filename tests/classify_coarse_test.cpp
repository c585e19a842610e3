// Projection, candidate order and the two-stage Euclidean ranking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classify/candidate_sort.h"
#include "classify/classifier.h"
#include "classify/classify_kernels.h"
#include "support/isa_levels.h"
#include "support/synthetic_data.h"

namespace {

using idchar::Candidate;
using idchar::ClassRange;
using idchar::CompareCandidates;
using idchar::kClassCount;
using idchar::kCoarseDims;
using idchar::kCoarseKeep;
using idchar::kModelFeatureLength;
using idchar::kProjectedDims;
using idchar_test::ScopedModel;

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

float* MeanOf(idchar::Model& model, std::int32_t c) {
  return model.tables.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
}

std::vector<Candidate> ListOf(const idchar::ClassifierScratch& scratch, std::int32_t count) {
  return std::vector<Candidate>(scratch.candidateList, scratch.candidateList + count);
}

bool SameBits(const Candidate& a, const Candidate& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// --- Candidate order ---------------------------------------------------------

TEST(CompareCandidatesTest, OrdersByDistanceThenClassWithNanLast) {
  struct Case {
    Candidate a, b;
    int expected;
  };
  const float one = 1.0f;
  const float nextOne = std::nextafter(1.0f, 2.0f);
  const float maxFloat = std::numeric_limits<float>::max();
  const Case cases[] = {
      {{1.0f, 9}, {2.0f, 3}, -1},
      {{2.0f, 3}, {1.0f, 9}, 1},
      {{one, 1}, {nextOne, 0}, -1},  // one ulp apart
      {{-7.5f, 4}, {0.0f, 1}, -1},   // negative discriminants first
      {{maxFloat, 0}, {-maxFloat, 1}, 1},
      {{-kInf, 8}, {-maxFloat, 2}, -1},
      {{3.0f, 5}, {3.0f, 5}, 0},
      {{3.0f, 5}, {3.0f, 7}, -1},  // equal distances: class index
      {{3.0f, 7}, {3.0f, 5}, 1},
      {{-0.0f, 6}, {0.0f, 2}, 1},  // -0 equals +0
      {{kInf, 6}, {kInf, 2}, 1},   // inf - inf is NaN, yet the two are equal
      {{kInf, 1}, {kNan, 0}, -1},  // NaN after +inf
      {{kNan, 0}, {kInf, 1}, 1},
      {{kNan, 0}, {-kInf, 1}, 1},
      {{kNan, 4}, {-kNan, 3}, 1},  // NaNs among themselves: class index
      {{kNan, 3}, {kNan, 3}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareCandidates(c.a, c.b), c.expected)
        << c.a.distance << "/" << c.a.classIndex << " vs " << c.b.distance << "/" << c.b.classIndex;
  }
}

TEST(CompareCandidatesTest, SortKeyAgreesWithComparisonOnSpecialValues) {
  const float values[] = {-kInf,
                          -std::numeric_limits<float>::max(),
                          -1.0f,
                          -std::numeric_limits<float>::denorm_min(),
                          -0.0f,
                          0.0f,
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::min(),
                          1.0f,
                          std::nextafter(1.0f, 2.0f),
                          std::numeric_limits<float>::max(),
                          kInf,
                          kNan,
                          -kNan,
                          std::numeric_limits<float>::signaling_NaN()};
  std::vector<Candidate> all;
  for (float v : values) {
    for (std::int32_t c : {0, 5, 4409}) all.push_back({v, c});
  }
  for (const Candidate& a : all) {
    for (const Candidate& b : all) {
      const int cmp = CompareCandidates(a, b);
      ASSERT_EQ(cmp, -CompareCandidates(b, a));
      const std::uint64_t ka = idchar::CandidateKey(a);
      const std::uint64_t kb = idchar::CandidateKey(b);
      ASSERT_EQ(cmp, (ka > kb) - (ka < kb))
          << a.distance << "/" << a.classIndex << " vs " << b.distance << "/" << b.classIndex;
    }
  }
  // Transitivity follows from agreeing with an integer order; the sort then
  // gives a list ordered by the comparison.
  std::vector<Candidate> shuffled(all.rbegin(), all.rend());
  std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
  idchar::SortCandidates(shuffled.data(), static_cast<std::int32_t>(shuffled.size()));
  for (std::size_t i = 1; i < shuffled.size(); ++i) {
    EXPECT_LE(CompareCandidates(shuffled[i - 1], shuffled[i]), 0) << i;
  }
}

// Short lists of hard cases (ties broken by class, NaN of either sign,
// -0 against +0, infinities) at the sizes the classifier sorts and the
// edges of the rank kernel's blocks of four; the duplicates (one class
// twice with keys that are equal) must make the rank kernel refuse and the
// comparison sort take over.
TEST(CompareCandidatesTest, EveryLevelSortsShortListsAsTheComparisonSort) {
  const float maxFloat = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float specials[] = {-kInf, -maxFloat, -1.0f,    -tiny, -0.0f, 0.0f,
                            tiny,  1.0f,      maxFloat, kInf,  kNan,  -kNan};
  auto mixed = [&](std::int32_t n, std::uint64_t seed) {
    idchar_test::SplitMix64 rng(seed);
    std::vector<Candidate> list;
    for (std::int32_t i = 0; i < n; ++i) {
      // A few values only, so that most distances tie; classes distinct
      // and out of order.
      const int pick = rng.Between(0, 15);
      const float d = pick < 12 ? specials[pick] : static_cast<float>(pick - 12);
      list.push_back({d, (i * 37 + 11) % kClassCount});
    }
    return list;
  };
  struct Case {
    const char* name;
    std::vector<Candidate> list;
    bool distinct;
  };
  std::vector<Case> cases = {
      {"empty", {}, true},
      {"one", {{kNan, 4409}}, true},
      {"three", mixed(3, 1), true},
      {"four", mixed(4, 2), true},
      {"five", mixed(5, 3), true},
      {"twenty", mixed(20, 4), true},
      {"odd", mixed(37, 5), true},
      {"largest", mixed(kCoarseKeep, 6), true},
      {"same class twice", {{2.0f, 7}, {1.0f, 3}, {2.0f, 7}, {0.5f, 9}}, false},
      {"-0 and +0 of one class", {{0.0f, 5}, {1.0f, 1}, {-0.0f, 5}}, false},
      {"NaNs of one class", {{kNan, 8}, {-kNan, 8}, {kInf, 8}}, false},
  };
  // Distinct distances (the rank kernel's first pass decides alone), one
  // class several times.
  std::vector<Candidate> spread;
  for (std::int32_t i = 0; i < kCoarseKeep; ++i) {
    // The specials but -0 (equal to +0) and the second NaN; then distinct
    // halves.
    float d = static_cast<float>((i * 53) % 89) - 40.5f;
    if (i < 12) d = i == 4 || i == 11 ? 2.25f + static_cast<float>(i) : specials[i];
    spread.push_back({d, i % 3 == 0 ? 17 : 4409 - i});
  }
  cases.push_back({"distinct distances", spread, true});
  std::vector<Candidate> longest = mixed(kCoarseKeep, 7);
  longest[kCoarseKeep - 1] = longest[0];
  cases.push_back({"largest with the last entry the first's", longest, false});

  idchar_test::MissingLevels missing;
  for (const Case& c : cases) {
    std::vector<Candidate> expected = c.list;
    idchar::SortCandidates(expected.data(), static_cast<std::int32_t>(expected.size()));
    for (idchar::Isa isa : {idchar::Isa::kScalar, idchar::Isa::kSse2, idchar::Isa::kAvx2}) {
      if (!missing.Runs(isa)) continue;
      const idchar::ClassifierKernels& kernels = idchar::KernelsFor(isa);
      std::vector<Candidate> actual = c.list;
      idchar::SortCandidates(kernels, actual.data(), static_cast<std::int32_t>(actual.size()));
      ASSERT_EQ(actual.size(), expected.size());
      for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_TRUE(SameBits(actual[i], expected[i]))
            << c.name << " at " << idchar::IsaName(isa) << ", entry " << i;
      }
      if (kernels.placeByRank == nullptr) continue;
      std::vector<std::uint64_t> keys;
      for (const Candidate& e : c.list) keys.push_back(idchar::CandidateKey(e));
      std::vector<Candidate> placed(c.list.size() + 1);
      EXPECT_EQ(kernels.placeByRank(keys.data(), c.list.data(),
                                    static_cast<std::int32_t>(c.list.size()), placed.data()),
                c.distinct)
          << c.name << " at " << idchar::IsaName(isa);
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

// The m-th smallest of distance bits by the counting kernel against
// std::nth_element: lengths at and around the kernel's vectors of eight,
// m at both ends, ties everywhere, and the largest bits a distance has
// (+inf, the stored NaN, and 2^31 - 1).
TEST(CompareCandidatesTest, CountingSelectionAgreesWithNthElement) {
  idchar_test::MissingLevels missing;
  if (!missing.Runs(idchar::Isa::kAvx2)) IDCHAR_SKIP_MISSING_LEVELS(missing);
  const idchar::ClassifierKernels& kernels = idchar::KernelsFor(idchar::Isa::kAvx2);
  ASSERT_NE(kernels.nthSmallestBits, nullptr);
  const std::uint32_t large[] = {0u,          1u,          0x3F800000u, 0x7F7FFFFFu,
                                 0x7F800000u, 0x7FC00000u, 0x7FFFFFFFu};
  struct Case {
    const char* name;
    std::int32_t count;
    int kinds;  // drawn from the largest `kinds` values above; 0: any below 2^31
  };
  const Case cases[] = {
      {"one", 1, 0},
      {"seven", 7, 3},
      {"eight", 8, 2},
      {"nine", 9, 0},
      {"sixteen, ties", 16, 2},
      {"seventeen", 17, 7},
      {"all equal", 40, 1},
      {"groups of four", 179, 7},
      {"any bits", 179, 0},
      {"the range", 713, 4},
  };
  idchar_test::SplitMix64 rng(31);
  for (const Case& c : cases) {
    std::vector<std::uint32_t> values(static_cast<std::size_t>(c.count));
    for (std::uint32_t& v : values) {
      v = c.kinds == 0 ? static_cast<std::uint32_t>(rng.Next() >> 33)
                       : large[7 - c.kinds + rng.Between(0, c.kinds - 1)];
    }
    for (std::int32_t m : {1, 2, c.count / 2 + 1, c.count - 1, c.count}) {
      if (m < 1 || m > c.count) continue;
      std::vector<std::uint32_t> sorted = values;
      std::nth_element(sorted.begin(), sorted.begin() + (m - 1), sorted.end());
      EXPECT_EQ(kernels.nthSmallestBits(values.data(), c.count, m), sorted[m - 1])
          << c.name << ", m " << m;
    }
  }
}

// --- Projection --------------------------------------------------------------

class ZeroModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(idchar_test::LoadZeroModel(held_.model)); }
  idchar::Model& model() { return held_.model; }
  idchar::ClassifierScratch& scratch() { return held_.scratch; }
  float* Weight(std::int32_t j, std::int32_t i) {
    return model().tables.projection + static_cast<std::size_t>(j) * kModelFeatureLength + i;
  }

 private:
  ScopedModel held_;
};

TEST_F(ZeroModelTest, ProjectionSumsInDoubleAndRoundsOnce) {
  // Row 0: 1 plus twelve terms of 2^-27. A float sum never leaves 1; the
  // double sum is 1 + 1.5 * 2^-24, which rounds to 1 + 2^-23.
  *Weight(0, 0) = 1.0f;
  for (std::int32_t i = 1; i <= 12; ++i) *Weight(0, i) = std::ldexp(1.0f, -27);
  // Row 1: feature bytes are unsigned (255, not -1).
  *Weight(1, 13) = 0.5f;
  // Row 119, the last one: a plain weighted sum.
  *Weight(119, 511) = -2.0f;
  *Weight(119, 0) = 0.25f;
  idchar::BuildDerivedTables(model());

  std::vector<std::uint8_t> features(kModelFeatureLength, 0);
  for (std::int32_t i = 0; i <= 12; ++i) features[i] = 1;
  features[13] = 255;
  features[511] = 16;
  std::vector<float> y(kProjectedDims, -1.0f);
  for (idchar::Isa isa : {idchar::Isa::kScalar, idchar::DetectIsa()}) {
    model().kernels = &idchar::KernelsFor(isa);
    idchar::ProjectFeatures(model(), features.data(), y.data());
    EXPECT_EQ(y[0], 1.0f + std::ldexp(1.0f, -23)) << IsaName(isa);
    EXPECT_EQ(y[1], 127.5f);
    EXPECT_EQ(y[119], -31.75f);
    for (std::int32_t j = 2; j < 119; ++j) EXPECT_EQ(y[j], 0.0f) << j;
  }
}

// --- First and second stage on hand-made means -------------------------------

TEST_F(ZeroModelTest, FullDistanceIsFloatOfFirstStagePlusRest) {
  // Squared differences: 1 and 2^-24 on the first 80 components, 2^-24 on
  // the rest. First stage: float(1 + 2^-24) = 1 (a tie, to even); then
  // float(2^-24 + 1) = 1 again. One 120-term sum would be 1 + 2^-23.
  float* y = scratch().projectedVector;
  std::fill(y, y + kProjectedDims, 0.0f);
  float* mean = MeanOf(model(), 4400);
  mean[0] = 1.0f;
  mean[1] = std::ldexp(1.0f, -12);
  mean[kCoarseDims] = -std::ldexp(1.0f, -12);
  idchar::BuildDerivedTables(model());
  idchar::ClassifyCoarse(model(), scratch(), ClassRange{4400, 4400});
  EXPECT_EQ(scratch().candidateList[0].classIndex, 4400);
  EXPECT_EQ(scratch().candidateList[0].distance, 1.0f);
  EXPECT_NE(1.0f, 1.0f + std::ldexp(1.0f, -23));
}

TEST_F(ZeroModelTest, HundredAndFirstOnEightyDimensionsIsNeverReconsidered) {
  float* y = scratch().projectedVector;
  std::fill(y, y + kProjectedDims, 0.0f);
  // Classes 0..99: 1 on the first stage, 10000 more on the rest. Class 100:
  // 2 on the first stage and nothing on the rest, the best by far on all 120.
  // Every other class: 2500 on the first stage.
  for (std::int32_t c = 0; c < kClassCount; ++c) MeanOf(model(), c)[0] = 50.0f;
  for (std::int32_t c = 0; c < 100; ++c) {
    MeanOf(model(), c)[0] = 1.0f;
    MeanOf(model(), c)[kCoarseDims + 5] = 100.0f;
  }
  MeanOf(model(), 100)[0] = 1.0f;
  MeanOf(model(), 100)[1] = 1.0f;
  idchar::BuildDerivedTables(model());

  idchar::ClassifyCoarse(model(), scratch(), ClassRange{0, 4398});
  for (std::int32_t j = 0; j < kCoarseKeep; ++j) {
    EXPECT_EQ(scratch().candidateList[j].classIndex, j);  // equal distances, by class index
    EXPECT_EQ(scratch().candidateList[j].distance, 10001.0f);
  }
}

TEST_F(ZeroModelTest, NanAndInfiniteDistancesSortLast) {
  float* y = scratch().projectedVector;
  std::fill(y, y + kProjectedDims, 0.0f);
  for (std::int32_t c = 0; c < kClassCount; ++c) MeanOf(model(), c)[3] = static_cast<float>(c % 97);
  MeanOf(model(), 2)[0] = kNan;
  MeanOf(model(), 4)[0] = kInf;
  MeanOf(model(), 6)[kCoarseDims + 1] = kNan;  // NaN only on the second stage
  MeanOf(model(), 3000)[0] = kNan;
  idchar::BuildDerivedTables(model());

  idchar::ClassifyCoarse(model(), scratch(), ClassRange{0, 10});
  std::vector<Candidate> list = ListOf(scratch(), 11);
  EXPECT_EQ(list[8].classIndex, 4);
  EXPECT_EQ(list[8].distance, kInf);
  EXPECT_EQ(list[9].classIndex, 2);
  EXPECT_EQ(list[10].classIndex, 6);
  EXPECT_TRUE(std::isnan(list[9].distance) && std::isnan(list[10].distance));

  // In a large range a NaN class is never among the kept ones.
  idchar::ClassifyCoarse(model(), scratch(), ClassRange{0, 4409});
  for (std::int32_t j = 0; j < kCoarseKeep; ++j) {
    EXPECT_FALSE(std::isnan(scratch().candidateList[j].distance)) << j;
    EXPECT_NE(scratch().candidateList[j].classIndex, 3000);
  }
}

// --- Against a plain reference on a random model ----------------------------

// A sum rounded to the stored float; the engine stores every NaN as the one
// quiet NaN 0x7FC00000.
float StoredFloat(double sum) {
  float value = static_cast<float>(sum);
  if (std::isnan(value)) {
    const std::uint32_t bits = 0x7FC00000u;
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
}

// The ranking written out directly: a full sort with CompareCandidates, the
// best 100 completed with the last 40 components and sorted again.
std::vector<Candidate> ReferenceRanking(const idchar::Model& model, const float* y,
                                        ClassRange range) {
  std::vector<Candidate> list;
  for (std::int32_t c = range.first; c <= range.last; ++c) {
    const float* mean = model.tables.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
    double s = 0.0;
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      double d = static_cast<double>(y[k]) - static_cast<double>(mean[k]);
      s += d * d;
    }
    list.push_back({StoredFloat(s), c});
  }
  auto less = [](const Candidate& a, const Candidate& b) { return CompareCandidates(a, b) < 0; };
  std::sort(list.begin(), list.end(), less);
  const std::size_t m = std::min<std::size_t>(list.size(), kCoarseKeep);
  for (std::size_t j = 0; j < m; ++j) {
    const float* mean =
        model.tables.classMeans + static_cast<std::size_t>(list[j].classIndex) * kProjectedDims;
    double r = 0.0;
    for (std::int32_t k = kCoarseDims; k < kProjectedDims; ++k) {
      double d = static_cast<double>(y[k]) - static_cast<double>(mean[k]);
      r += d * d;
    }
    list[j].distance = StoredFloat(r + static_cast<double>(list[j].distance));
  }
  std::sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(m), less);
  return list;
}

class RandomModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    held_ = new ScopedModel;
    ASSERT_TRUE(idchar_test::LoadSyntheticModel(idchar_test::MakeSyntheticModel(11), held_->model));
  }
  static void TearDownTestSuite() {
    delete held_;
    held_ = nullptr;
  }
  static idchar::Model& model() { return held_->model; }
  static idchar::ClassifierScratch& scratch() { return held_->scratch; }

  // Checks entries 0..m-1 bit for bit (later entries are not part of the
  // result).
  static void ExpectRankingMatchesReference(ClassRange range) {
    const std::int32_t n = range.last - range.first + 1;
    const std::int32_t m = std::min(n, kCoarseKeep);
    std::vector<Candidate> expected = ReferenceRanking(model(), scratch().projectedVector, range);
    idchar::ClassifyCoarse(model(), scratch(), range);
    std::vector<Candidate> actual = ListOf(scratch(), n);
    for (std::int32_t j = 0; j < m; ++j) {
      ASSERT_TRUE(SameBits(actual[j], expected[j]))
          << "entry " << j << ": " << actual[j].classIndex << "/" << actual[j].distance << " vs "
          << expected[j].classIndex << "/" << expected[j].distance;
    }
  }

  static ScopedModel* held_;
};

ScopedModel* RandomModelTest::held_ = nullptr;

TEST_F(RandomModelTest, RankingMatchesReferenceForEveryKindOfRange) {
  const ClassRange ranges[] = {
      {0, 0},   {4409, 4409}, {4399, 4409}, {0, 10},   {1, 7},    {2, 101},     {5, 104},
      {3, 103}, {0, 712},     {0, 4398},    {0, 4409}, {3, 4001}, {1000, 1099},
  };
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    std::vector<std::uint8_t> features = idchar_test::MakeSyntheticFeatures(seed);
    idchar::ProjectFeatures(model(), features.data(), scratch().projectedVector);
    for (const ClassRange& range : ranges) {
      SCOPED_TRACE(::testing::Message()
                   << "seed " << seed << " range " << range.first << ".." << range.last);
      ExpectRankingMatchesReference(range);
    }
  }
}

TEST_F(RandomModelTest, ExactMeanRanksFirstAtDistanceZero) {
  std::vector<std::uint8_t> features = idchar_test::MakeSyntheticFeatures(5);
  idchar::ProjectFeatures(model(), features.data(), scratch().projectedVector);
  std::vector<float> saved(MeanOf(model(), 1234), MeanOf(model(), 1234) + kProjectedDims);
  std::copy(scratch().projectedVector, scratch().projectedVector + kProjectedDims,
            MeanOf(model(), 1234));
  idchar::BuildDerivedTables(model());
  idchar::ClassifyCoarse(model(), scratch(), ClassRange{0, 4398});
  EXPECT_EQ(scratch().candidateList[0].classIndex, 1234);
  EXPECT_EQ(scratch().candidateList[0].distance, 0.0f);
  EXPECT_GT(scratch().candidateList[1].distance, 0.0f);
  std::copy(saved.begin(), saved.end(), MeanOf(model(), 1234));
  idchar::BuildDerivedTables(model());
}

TEST_F(ZeroModelTest, TiesAcrossTheCutOffGoByClassIndex) {
  // 300 classes share one mean; the others are far. Whatever the sort, the
  // kept 100 are the lowest class indices of the tied ones, in order.
  float* y = scratch().projectedVector;
  for (std::int32_t k = 0; k < kProjectedDims; ++k) y[k] = static_cast<float>(k % 7) - 3.0f;
  for (std::int32_t c = 0; c < kClassCount; ++c) MeanOf(model(), c)[0] = 1000.0f;
  std::vector<std::int32_t> tied;
  for (std::int32_t c = 4398; c >= 0 && tied.size() < 300; c -= 13) tied.push_back(c);
  for (std::int32_t c : tied) MeanOf(model(), c)[0] = 0.5f;
  std::sort(tied.begin(), tied.end());
  idchar::BuildDerivedTables(model());
  idchar::ClassifyCoarse(model(), scratch(), ClassRange{0, 4398});
  for (std::int32_t j = 0; j < kCoarseKeep; ++j) {
    EXPECT_EQ(scratch().candidateList[j].classIndex, tied[j]) << j;
  }
}

// --- The selection of the kept entries, against the reference -------------

// Models whose first-stage distances crowd around the 100th: clusters of
// classes, the best ones side by side or spread out, ties at the cut-off,
// NaN and infinite components. Each is checked over ranges of every kind of
// length and offset, at every instruction-set level this processor has.
class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(idchar_test::LoadZeroModel(held_.model)); }
  idchar::Model& model() { return held_.model; }
  idchar::ClassifierScratch& scratch() { return held_.scratch; }

  // A float with a random 24-bit mantissa in +-[1, 2) * 2^exponent, so that
  // sums round and any change of order would show.
  static float RoughFloat(idchar_test::SplitMix64& rng, int exponent) {
    const std::uint64_t r = rng.Next();
    const float v = std::ldexp(1.0f + std::ldexp(static_cast<float>(r & 0x7FFFFF), -23), exponent);
    return (r >> 63) != 0 ? -v : v;
  }

  void ExpectEveryRangeMatchesReference() {
    idchar::BuildDerivedTables(model());
    const ClassRange ranges[] = {{0, 0},    {4399, 4409}, {0, 99},      {1, 100},     {0, 100},
                                 {7, 107},  {4309, 4409}, {0, 712},     {1, 713},     {0, 4398},
                                 {3, 4401}, {0, 4409},    {2000, 2100}, {1000, 1713}, {0, 399},
                                 {5, 406},  {9, 1607},    {2, 1601}};
    idchar_test::MissingLevels missing;
    for (idchar::Isa isa : {idchar::Isa::kScalar, idchar::Isa::kSse2, idchar::Isa::kAvx2}) {
      if (!missing.Runs(isa)) continue;
      model().kernels = &idchar::KernelsFor(isa);
      for (const ClassRange& range : ranges) {
        SCOPED_TRACE(::testing::Message()
                     << IsaName(isa) << " range " << range.first << ".." << range.last);
        const std::int32_t n = range.last - range.first + 1;
        const std::int32_t m = std::min(n, kCoarseKeep);
        const std::vector<Candidate> expected =
            ReferenceRanking(model(), scratch().projectedVector, range);
        std::memset(scratch().candidateList, 0xEE, sizeof(Candidate) * kClassCount);
        idchar::ClassifyCoarse(model(), scratch(), range);
        for (std::int32_t j = 0; j < m; ++j) {
          const Candidate& actual = scratch().candidateList[j];
          ASSERT_TRUE(SameBits(actual, expected[j]))
              << "entry " << j << ": " << actual.classIndex << "/" << actual.distance << " vs "
              << expected[j].classIndex << "/" << expected[j].distance;
        }
      }
    }
    IDCHAR_SKIP_MISSING_LEVELS(missing);
  }

  ScopedModel held_;
};

TEST_F(SelectionTest, ClassesInClustersWithTheFeaturesNearOneOfThem) {
  idchar_test::SplitMix64 rng(21);
  std::vector<std::vector<float>> centres(30, std::vector<float>(kProjectedDims));
  for (auto& centre : centres) {
    for (float& v : centre) v = RoughFloat(rng, 2);
  }
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    const std::vector<float>& centre = centres[static_cast<std::size_t>(rng.Between(0, 29))];
    for (std::int32_t k = 0; k < kProjectedDims; ++k)
      MeanOf(model(), c)[k] = centre[k] + RoughFloat(rng, -5);
  }
  for (std::int32_t target : {2345, 40, 4405}) {
    SCOPED_TRACE(::testing::Message() << "near class " << target);
    for (std::int32_t k = 0; k < kProjectedDims; ++k) {
      scratch().projectedVector[k] = MeanOf(model(), target)[k] + RoughFloat(rng, -7);
    }
    ExpectEveryRangeMatchesReference();
  }
}

TEST_F(SelectionTest, BestClassesSideBySideOrOnePerGroup) {
  // Far classes everywhere; the near ones either consecutive (few groups
  // hold all of them) or one in every 43 (one per group or less).
  idchar_test::SplitMix64 rng(22);
  for (std::int32_t k = 0; k < kProjectedDims; ++k)
    scratch().projectedVector[k] = RoughFloat(rng, 0);
  // The last layout puts one near class in every group of four, so that
  // the group minima bound the best exactly.
  const char* const layouts[] = {"side by side", "spread out", "one in every four"};
  for (int layout = 0; layout < 3; ++layout) {
    SCOPED_TRACE(layouts[layout]);
    for (std::int32_t c = 0; c < kClassCount; ++c) {
      const bool near = layout == 0   ? (c >= 1000 && c < 1150) || c < 30
                        : layout == 1 ? c % 43 == 5
                                      : c % 4 == 1;
      for (std::int32_t k = 0; k < kProjectedDims; ++k) {
        MeanOf(model(), c)[k] = scratch().projectedVector[k] + RoughFloat(rng, near ? -3 : 3);
      }
    }
    ExpectEveryRangeMatchesReference();
  }
}

TEST_F(SelectionTest, TiesAtTheHundredthDistance) {
  // Distances 1, 4 and 9 exactly (one component of 1, 2 or 3): 60 classes at
  // 1, 300 at 4 spread over the range, the rest at 9. The 100th distance is
  // 4 for the long ranges, shared by far more classes than are kept.
  std::fill(scratch().projectedVector, scratch().projectedVector + kProjectedDims, 0.0f);
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    const float v = c % 73 == 0 ? 1.0f : c % 13 == 4 ? 2.0f : 3.0f;
    MeanOf(model(), c)[c % kCoarseDims] = v;
    MeanOf(model(), c)[kCoarseDims + c % 40] = static_cast<float>(c % 5);
  }
  ExpectEveryRangeMatchesReference();
  // Every class at one distance: the kept ones are the lowest class indices.
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    std::fill(MeanOf(model(), c), MeanOf(model(), c) + kProjectedDims, 0.0f);
    MeanOf(model(), c)[3] = 0.5f;
  }
  ExpectEveryRangeMatchesReference();
}

TEST_F(SelectionTest, SumsWhoseOrderDecidesTheirFloat) {
  // Squared differences of 1, then 2^-24 (1 + 2^-24 is a tie between two
  // floats), then 2^-54 on every later component of the stage: in order
  // each 2^-54 vanishes and the tie goes to 1; summed in another order they
  // lift the sum above the tie. On the first stage, on the second, and on
  // both; every other class far away.
  std::fill(scratch().projectedVector, scratch().projectedVector + kProjectedDims, 0.0f);
  for (std::int32_t c = 0; c < kClassCount; ++c) MeanOf(model(), c)[7] = 100.0f;
  auto tie = [&](std::int32_t c, std::int32_t from, std::int32_t to) {
    float* mean = MeanOf(model(), c);
    mean[7] = 0.0f;
    mean[from] = 1.0f;
    mean[from + 1] = 0x1p-12f;
    for (std::int32_t k = from + 2; k < to; ++k) mean[k] = 0x1p-27f;
  };
  for (std::int32_t c : {0, 50, 98, 1000, 4400, 4405}) tie(c, 0, kCoarseDims);
  for (std::int32_t c : {3, 60, 99, 1001, 4401, 4409}) tie(c, kCoarseDims, kProjectedDims);
  for (std::int32_t c : {5, 4403}) {
    tie(c, 0, kCoarseDims);
    tie(c, kCoarseDims, kProjectedDims);
  }
  ExpectEveryRangeMatchesReference();
}

TEST_F(SelectionTest, NanAndInfiniteComponents) {
  idchar_test::SplitMix64 rng(23);
  for (std::int32_t k = 0; k < kProjectedDims; ++k)
    scratch().projectedVector[k] = RoughFloat(rng, 1);
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    for (std::int32_t k = 0; k < kProjectedDims; ++k) MeanOf(model(), c)[k] = RoughFloat(rng, 1);
  }
  // Scattered through every range, near the start and end of the blocks too.
  for (std::int32_t c = 0; c < kClassCount; c += 37) {
    const int kind = (c / 37) % 4;
    const std::int32_t k = kind == 3 ? kCoarseDims + c % 40 : c % kCoarseDims;
    MeanOf(model(), c)[k] = kind == 0 ? kNan : kind == 1 ? kInf : kind == 2 ? -kInf : kNan;
  }
  // A range of 101 with one class left out: it must be a NaN one.
  for (std::int32_t c = 4309; c <= 4409; c += 9) MeanOf(model(), c)[0] = kNan;
  ExpectEveryRangeMatchesReference();
}

TEST_F(SelectionTest, DistancesFloatSumsCannotOrder) {
  // The vector levels rank by float sums first and compute exact distances
  // only near the 100th; these models put the 100th where the float sums
  // are least able to tell: differences that are permutations of one set
  // (equal exact sums, float sums some ulps apart), sums just below and
  // above the largest the float route takes, float overflow, and underflow.
  idchar_test::SplitMix64 rng(24);
  std::vector<float> base(kCoarseDims);
  struct Case {
    const char* name;
    int exponent;      // of the components' differences
    int nearFraction;  // one class in this many is near; the others 4x further
  };
  const Case cases[] = {
      {"ulps apart", 0, 1},       {"near 2^96", 42, 3},      {"near 2^100", 46, 3},
      {"above 2^100", 50, 3},     {"float overflow", 62, 3}, {"underflow", -68, 3},
      {"deep underflow", -80, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (float& v : base) v = RoughFloat(rng, c.exponent);
    std::fill(scratch().projectedVector, scratch().projectedVector + kProjectedDims, 0.0f);
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      scratch().projectedVector[k] = RoughFloat(rng, c.exponent);
    }
    std::vector<float> diff = base;
    for (std::int32_t cls = 0; cls < kClassCount; ++cls) {
      // A new order of the same differences for every class.
      for (std::int32_t k = kCoarseDims - 1; k > 0; --k) {
        std::swap(diff[k], diff[static_cast<std::size_t>(rng.Between(0, k))]);
      }
      const float scale = cls % c.nearFraction == 0 ? 1.0f : 2.0f;
      float* mean = MeanOf(model(), cls);
      for (std::int32_t k = 0; k < kCoarseDims; ++k) {
        mean[k] = scratch().projectedVector[k] - scale * diff[k];
      }
      // One ulp more in one component for some classes.
      if (cls % 5 == 1) mean[cls % kCoarseDims] = std::nextafter(mean[cls % kCoarseDims], kInf);
      for (std::int32_t k = kCoarseDims; k < kProjectedDims; ++k) {
        mean[k] = static_cast<float>(cls % 3);
      }
    }
    ExpectEveryRangeMatchesReference();
  }
}

}  // namespace
