// The quantisation's wide versions against its definition (the scalar
// level): the sums in any order where they are exact, the float estimate of
// the level with its exact fallback next to level steps, the near-zero band,
// and the inputs the wide versions leave to the definition; each also
// through the quantisation and pooling in one pass.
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

::testing::AssertionResult SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      return ::testing::AssertionFailure() << "at " << i << ": " << a[i] << " vs " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePooled(const float* a, const float* b) {
  for (int m = 0; m < kFeatureLength; ++m) {
    if (std::memcmp(&a[m], &b[m], sizeof(float)) != 0) {
      return ::testing::AssertionFailure() << "cell " << m << ": " << a[m] << " vs " << b[m];
    }
  }
  return ::testing::AssertionSuccess();
}

// Quantises a copy of `response` with a bank of each level this CPU has and
// expects the scalar bank's bits; and the same of the quantisation and
// pooling in one pass (the pooled cells before they become bytes).
void ExpectLevelsAgree(const std::vector<float>& response, const char* what) {
  GaborBank scalar;
  ASSERT_TRUE(BuildBank(scalar, Isa::kScalar));
  BankWork& work = idchar_test::ThreadBankWork();
  std::vector<float> expected = response;
  scalar.Quantise(expected.data());
  std::uint8_t expectedFeatures[kFeatureLength];
  std::vector<float> quantised = expected;
  scalar.Pool(quantised.data(), expectedFeatures, kPoolBlock, work);
  std::vector<float> expectedPooled(work.pooledFeatures, work.pooledFeatures + kFeatureLength);
  idchar_test::MissingLevels missing;
  for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
    GaborBank bank;
    if (!missing.Runs(level)) continue;
    ASSERT_TRUE(BuildBank(bank, level));
    std::vector<float> got = response;
    bank.Quantise(got.data());
    EXPECT_TRUE(SameBits(got, expected)) << what << " at " << IsaName(level);
    got = response;
    std::uint8_t features[kFeatureLength];
    std::memset(work.pooledFeatures, 0xEE, sizeof work.pooledFeatures);
    bank.QuantiseAndPool(got.data(), features, work);
    EXPECT_TRUE(SamePooled(work.pooledFeatures, expectedPooled.data()))
        << what << ", in one pass at " << IsaName(level);
    EXPECT_EQ(std::memcmp(features, expectedFeatures, kFeatureLength), 0)
        << what << ", in one pass at " << IsaName(level);
    got = response;
    std::memset(features, 0xEE, sizeof features);
    bank.QuantiseToFeatures(got.data(), features, work);
    EXPECT_EQ(std::memcmp(features, expectedFeatures, kFeatureLength), 0)
        << what << ", the call's way at " << IsaName(level);
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

std::vector<std::uint8_t> Strokes(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> image(kBankSize * kBankSize, 0);
  for (int s = 0; s < 6; ++s) {
    const double angle = (rng() % 180) * 3.14159265358979 / 180.0;
    const double cy = 16 + rng() % 32, cx = 16 + rng() % 32, length = 8 + rng() % 20;
    for (int y = 0; y < 63; ++y)
      for (int x = 0; x < 63; ++x) {
        const double along = (y - cy) * std::sin(angle) + (x - cx) * std::cos(angle);
        const double across = (y - cy) * std::cos(angle) - (x - cx) * std::sin(angle);
        if (std::fabs(along) < length && std::fabs(across) < 2.0 + s % 2) image[y * 64 + x] = 255;
      }
  }
  return image;
}

TEST(QuantiseLevels, FilteredCharactersAgreeAtEveryLevel) {
  GaborBank bank;
  ASSERT_TRUE(BuildBank(bank, Isa::kScalar));
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::vector<float> response(kResponseLength);
    bank.Filter(Strokes(seed).data(), response.data(), idchar_test::ThreadBankWork());
    ExpectLevelsAgree(response, "strokes");
  }
}

