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

// Rows whose largest weight is 1 and whose finest grid is 2^-43 (every
// weight 2^-20 or more): their coarse grid is 2^-30, and the weights
// +-2^-20 (1 + 2^-23) leave rests of +-2^-43.
const float kRestUp = std::ldexp(1.0f + std::ldexp(1.0f, -23), -20);
const float kRestDown = -kRestUp;

// 1, 2^-20 + (1 + 2 extra) 2^-24, the weight with the rest, and two weights
// +-2^-20 to take back the others' 2^-20: under bytes 1 the integers give
// 1 + (1 + 2 extra) 2^-24, a tie between floats, and the rest decides it.
std::vector<Entry> TieRow(std::int32_t extra, float rest) {
  return {{0, 1.0f},
          {1, std::ldexp(1.0f, -20) + std::ldexp(static_cast<float>(1 + 2 * extra), -24)},
          {2, rest},
          {3, rest > 0.0f ? -std::ldexp(1.0f, -20) : std::ldexp(1.0f, -20)},
          {4, -std::ldexp(1.0f, -20)}};
}
std::vector<Entry> TieFeatures(float b) { return {{0, b}, {1, b}, {2, b}, {3, b}, {4, b}}; }

// The integers give 1 + 2^-24 - 2^-30 (below the tie), and eight times the
// rest 2^-32 of 2^-20 + 2^-32 carries the sum to 1 + 2^-24 + 2^-30.
std::vector<Entry> NearTieRow() {
  return {{0, 1.0f},
          {1, std::ldexp(1.0f, -20) + std::ldexp(1.0f, -24)},
          {2, -std::ldexp(1.0f, -20) - std::ldexp(1.0f, -30)},
          {3, std::ldexp(1.0f, -20) + std::ldexp(1.0f, -32)},
          {4, -std::ldexp(1.0f, -17)}};
}
std::vector<Entry> NearTieFeatures() { return {{0, 1}, {1, 1}, {2, 1}, {3, 8}, {4, 1}}; }

// TieRow(0, kRestUp) and 40 pairs of weights +-kRestUp under bytes 1.
std::vector<Entry> ManyRestsRow() {
  std::vector<Entry> row = TieRow(0, kRestUp);
  for (std::int32_t k = 0; k < 40; ++k) {
    row.push_back({10 + 2 * k, kRestUp});
    row.push_back({11 + 2 * k, kRestDown});
  }
  return row;
}
std::vector<Entry> ManyRestsFeatures() {
  std::vector<Entry> f = TieFeatures(1);
  for (std::int32_t k = 0; k < 80; ++k) f.push_back({10 + k, 1});
  return f;
}

const ProjectionCase kCases[] = {
    {"tiny term lost by the ordered sum", TinyTermRow(), 0.0f, TinyTermFeatures(64), 0, 31},
    {"the same row at its limit", TinyTermRow(), 0.0f, TinyTermFeatures(31), 0, 31},
    {"the same row just past its limit", TinyTermRow(), 0.0f, TinyTermFeatures(32), 0, 31},
    // Past the byte limit, the terms' magnitudes decide: here their sum
    // (about 16) is far inside the exact range, so the integers serve...
    {"one large byte past a fine grid's limit", kFineGridRow, kFineGridFill, {{5, 100}}, 8, 32},
    // ...and here (about 80, the range ends at 64) they cannot.
    {"many bytes past a fine grid's limit", kFineGridRow, kFineGridFill, {}, 40, 32},
    // Large bytes on zero weights: |f| |p| is far past the range, the terms'
    // magnitudes (about 10) are not.
    {"large bytes on zero weights", {kFineGridRow[0], {1, 1.0f}}, 0.0f, {{1, 10}}, 100, 63},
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
    // 2^45 grid units wide: still exact, its coarse grid 2^-30 holds both.
    {"a row wider than 2^45 of its grid",
     {{0, 1.0f}, {1, std::ldexp(1.0f, -22)}},
     0.0f,
     {},
     1,
     idchar::kLargestIntegerFeature},
    // The integers of the coarse grid put the sum exactly on a tie; only the
    // rests below that grid tell which way it rounds.
    {"a rest past a tie", TieRow(0, kRestUp), 0.0f, TieFeatures(1), 0,
     idchar::kLargestIntegerFeature},
    {"a negative rest before a tie", TieRow(2, kRestDown), 0.0f, TieFeatures(1), 0,
     idchar::kLargestIntegerFeature},
    // The integers' sum just below a tie and rests that carry it across:
    // the bound of the rests must leave the row undecided.
    {"rests across a tie", NearTieRow(), 0.0f, NearTieFeatures(), 0,
     idchar::kLargestIntegerFeature},
    // More rests than a row keeps, cancelling in pairs: the whole row is summed.
    {"more rests than the list holds", ManyRestsRow(), 0.0f, ManyRestsFeatures(), 0,
     idchar::kLargestIntegerFeature},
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

TEST(ProjectionPieces, TheTieCasesTurnOnTheirRests) {
  // What makes the tie cases tests of the rests: each float differs from
  // the one the coarse grid's integers alone would give.
  const double tie = 1.0 + 0x1p-24, highTie = 1.0 + 3 * 0x1p-24;
  EXPECT_NE(static_cast<float>(tie + 0x1p-43), static_cast<float>(tie));
  EXPECT_NE(static_cast<float>(highTie - 0x1p-43), static_cast<float>(highTie));
  const double belowTie = tie - 0x1p-30;
  EXPECT_NE(static_cast<float>(belowTie + 8 * 0x1p-32), static_cast<float>(belowTie));
}

}  // namespace
