// The pooling's wide versions against the scalar level: block sums of
// quantised values in any order (exact) and of any other values in order,
// and the eight window poolings side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "features/feature_kernels.h"
#include "features/gabor_bank.h"
#include "support/bank_work.h"
#include "support/isa_levels.h"

namespace idchar {
namespace {

bool BuildBank(GaborBank& bank, Isa level) {
  SetIsaCeiling(level);
  const bool built =
      bank.Build(kBankSize, kBankWavelength, 4, kBankAngles, kBankSigmaU, kBankSigmaV, nullptr);
  SetIsaCeiling(Isa::kAvx2);
  return built && DetectIsa() >= level;
}

void ExpectLevelsAgree(const std::vector<float>& response, const char* what) {
  GaborBank scalar;
  ASSERT_TRUE(BuildBank(scalar, Isa::kScalar));
  std::uint8_t expected[kFeatureLength];
  scalar.Pool(response.data(), expected, kPoolBlock, idchar_test::ThreadBankWork());
  idchar_test::MissingLevels missing;
  for (Isa level : {Isa::kSse2, Isa::kAvx2}) {
    GaborBank bank;
    if (!missing.Runs(level)) continue;
    ASSERT_TRUE(BuildBank(bank, level));
    std::uint8_t got[kFeatureLength];
    std::memset(got, 0xEE, sizeof got);
    bank.Pool(response.data(), got, kPoolBlock, idchar_test::ThreadBankWork());
    EXPECT_EQ(std::memcmp(got, expected, kFeatureLength), 0) << what << " at " << IsaName(level);
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

TEST(PoolLevels, QuantisedValuesAgree) {
  GaborBank bank;
  ASSERT_TRUE(BuildBank(bank, Isa::kScalar));
  std::mt19937 rng(17);
  std::vector<float> response(kResponseLength);
  // Mostly zeros, runs of high levels (the largest block sums, near 2^32
  // units of 2^-24), and every level somewhere.
  for (int i = 0; i < kResponseLength; ++i) {
    const int choice = static_cast<int>(rng() % 10);
    response[i] = choice < 5 ? 0.0f : bank.tanhTable()[rng() % 61];
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) response[y * 64 + x] = bank.tanhTable()[60];  // 16 of the largest
  ExpectLevelsAgree(response, "quantised");
}

// Values the any-order integer sums cannot take: magnitudes below 0.5 or
// from 16, non-finite values; each alone in an otherwise quantised set.
TEST(PoolLevels, OtherValuesAgree) {
  GaborBank bank;
  ASSERT_TRUE(BuildBank(bank, Isa::kScalar));
  const float others[] = {0.25f,
                          16.0f,
                          1e6f,
                          -1e-20f,
                          std::numeric_limits<float>::denorm_min(),
                          -0.0f,
                          std::numeric_limits<float>::infinity(),
                          15.999999f,
                          0.5f,
                          -0.49999997f};
  std::mt19937 rng(19);
  for (float other : others) {
    std::vector<float> response(kResponseLength);
    for (int i = 0; i < kResponseLength; ++i) response[i] = bank.tanhTable()[rng() % 61];
    for (int o = 0; o < 4; ++o) response[o * 4096 + 1000 + 37 * o] = other;
    ExpectLevelsAgree(response, "other value");
  }
  // And values of any magnitude throughout.
  std::vector<float> response(kResponseLength);
  std::uniform_real_distribution<float> exponent(-30.0f, 30.0f);
  for (float& v : response) v = ((rng() & 1) ? 1.0f : -1.0f) * std::exp2(exponent(rng));
  ExpectLevelsAgree(response, "any magnitude");
}

// The feature bytes of eight block grids by the definition: each grid
// pooled, then every cell through the square-root table.
void DefinitionBytes(const GaborBank& bank, const float* grids, std::uint8_t* features) {
  for (int g = 0; g < 8; ++g) {
    float cells[64] = {};
    PoolWindow(grids + g * 256, cells, 16, kPoolBlock);
    for (int c = 0; c < 64; ++c) features[g * 64 + c] = FeatureLevel(cells[c], bank.sqrtTable());
  }
}

// Block sums of 2^-16 steps (so the exact cell is close to double's), the
// cells with even p and q (whose windows do not overlap) set within 2^-18
// of a step of the feature byte by their centre block, where the
// definition's roundings and any other order's fall on either side of it.
std::vector<float> GridsNearByteSteps(unsigned seed) {
  const double steps[] = {2.5, 6.5, 12.5, 20.5, 30.5, 42.5, 56.5, 72.5, 90.5, 110.5, 132.5};
  const float weights[4][4] = {{0.0122f, 0.042f, 0.042f, 0.0122f},
                               {0.042f, 0.1443f, 0.1443f, 0.042f},
                               {0.042f, 0.1443f, 0.1443f, 0.042f},
                               {0.0122f, 0.042f, 0.042f, 0.0122f}};
  std::mt19937 rng(seed);
  std::vector<float> grids(8 * 256);
  for (float& v : grids) v = static_cast<float>(rng() % (40 << 16)) * 0x1p-16f;
  for (int g = 0; g < 8; ++g) {
    float* grid = grids.data() + g * 256;
    for (int p = 0; p < 8; p += 2) {
      for (int q = 0; q < 8; q += 2) {
        double others = 0.0;
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 4; ++b) {
            const int i = 2 * p - 1 + a, j = 2 * q - 1 + b;
            if (i < 0 || j < 0 || (a == 1 && b == 1)) continue;
            others += 4.0 * weights[a][b] * grid[i * 16 + j];
          }
        const double centre = 4.0 * weights[1][1];
        double step = steps[0];
        for (double s : steps) step = s > others + centre ? std::min(step, s) : step;
        if (step < others + centre) step = steps[10] + 0.0;  // not reached with these sums
        grid[(2 * p) * 16 + 2 * q] =
            static_cast<float>(std::nearbyint((step - others) / centre * 0x1p16) * 0x1p-16);
      }
    }
  }
  return grids;
}

// PoolGridsToBytes at every level against the definition: grids with cells
// next to the byte steps (where the bounded sums must leave the cell to the
// definition), ordinary ones, and values outside the bounded sums' range.
TEST(PoolLevels, GridBytesAgreeWithTheDefinition) {
  struct Case {
    const char* what;
    std::vector<float> grids;
  };
  std::vector<Case> cases;
  for (unsigned seed : {1u, 2u, 3u})
    cases.push_back({"next to byte steps", GridsNearByteSteps(seed)});
  std::mt19937 rng(23);
  std::vector<float> ordinary(8 * 256);
  for (float& v : ordinary)
    v = (rng() % 3 == 0) ? 0.0f : static_cast<float>(rng() % 2000) * 0.0625f;
  cases.push_back({"ordinary", ordinary});
  for (float outside : {0x1p61f, 0x1p-70f, std::numeric_limits<float>::denorm_min()}) {
    std::vector<float> grids = ordinary;
    grids[5 * 256 + 77] = outside;
    cases.push_back({"a value outside the bounded range", grids});
  }
  GaborBank scalar;
  ASSERT_TRUE(BuildBank(scalar, Isa::kScalar));
  idchar_test::MissingLevels missing;
  for (const Case& c : cases) {
    std::uint8_t expected[kFeatureLength];
    DefinitionBytes(scalar, c.grids.data(), expected);
    for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
      GaborBank bank;
      if (!missing.Runs(level)) continue;
      ASSERT_TRUE(BuildBank(bank, level));
      BankWork& work = idchar_test::ThreadBankWork();
      std::copy(c.grids.begin(), c.grids.end(), work.poolWork);
      std::uint8_t got[kFeatureLength];
      std::memset(got, 0xEE, sizeof got);
      bank.PoolGridsToBytes(got, work);
      for (int m = 0; m < kFeatureLength; ++m)
        EXPECT_EQ(got[m], expected[m]) << c.what << ", cell " << m << " at " << IsaName(level);
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

#if IDCHAR_X86_LEVELS
TEST(PoolKernels, QuantisedBlockSumsRefuseOtherValues) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  std::vector<float> values(4096, 0.0f), positive(256), negative(256);
  EXPECT_TRUE(SumQuantisedBlocksAvx2(values.data(), positive.data(), negative.data()));
  for (float v : positive) EXPECT_EQ(v, 0.0f);
  for (float bad : {0.4f, 16.0f, -20.0f, std::numeric_limits<float>::quiet_NaN()}) {
    values[77] = bad;
    EXPECT_FALSE(SumQuantisedBlocksAvx2(values.data(), positive.data(), negative.data())) << bad;
  }
  // Sixteen values just below 16 in one block: 2^32 - 2^8 units, still exact.
  values.assign(4096, 0.0f);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) values[y * 64 + 8 + x] = -15.999999f;
  ASSERT_TRUE(SumQuantisedBlocksAvx2(values.data(), positive.data(), negative.data()));
  std::vector<float> expectedPositive(256), expectedNegative(256);
  SumBlocksScalar(values.data(), expectedPositive.data(), expectedNegative.data());
  EXPECT_EQ(negative, expectedNegative);
  EXPECT_EQ(positive, expectedPositive);
  EXPECT_EQ(negative[2], static_cast<float>(16 * 15.999999));
}

// The eight poolings' bytes through square-root tables: the bank's (the
// rounded roots, which the kernel computes), and tables that differ from it
// in one entry or everywhere (which it must look up). The cells whose
// windows do not overlap (even p and q) are set to every index 0 to 255
// over two calls; the others fall where they fall.
TEST(PoolKernels, EightBytesFollowTheirTableAtEveryIndex) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  GaborBank bank;
  ASSERT_TRUE(BuildBank(bank, Isa::kScalar));
  struct Table {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Table> tables;
  tables.push_back(
      {"the bank's", std::vector<std::uint8_t>(bank.sqrtTable(), bank.sqrtTable() + kSqrtEntries)});
  for (int j : {0, 21, 100, 255}) {
    Table one{"one entry changed", tables[0].bytes};
    one.bytes[j] = static_cast<std::uint8_t>(one.bytes[j] + 1);
    tables.push_back(one);
  }
  Table identity{"identity", std::vector<std::uint8_t>(kSqrtEntries)};
  for (int j = 0; j < kSqrtEntries; ++j) identity.bytes[j] = static_cast<std::uint8_t>(j);
  tables.push_back(identity);
  float weights[4][4];
  const float centre = 4.0f * 0.1443f;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      weights[a][b] = 4.0f * (a == 0 || a == 3 ? (b == 0 || b == 3 ? 0.0122f : 0.042f)
                                               : (b == 0 || b == 3 ? 0.042f : 0.1443f));
  for (int call = 0; call < 2; ++call) {
    // The centre block of cell (p, q) at even p, q carries index / centre.
    std::vector<float> grids(8 * 256, 0.0f);
    int target = call * 128;
    for (int g = 0; g < 8; ++g)
      for (int p = 0; p < 8; p += 2)
        for (int q = 0; q < 8; q += 2)
          grids[g * 256 + (2 * p) * 16 + 2 * q] = static_cast<float>(target++) / centre;
    for (const Table& table : tables) {
      std::vector<float> scratch(18 * 18 * 8, 0.0f);
      std::uint8_t got[kFeatureLength];
      std::int32_t open[kFeatureLength];
      const std::int32_t count =
          PoolEightBytesAvx2(grids.data(), weights, scratch.data(), table.bytes.data(), got, open);
      ASSERT_GE(count, 0) << table.name;
      std::vector<bool> isOpen(kFeatureLength, false);
      for (std::int32_t i = 0; i < count; ++i) isOpen[open[i]] = true;
      for (int g = 0; g < 8; ++g) {
        float cells[64] = {};
        PoolWindow(grids.data() + g * 256, cells, 16, kPoolBlock);
        for (int c = 0; c < 64; ++c) {
          const int m = g * 64 + c;
          // The set cells are integers, never open.
          if ((c / 8) % 2 == 0 && (c % 8) % 2 == 0) {
            EXPECT_FALSE(isOpen[m]) << m;
          }
          if (isOpen[m]) continue;
          EXPECT_EQ(got[m], FeatureLevel(cells[c], table.bytes.data()))
              << table.name << ", cell " << m << " (" << cells[c] << "), call " << call;
        }
      }
    }
  }
}

// The feature bytes of pooled values next to every rounding step of the
// index (k + 0.5 and its float neighbours), at the cap and beyond it.
TEST(PoolKernels, FeatureLevelsAgreeAtEveryStep) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  GaborBank bank;
  ASSERT_TRUE(BuildBank(bank, Isa::kScalar));
  std::vector<float> pooled;
  for (int k = 0; k < 256; ++k) {
    const float step = static_cast<float>(k) + 0.5f;
    pooled.push_back(std::nextafter(step, 0.0f));
    pooled.push_back(step);
    pooled.push_back(std::nextafter(step, INFINITY));
  }
  for (float v : {0.0f, -0.0f, -0.4f, 254.49998f, 255.0f, 1e9f, INFINITY}) pooled.push_back(v);
  pooled.resize(2 * kFeatureLength, 3.25f);
  for (std::size_t start = 0; start < pooled.size(); start += kFeatureLength) {
    std::uint8_t expected[kFeatureLength], got[kFeatureLength];
    FeatureLevelsScalar(pooled.data() + start, bank.sqrtTable(), expected);
    FeatureLevelsAvx2(pooled.data() + start, bank.sqrtTable(), got);
    for (int m = 0; m < kFeatureLength; ++m) EXPECT_EQ(got[m], expected[m]) << pooled[start + m];
  }
}
#endif

}  // namespace
}  // namespace idchar