// Values next to every level step: for a maximum M and mean m, the value
// whose shifted ratio is exactly k / 30, and its float neighbours.
TEST(QuantiseLevels, ValuesAtAndNextToLevelStepsAgree) {
  std::vector<float> response(kResponseLength, 0.0f);
  std::mt19937 rng(5);
  for (int o = 0; o < 4; ++o) {
    float* values = response.data() + o * kBankSize * kBankSize;
    const float maximum = o == 0 ? 9.0f : o == 1 ? 30.0f : o == 2 ? 1000.0f : 0.37f;
    values[0] = maximum;
    int j = 1;
    for (int k = -31; k <= 31 && j + 5 < 4096; ++k) {
      for (int step = -2; step <= 2; ++step) {
        float v = static_cast<float>(k * static_cast<double>(maximum) / 30.0);
        for (int s = 0; s < std::abs(step); ++s)
          v = std::nextafter(v, step > 0 ? INFINITY : -INFINITY);
        values[j++] = v;
      }
    }
    // The rest: random values within the range, so the means are typical.
    for (; j < 4096; ++j) {
      values[j] =
          static_cast<float>((static_cast<double>(rng()) / rng.max() * 2.0 - 1.0) * maximum);
    }
  }
  ExpectLevelsAgree(response, "steps");
}

// An orientation of 4096 values: `maximum` first, then values v with
// float(v - mean of v's sign) equal to each of `shifted`, the rest zero. The
// means depend on the values, so the search repeats until they settle.
std::vector<float> ValuesShiftedOnto(const std::vector<float>& shifted, float maximum) {
  std::vector<float> values(4096, 0.0f);
  values[0] = maximum;
  std::copy(shifted.begin(), shifted.end(), values.begin() + 1);
  float pm = 0.0f, nm = 0.0f;
  auto shift = [&](float v) {
    return static_cast<float>(static_cast<double>(v) - (v > 0.0f ? pm : nm));
  };
  auto settle = [&] {
    const OrientationSums sums = SumInOrder(values.data(), 4096);
    pm = static_cast<float>(sums.positive / 4096);
    nm = static_cast<float>(sums.negative / 4096);
    for (std::size_t i = 0; i < shifted.size(); ++i)
      if (shift(values[1 + i]) != shifted[i]) return false;
    return true;
  };
  // A mean halfway between a target's neighbours reaches only every second
  // float there: then two small values elsewhere move the means.
  for (int attempt = 0; attempt < 8 && !settle(); ++attempt) {
    values[4094] = -0.01f * attempt;
    values[4095] = 0.01f * attempt;
    for (int round = 0; round < 20 && !settle(); ++round) {
      // Only the values that miss move, so the means settle.
      for (std::size_t i = 0; i < shifted.size(); ++i) {
        const float target = shifted[i];
        if (round > 0 && shift(values[1 + i]) == target) continue;
        float v = static_cast<float>(static_cast<double>(target) + (target > 0.0f ? pm : nm));
        for (int tries = 0; tries < 16 && shift(v) != target; ++tries)
          v = std::nextafter(v, shift(v) < target ? INFINITY : -INFINITY);
        values[1 + i] = v;
      }
    }
  }
  EXPECT_TRUE(settle()) << "no values shift onto the targets";
  return values;
}

std::vector<float> FourOrientations(const std::vector<float>& values) {
  std::vector<float> response(kResponseLength, 0.0f);
  for (int o = 0; o < 4; ++o) std::copy(values.begin(), values.end(), response.begin() + o * 4096);
  return response;
}

// Shifted values whose ratio to the maximum is exactly a level step, where
// the float estimate falls a hair short of the integer: with maximum 1230,
// shifted 41 k gives exactly k, but 41 k x float(30 / 1230) rounds below k
// for these k (found by search).
TEST(QuantiseLevels, ExactStepsBelowTheFloatEstimateKeepTheirLevel) {
  constexpr int kSteps = 7;
  const int levels[kSteps] = {1, 2, 4, 7, 8, 16, 28};
  std::vector<float> shifted(2 * kSteps);
  for (int i = 0; i < kSteps; ++i) {
    const float step = 41.0f * levels[i];
    ASSERT_LT(step * static_cast<float>(30.0 / 1230.0), static_cast<float>(levels[i]));
    shifted[i] = step, shifted[kSteps + i] = -step;
  }
  std::vector<float> response = FourOrientations(ValuesShiftedOnto(shifted, 1230.0f));
  ExpectLevelsAgree(response, "exact steps");
  GaborBank bank;
  ASSERT_TRUE(BuildBank(bank, DetectIsa()));
  bank.Quantise(response.data());
  for (int i = 0; i < kSteps; ++i) {
    EXPECT_EQ(response[1 + i], bank.tanhTable()[30 + levels[i]]) << shifted[i];
    EXPECT_EQ(response[1 + kSteps + i], bank.tanhTable()[30 - levels[i]]) << shifted[kSteps + i];
  }
}

