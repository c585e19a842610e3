// The projection by integer products gives the ordered sums' bits, and
// rows or feature vectors where the integers would not be exact take the
// ordered sums: hand-made rows where the two differ, at and beyond each
// row's limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classify/classifier.h"
#include "classify/classify_kernels.h"
#include "classify/projection_pieces.h"
#include "support/synthetic_data.h"

namespace {

using idchar::Isa;
using idchar::kModelFeatureLength;
using idchar::kProjectedDims;
using idchar_test::ScopedModel;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct Entry {
  std::int32_t column;
  float value;
};

struct ProjectionCase {
  const char* name;
  std::vector<Entry> row;       // row 4 (block 1); the rest of the row is zero
  float rowFill;                // every other column of row 4, before `row`
  std::vector<Entry> features;  // the rest are zero
  std::uint8_t featureFill;     // every other feature, before `features`
  std::int32_t blockLimit;      // expected limit of block 1
};

// Eight weights 1, then 2^-21 (1 + 2^-23), then eight weights -1: the
// middle one's last bit is 2^-44, the row's grid, so the sum of magnitudes
// (16) allows bytes up to 31. Under bytes of 64, 512 + the middle term
// loses that bit: the ordered sum is 2^-21, the exact one the middle term.
const float kTiny = std::ldexp(1.0f + std::ldexp(1.0f, -23), -21);

std::vector<Entry> TinyTermRow() {
  std::vector<Entry> row;
  for (std::int32_t i = 0; i < 8; ++i) row.push_back({i, 1.0f});
  row.push_back({8, kTiny});
  for (std::int32_t i = 9; i < 17; ++i) row.push_back({i, -1.0f});
  return row;
}

// Bytes b on the sixteen weights 1 and -1, 1 on the middle one.
std::vector<Entry> TinyTermFeatures(float b) {
  std::vector<Entry> f;
  for (std::int32_t i = 0; i < 17; ++i) f.push_back({i, i == 8 ? 1.0f : b});
  return f;
}

// A row of 2^-8 whose first weight, 2^-24 (1 + 2^-23), sets the grid to
// 2^-47: the sum of magnitudes (about 2) allows bytes up to 32 only.
const std::vector<Entry> kFineGridRow = {{0, std::ldexp(1.0f + std::ldexp(1.0f, -23), -24)}};
const float kFineGridFill = std::ldexp(1.0f, -8);

const ProjectionCase kCases[] = {
    {"tiny term lost by the ordered sum", TinyTermRow(), 0.0f, TinyTermFeatures(64), 0, 31},
    {"the same row at its limit", TinyTermRow(), 0.0f, TinyTermFeatures(31), 0, 31},
    {"the same row just past its limit", TinyTermRow(), 0.0f, TinyTermFeatures(32), 0, 31},
    // Past the byte limit, the terms' magnitudes decide: here their sum
    // (about 16) is far inside the exact range, so the integers serve...
    {"one large byte past a fine grid's limit", kFineGridRow, kFineGridFill, {{5, 100}}, 8, 32},
    // ...and here (about 80, the range ends at 64) they cannot.
    {"many bytes past a fine grid's limit", kFineGridRow, kFineGridFill, {}, 40, 32},
    // Wide pieces: 512 x 255 x (2^15 - 1) overflows an int32 total, so
    // bytes above 127 take the ordered sums even where these are exact.
    {"features above 127",
     {},
     1.0f - std::ldexp(1.0f, -24),
     {},
     255,
     idchar::kLargestIntegerFeature},
    {"features of 127", {}, 1.0f - std::ldexp(1.0f, -24), {}, 127, idchar::kLargestIntegerFeature},
    // 0 x inf is NaN in the ordered sum, even with every feature zero.
    {"an infinite weight under a zero feature", {{5, kInf}, {6, 1.0f}}, 0.0f, {{6, 3}}, 0, -1},
    {"a NaN weight, all features zero", {{5, kNan}}, 0.0f, {}, 0, -1},
    // Zero products of negative weights are -0; the ordered sum from +0 is +0.
    {"negative weights under zero features", {}, -0.25f, {}, 0, idchar::kLargestIntegerFeature},
    {"subnormal weights",
     {{3, std::ldexp(3.0f, -149)}, {9, -std::ldexp(1.0f, -140)}},
     0.0f,
     {},
     16,
     idchar::kLargestIntegerFeature},
    // An integer of 2^45 or more does not fit the three pieces.
    {"integers too wide for the pieces", {{0, 1.0f}, {1, std::ldexp(1.0f, -22)}}, 0.0f, {}, 1, -1},
};

class ProjectionPiecesTest : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(ProjectionPiecesTest, VectorLevelsGiveTheOrderedSums) {
  const ProjectionCase& c = GetParam();
  idchar::SetIsaCeiling(Isa::kAvx2);
  ScopedModel held;
  ASSERT_TRUE(idchar_test::LoadZeroModel(held.model));
  float* projection = held.model.tables.projection;
  // Row 0 (block 0) plain, so that blocks of both kinds meet in one call.
  idchar_test::SplitMix64 rng(5);
  for (std::int32_t i = 0; i < kModelFeatureLength; ++i)
    projection[i] = std::ldexp(static_cast<float>(rng.Between(-4000, 4000)), -17);
  float* row = projection + 4 * kModelFeatureLength;
  for (std::int32_t i = 0; i < kModelFeatureLength; ++i) row[i] = c.rowFill;
  for (const Entry& e : c.row) row[e.column] = e.value;
  idchar::BuildDerivedTables(held.model);
  EXPECT_EQ(held.model.projectionLimits[1], c.blockLimit);
  EXPECT_EQ(held.model.projectionLimits[0], idchar::kLargestIntegerFeature);

  std::vector<std::uint8_t> features(kModelFeatureLength, c.featureFill);
  for (const Entry& e : c.features) features[e.column] = static_cast<std::uint8_t>(e.value);
  std::vector<float> expected(kProjectedDims), actual(kProjectedDims);
  idchar::ProjectFeaturesScalar(held.model, features.data(), expected.data());
  for (Isa isa : {Isa::kSse2, Isa::kAvx2}) {
    if (static_cast<int>(isa) > static_cast<int>(idchar::DetectIsa())) continue;
    std::fill(actual.begin(), actual.end(), -1.0f);
    idchar::KernelsFor(isa).projectFeatures(held.model, features.data(), actual.data());
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * kProjectedDims), 0)
        << IsaName(isa) << ": row 4 " << expected[4] << " gave " << actual[4];
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProjectionPiecesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProjectionCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(ProjectionPieces, TheTinyTermCaseTellsTheOrderedSumFromTheExactOne) {
  // What makes the first case a test of the fallback at all.
  const double ordered = (8.0 * 64.0 + static_cast<double>(kTiny)) - 8.0 * 64.0;
  EXPECT_NE(static_cast<float>(ordered), kTiny);
}

}  // namespace