// Shifted values one float below, on and one float above every level step
// (41 k for maximum 1230, both signs). One float below a step the quotient
// truncates to the level under it, though every float estimate of it lies
// within a hair of the step: the wide versions must leave those to the
// definition.
TEST(QuantiseLevels, ShiftedValuesNextToEveryStepKeepTheirLevels) {
  struct Case {
    const char* name;
    int floats;  // from the step, toward +-infinity
    int below;   // levels below the step's
  };
  const Case cases[] = {{"one below", -1, 1}, {"on", 0, 0}, {"one above", 1, 0}};
  constexpr int kTop = 29;  // 41 x 29 plus the mean stays below the maximum
  for (const Case& c : cases) {
    std::vector<float> shifted;
    for (int k = 1; k <= kTop; ++k) {
      float step = 41.0f * k;
      if (c.floats != 0) step = std::nextafter(step, c.floats < 0 ? -INFINITY : INFINITY);
      shifted.push_back(step);
      shifted.push_back(-step);
    }
    std::vector<float> response = FourOrientations(ValuesShiftedOnto(shifted, 1230.0f));
    ExpectLevelsAgree(response, c.name);
    GaborBank scalar;
    ASSERT_TRUE(BuildBank(scalar, Isa::kScalar));
    scalar.Quantise(response.data());
    for (int k = 1; k <= kTop; ++k) {
      const int level = k - c.below;
      EXPECT_EQ(response[2 * k - 1], scalar.tanhTable()[30 + level]) << c.name << " " << k;
      EXPECT_EQ(response[2 * k], scalar.tanhTable()[30 - level]) << c.name << " " << -k;
    }
  }
}

// Values around the means: exactly the mean, its neighbours, signed zeros.
TEST(QuantiseLevels, NearZeroBandEdgesAgree) {
  std::vector<float> response(kResponseLength, 0.0f);
  for (int o = 0; o < 4; ++o) {
    float* values = response.data() + o * 4096;
    for (int j = 0; j < 2048; ++j) values[j] = 1.0f + (j % 97) * 0.25f;
    for (int j = 2048; j < 4096; ++j) values[j] = -0.5f - (j % 89) * 0.125f;
    double positive = 0.0, negative = 0.0;
    for (int j = 0; j < 4096; ++j) (values[j] > 0 ? positive : negative) += values[j];
    // Replacing a few values changes the means only slightly; place values
    // at the old means, which stay within a few ulps of the new ones.
    const float pm = static_cast<float>(positive / 4096), nm = static_cast<float>(negative / 4096);
    int j = 0;
    for (float v : {pm, nm}) {
      float below = v, above = v;
      for (int s = 0; s < 8; ++s) {
        values[100 + j++] = below;
        values[100 + j++] = above;
        below = std::nextafter(below, -INFINITY);
        above = std::nextafter(above, INFINITY);
      }
    }
    values[200] = -0.0f;
    values[201] = 0.0f;
    values[202] = std::numeric_limits<float>::denorm_min();
    values[203] = -std::numeric_limits<float>::denorm_min();
  }
  ExpectLevelsAgree(response, "near zero");
}

// Inputs the wide versions hand to the definition: an orientation spanning
// more binades than any-order sums keep exact, non-finite values, a maximum
// so small that 30 / maximum is no normal float, no positive value.
TEST(QuantiseLevels, UnusualOrientationsAgree) {
  std::vector<float> response(kResponseLength, 0.0f);
  float* wide = response.data();
  for (int j = 0; j < 4096; ++j)
    wide[j] = (j % 3 == 0) ? 1e-12f * (1 + j % 7) : (j % 3 == 1 ? 3e7f : -2e6f);
  float* odd = response.data() + 4096;
  for (int j = 0; j < 4096; ++j) odd[j] = static_cast<float>((j % 41) - 20);
  odd[7] = std::numeric_limits<float>::quiet_NaN();
  odd[9] = std::numeric_limits<float>::infinity();
  float* tiny = response.data() + 2 * 4096;
  for (int j = 0; j < 4096; ++j) tiny[j] = (j % 2 ? 1.0f : -1.0f) * 1e-38f * (1 + j % 5);
  float* negative = response.data() + 3 * 4096;
  for (int j = 0; j < 4096; ++j) negative[j] = -static_cast<float>(j % 13);
  ExpectLevelsAgree(response, "unusual");
}

// Blocks of 4 by 4 values of one sign mix each, side by side, so that the
// one pass's split of each block's levels into positive and negative sums
// meets every mix: one sign only, both signs at the largest levels (the
// largest sums a lane holds), signed zeros and subnormals among large
// levels, and values inside the means next to values beyond them.
TEST(QuantiseLevels, BlocksOfEverySignMixAgree) {
  constexpr float kMaximum = 50.0f;
  struct Mix {
    const char* name;
    float (*value)(int y, int x);
  };
  const Mix mixes[] = {
      {"largest positive", [](int, int) { return kMaximum; }},
      {"far below the maximum's negative", [](int, int) { return -4.0f * kMaximum; }},
      {"alternating largest",
       [](int y, int x) { return (x + y) % 2 ? kMaximum : -4.0f * kMaximum; }},
      {"signed zeros and largest",
       [](int y, int x) {
         return x == y ? (x % 2 ? -0.0f : 0.0f) : (x < y ? kMaximum : -3.0f * kMaximum);
       }},
      {"subnormals and largest",
       [](int y, int x) {
         const float tiny = std::numeric_limits<float>::denorm_min();
         return x == 0 ? (y % 2 ? -tiny : tiny) : (y % 2 ? kMaximum : -2.0f * kMaximum);
       }},
      {"inside the means and beyond",
       [](int y, int x) {
         return x % 2 ? (y % 2 ? 0.01f : -0.01f) : (y % 2 ? -5.0f * kMaximum : 0.9f * kMaximum);
       }},
      {"one sign per row",
       [](int y, int x) { return (y % 2 ? -1.0f : 1.0f) * (7.0f + 11.0f * x); }},
      {"zeros", [](int, int) { return 0.0f; }},
  };
  constexpr int kMixes = sizeof mixes / sizeof mixes[0];
  // Each mix once alone in an orientation (its means its own) and all of
  // them side by side in the others, every block a different mix.
  for (int alone = -1; alone < kMixes; ++alone) {
    std::vector<float> response(kResponseLength, 0.0f);
    for (int o = 0; o < 4; ++o) {
      float* values = response.data() + o * 4096;
      for (int block = 0; block < 256; ++block) {
        const Mix& mix = mixes[alone >= 0 ? alone : (block + o) % kMixes];
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            values[((block / 16) * 4 + y) * 64 + (block % 16) * 4 + x] = mix.value(y, x);
      }
      values[4095] = kMaximum;  // a positive maximum in every orientation
    }
    ExpectLevelsAgree(response, alone >= 0 ? mixes[alone].name : "every mix");
  }
}

// An orientation of the given maximum and means (the floats of the
// ordered sums over 4096) holding `hard` after the maximum: the rest of
// each sign's sum spread over values of half the maximum, the remainder in
// one value, then zeros.
std::vector<float> OrientationWithMeans(float maximum, float positiveMean, float negativeMean,
                                        const std::vector<float>& hard) {
  std::vector<float> values(4096, 0.0f);
  values[0] = maximum;
  std::copy(hard.begin(), hard.end(), values.begin() + 1);
  std::size_t j = 1 + hard.size();
  double rest[2] = {4096.0 * positiveMean - maximum, 4096.0 * negativeMean};
  for (float v : hard) rest[v < 0.0f ? 1 : 0] -= v;
  for (int sign = 0; sign < 2; ++sign) {
    const float piece = (sign == 0 ? 0.5f : -0.5f) * maximum;
    for (; std::fabs(rest[sign]) > std::fabs(2.0 * piece) && j < 4096; ++j) {
      values[j] = piece;
      rest[sign] -= piece;
    }
    if (j < 4096) values[j++] = static_cast<float>(rest[sign]);
  }
  const OrientationSums sums = SumInOrder(values.data(), 4096);
  EXPECT_EQ(sums.maximum, maximum);
  EXPECT_EQ(static_cast<float>(sums.positive / 4096), positiveMean);
  EXPECT_EQ(static_cast<float>(sums.negative / 4096), negativeMean);
  return values;
}

// The one pass's estimate of a value's level, in its float operations
// (QuantiseBlocksAvx2): the level n and the steps F of its fraction.
struct Estimate {
  int level;
  int steps;
};
Estimate OnePassEstimate(float v, float maximum, float positiveMean, float negativeMean) {
  LevelParameters p;
  p.positiveMean = positiveMean;
  p.negativeMean = negativeMean;
  p.scale = static_cast<float>(30.0 / static_cast<double>(maximum));
  SetLevelOrigins(p);
  const float scaled = v * p.scale;
  const float x = std::min(
      std::max(std::max(scaled + p.positiveOrigin, p.negativeOrigin - scaled), 128.5f), 158.5f);
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return {static_cast<int>((bits >> 16) & 31), static_cast<int>(bits & 0xFFFF)};
}

// Values whose one-pass estimate lies two steps of 2^-16 above the next
// level's start though the definition's level is below it: the scale, the
// products and the origins all rounded up (found by search). Two steps
// must leave a level open.
TEST(QuantiseLevels, EstimatesTwoStepsPastALevelStayOpen) {
  struct Case {
    float maximum, positiveMean, negativeMean;
    std::vector<float> hard;
  };
  const Case cases[] = {
      {0x1.a4274ap+4f, 0x1.041232p+2f, -0x1.58d16cp+2f, {-0x1.d057b8p+4f}},
      {0x1.9cb532p+0f, 0x1.37cbe8p-4f, -0x1.0bb48cp-2f, {-0x1.d1e09p+0f}},
      {0x1.4576aap-8f, 0x1.abaadap-12f, -0x1.ccac78p-11f, {-0x1.5e805cp-8f, -0x1.7432fp-8f}},
  };
  for (const Case& c : cases) {
    for (float v : c.hard) {
      const float shifted = static_cast<float>(static_cast<double>(v) - c.negativeMean);
      const int level = static_cast<int>(-30.0 * shifted / c.maximum);
      const Estimate e = OnePassEstimate(v, c.maximum, c.positiveMean, c.negativeMean);
      EXPECT_EQ(e.level, level + 1) << v;
      EXPECT_EQ(e.steps, 2) << v;
    }
    ExpectLevelsAgree(
        FourOrientations(OrientationWithMeans(c.maximum, c.positiveMean, c.negativeMean, c.hard)),
        "two steps past a level");
  }
}

// The one pass's error bound holds while the means scaled stay below 32 in
// magnitude; beyond, the origins are refused and the levels take the two
// passes (a negative mean far beyond the maximum, levels spread over the
// tens next to it).
TEST(QuantiseLevels, MeansFarBeyondTheMaximumTakeTwoPasses) {
  struct Case {
    float positiveMean, negativeMean, scale;
    bool origins;
  };
  const Case cases[] = {
      {1.0f, -1.0f, 31.99f, true},
      {0.0f, -1.0f, 32.0f, false},
      {1.0f, 0.0f, 32.0f, false},
      {0.5f, -0x1.fffffep4f, 1.0f, true},
      {0.5f, -std::numeric_limits<float>::quiet_NaN(), 1.0f, false},
      {0.5f, -std::numeric_limits<float>::infinity(), 1.0f, false},
  };
  for (const Case& c : cases) {
    LevelParameters p;
    p.positiveMean = c.positiveMean;
    p.negativeMean = c.negativeMean;
    p.scale = c.scale;
    SetLevelOrigins(p);
    EXPECT_EQ(p.origins, c.origins) << c.negativeMean << " x " << c.scale;
    if (p.origins) {
      EXPECT_EQ(p.positiveOrigin, kLevelOffset - c.positiveMean * c.scale);
      EXPECT_EQ(p.negativeOrigin, kLevelOffset + c.negativeMean * c.scale);
    }
  }
  constexpr float kMaximum = 7.3f;
  std::vector<float> values(4096);
  values[0] = kMaximum;
  for (int j = 1; j < 4096; ++j) values[j] = -35000.0f - static_cast<float>(j % 997) * 0.0071f;
  ExpectLevelsAgree(FourOrientations(values), "means far beyond the maximum");
}

#if IDCHAR_X86_LEVELS
// The any-order sums against the ordered ones, and their refusal where the
// order would show.
TEST(QuantiseSums, AnyOrderSumsEqualOrderedSumsOrRefuse) {
  std::mt19937 rng(7);
  std::vector<float> values(4096);
  for (auto& v : values) v = static_cast<float>(static_cast<int>(rng() % 20001) - 10000) * 0.37f;
  struct Version {
    const char* name;
    bool (*sum)(const float*, std::int32_t, OrientationSums*);
    Isa level;
  };
  const Version versions[] = {{"sse2", SumAnyOrderSse2, Isa::kSse2},
                              {"avx2", SumAnyOrderAvx2, Isa::kAvx2}};
  idchar_test::MissingLevels missing;
  for (const Version& version : versions) {
    if (!missing.Runs(version.level)) continue;
    OrientationSums any;
    const OrientationSums ordered = SumInOrder(values.data(), 4096);
    ASSERT_TRUE(version.sum(values.data(), 4096, &any)) << version.name;
    EXPECT_EQ(any.maximum, ordered.maximum) << version.name;
    EXPECT_EQ(any.positive, ordered.positive) << version.name;
    EXPECT_EQ(any.negative, ordered.negative) << version.name;
    // 2^60 and ones: in order, 2^60 swallows each one; summed first, the
    // ones would count. Refused.
    std::vector<float> lopsided(4096, 1.0f);
    lopsided[4000] = 0x1p60f;
    EXPECT_FALSE(version.sum(lopsided.data(), 4096, &any)) << version.name;
    std::vector<float> zeros(4096, 0.0f);
    zeros[5] = -0.0f;
    ASSERT_TRUE(version.sum(zeros.data(), 4096, &any)) << version.name;
    EXPECT_EQ(any.maximum, 0.0f);
    EXPECT_EQ(any.positive, 0.0);
    EXPECT_EQ(any.negative, 0.0);
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}
#endif

#if IDCHAR_X86_LEVELS
// The means from bounded any-order sums against those of the ordered sums:
// equal wherever decided, and refused where the ordered sum's mean rounds
// otherwise than the exact sum's (and so than any close estimate's).
TEST(QuantiseSums, BoundedMeansEqualOrderedMeansOrRefuse) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  GaborBank bank;
  ASSERT_TRUE(BuildBank(bank, Isa::kScalar));
  std::vector<float> filtered(kResponseLength);
  bank.Filter(Strokes(9).data(), filtered.data(), idchar_test::ThreadBankWork());
  struct Case {
    const char* what;
    std::vector<float> values;
    bool decided;
  };
  std::vector<Case> cases;
  for (int o = 0; o < 4; ++o) {
    cases.push_back(
        {"filtered strokes",
         std::vector<float>(filtered.begin() + o * 4096, filtered.begin() + (o + 1) * 4096), true});
  }
  // 1 + 2^-24, a tie between two floats once divided by 4096, in order;
  // the 4094 values of 2^-60 after it vanish there but lift the exact sum
  // above the tie.
  std::vector<float> tie(4096, 0x1p-60f);
  tie[0] = 1.0f;
  tie[1] = 0x1p-24f;
  cases.push_back({"positive tie", tie, false});
  for (float& v : tie) v = -v;
  cases.push_back({"negative tie", tie, false});
  cases.push_back({"zeros", std::vector<float>(4096, 0.0f), true});
  std::vector<float> oneSign(4096);
  for (int j = 0; j < 4096; ++j) oneSign[j] = -static_cast<float>(j % 13) * 0.3f;
  cases.push_back({"negative only", oneSign, true});
  for (float& v : oneSign) v = -v;
  cases.push_back({"positive only", oneSign, true});
  std::vector<float> bad = oneSign;
  bad[100] = std::numeric_limits<float>::infinity();
  cases.push_back({"an infinity", bad, false});
  bad[100] = std::numeric_limits<float>::quiet_NaN();
  cases.push_back({"a NaN", bad, false});
  for (const Case& c : cases) {
    const OrientationSums ordered = SumInOrder(c.values.data(), 4096);
    OrientationMeans means;
    const bool decided = MeansAnyOrderAvx2(c.values.data(), 4096, &means);
    EXPECT_EQ(decided, c.decided) << c.what;
    if (!decided) continue;
    EXPECT_EQ(means.maximum, ordered.maximum) << c.what;
    EXPECT_EQ(means.positive, static_cast<float>(ordered.positive / 4096)) << c.what;
    EXPECT_EQ(means.negative, static_cast<float>(ordered.negative / 4096)) << c.what;
  }
}
#endif

#if IDCHAR_X86_LEVELS
// The one pass's block sums, integers of 2^-24 below 2^32, against their
// doubles rounded to float, where the rounding is a tie or next to one and
// at the top of the range. Means of 0 and a scale of 1 make v = n + 0.5
// level n; the units of the levels are chosen so that each block's sum
// lands where wanted.
TEST(QuantiseSums, OnePassBlockSumsRoundOnce) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  struct Case {
    const char* name;
    std::int32_t many;   // units of level 1, for 15 of the block's 16 values
    std::int32_t other;  // units of level 2, for the last one
  };
  // 15 x 2^22 is below 2^26 (float steps of 4 there), 15 (2^28 - 1) below
  // 2^32 (steps of 256).
  const Case cases[] = {
      {"exact", 1 << 20, 3},
      {"tie to even, down", 1 << 22, 2},
      {"tie to even, up", 1 << 22, 6},
      {"just above a tie", 1 << 22, 3},
      {"just below a tie", 1 << 22, 1},
      {"top, tie", (1 << 28) - 1, 143},
      {"top, above a tie", (1 << 28) - 1, 144},
      {"top, largest", (1 << 28) - 1, (1 << 28) - 1},
      {"below 2^24", 3, 7},
  };
  for (const Case& c : cases) {
    LevelParameters p;
    p.fast = true;
    p.scale = 1.0f;
    p.maximum = 30.0f;
    p.levelUnits[1] = c.many;
    p.levelUnits[2] = c.other;
    SetLevelOrigins(p);
    // Block (0, 0) positive, block (0, 1) the same negative, the rest 0.
    std::vector<float> values(4096, 0.0f);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const float v = (y == 3 && x == 3) ? 2.5f : 1.5f;
        values[y * 64 + x] = v;
        values[y * 64 + 4 + x] = -v;
      }
    }
    float positive[256], negative[256];
    QuantiseBlocksAvx2(values.data(), p, positive, negative);
    const double sum = 15.0 * c.many + c.other;
    const float expected = static_cast<float>(sum * 0x1p-24);
    EXPECT_EQ(positive[0], expected) << c.name;
    EXPECT_EQ(negative[1], expected) << c.name;
    EXPECT_EQ(positive[1], 0.0f) << c.name;
    EXPECT_EQ(negative[0], 0.0f) << c.name;
    EXPECT_EQ(positive[2], 0.0f) << c.name;
  }
}
#endif

// The run-wise sums give the ordered sums' bits also where the any-order
// ones refuse: runs that would round are taken in order, runs after them
// in any order again.
TEST(QuantiseSums, RunWiseSumsEqualOrderedSums) {
  idchar_test::MissingLevels missing;
  if (missing.Runs(Isa::kAvx2)) {
    std::mt19937 rng(11);
    auto moderate = [&](std::int32_t n) {
      std::vector<float> v(n);
      for (auto& x : v) x = static_cast<float>(static_cast<int>(rng() % 20001) - 10000) * 0.37f;
      return v;
    };
    struct Case {
      const char* name;
      std::vector<float> values;
    };
    std::vector<Case> cases;
    cases.push_back({"moderate", moderate(4096)});
    {
      // Each one after 2^60 rounds away in order: the runs from there on
      // must be taken in order.
      std::vector<float> v(4096, 1.0f);
      v[300] = 0x1p60f;
      cases.push_back({"one huge value", v});
    }
    {
      // A value far below the others' grid: its run rounds, the others not.
      std::vector<float> v = moderate(4096);
      v[2001] = 1e-30f;
      v[2002] = -3e-31f;
      cases.push_back({"tiny values", v});
    }
    {
      // Rounding inside every run, in both signs.
      std::vector<float> v(4096);
      for (int j = 0; j < 4096; ++j)
        v[j] = (j % 3 == 0 ? 0x1p30f : 1.5f + static_cast<float>(j % 7)) * (j % 2 ? -1.0f : 1.0f);
      cases.push_back({"rounding everywhere", v});
    }
    {
      // Large sums first: later small values sit below the sums' grid.
      std::vector<float> v = moderate(4096);
      for (int j = 0; j < 256; ++j) v[j] = 0x1p40f * (j % 2 ? -1.0f : 1.0f) + 0x1p20f;
      cases.push_back({"large then moderate", v});
    }
    {
      std::vector<float> v = moderate(4096);
      v[77] = std::numeric_limits<float>::quiet_NaN();
      v[3000] = std::numeric_limits<float>::infinity();
      v[3500] = -std::numeric_limits<float>::infinity();
      cases.push_back({"non-finite", v});
    }
    {
      std::vector<float> v(4096, 0.0f);
      v[5] = -0.0f;
      for (int j = 1024; j < 1152; ++j) v[j] = -0.0f;
      cases.push_back({"zeros", v});
    }
    {
      std::vector<float> v(4096);
      for (int j = 0; j < 4096; ++j) v[j] = (j % 2 ? -1.0f : 1.0f) * 1e-39f * (1 + j % 5);
      v[1900] = 1.0f;
      cases.push_back({"subnormals", v});
    }
    cases.push_back({"short tail", moderate(1000)});
    for (const Case& c : cases) {
      const std::int32_t area = static_cast<std::int32_t>(c.values.size());
      const OrientationSums ordered = SumInOrder(c.values.data(), area);
      const OrientationSums runs = SumInRunsAvx2(c.values.data(), area);
      EXPECT_EQ(std::memcmp(&runs.maximum, &ordered.maximum, sizeof(float)), 0) << c.name;
      EXPECT_EQ(std::memcmp(&runs.positive, &ordered.positive, sizeof(double)), 0)
          << c.name << ": " << runs.positive << " vs " << ordered.positive;
      EXPECT_EQ(std::memcmp(&runs.negative, &ordered.negative, sizeof(double)), 0)
          << c.name << ": " << runs.negative << " vs " << ordered.negative;
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

TEST(QuantiseSums, ExactnessBoundary) {
  const float one = 1.0f;  // ulp 2^-23: sums below 2^30 stay exact
  std::uint32_t bits;
  std::memcpy(&bits, &one, sizeof bits);
  EXPECT_TRUE(AnyOrderSumsAreExact(0x1p29, bits - 1));
  EXPECT_FALSE(AnyOrderSumsAreExact(0x1p30, bits - 1));
  EXPECT_TRUE(AnyOrderSumsAreExact(0.0, 0xFFFFFFFFu));
  EXPECT_FALSE(AnyOrderSumsAreExact(INFINITY, bits - 1));
  EXPECT_FALSE(AnyOrderSumsAreExact(std::nan(""), bits - 1));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&bits, &nan, sizeof bits);
  EXPECT_FALSE(AnyOrderSumsAreExact(1.0, (bits & 0x7FFFFFFFu) - 1));
  // Subnormals share the smallest normal binade's ulp, 2^-149.
  EXPECT_TRUE(AnyOrderSumsAreExact(0x1p-97, 0));
  EXPECT_FALSE(AnyOrderSumsAreExact(0x1p-96, 0));
}

}  // namespace
}  // namespace idchar
