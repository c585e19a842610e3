// The Gabor bank: building and its argument checks, the kernels and their
// spectra, the filtering against a direct evaluation, the quantisation and
// the pooling, and a pinned hash of everything the build computes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/cpu.h"
#include "features/elementary_math.h"
#include "features/gabor_bank.h"
#include "support/bank_work.h"
#include "support/isa_levels.h"

namespace idchar {
namespace {

// Runs the Gabor bank from building to feature bytes and checks its stages against independent
// long double sums, hand-worked numbers, a pinned hash or the scalar results. Data flows in a
// fixed order: Build prepares the spectra and tables, Filter turns a 64 x 64 image into one
// response block per orientation, Quantise replaces those values in place, and Pool reduces them
// to feature bytes. Many tests use the same four-kernel configuration, built here. The
// instruction-set ceiling is state outside the bank, so tests that lower it set it back to AVX2.
bool BuildEngineBank(GaborBank& bank, std::int32_t* length) {
  return bank.Build(kBankSize, kBankWavelength, 4, kBankAngles, kBankSigmaU, kBankSigmaV, length);
}

// Takes the running hash and returns the new one, so separate pieces can be chained. The result
// then depends on the order of the pieces as well as on their bytes.
std::uint64_t Fnv1a(std::uint64_t hash, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Everything the build computes that filtering and pooling read.
std::uint64_t BankHash(const GaborBank& bank) {
  // The FNV-1a 64-bit offset basis, the starting value for the chain.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < kSpectrumArea; ++j) {  // byte order fixed, not the host's
      // Real and imaginary parts alternate for every coefficient. This order is part of the pinned
      // value, so changing it changes the hash even when the bank is the same.
      for (std::int32_t part : {bank.kernelSpectrum(i).re[j], bank.kernelSpectrum(i).im[j]}) {
        std::uint32_t u = static_cast<std::uint32_t>(part);
        unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                              static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 24)};
        hash = Fnv1a(hash, b, 4);
      }
    }
  }
  for (int q = 0; q < kTanhLevels; ++q) {
    std::uint32_t bits;
    // The bit pattern is hashed and not the value, so even a change from +0 to -0 in the table
    // would show.
    std::memcpy(&bits, &bank.tanhTable()[q], 4);
    unsigned char b[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                          static_cast<unsigned char>(bits >> 16),
                          static_cast<unsigned char>(bits >> 24)};
    hash = Fnv1a(hash, b, 4);
  }
  return Fnv1a(hash, bank.sqrtTable(), kSqrtEntries);
}

// The same seed gives the same noise everywhere, since the output of mt19937 is fixed by the C++
// standard.
std::vector<std::uint8_t> RandomCharacter(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> image(kSpectrumArea);
  // A blurred blob with noise, closer to a character than white noise.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      double d = std::hypot(y - 30.0, x - 34.0);
      // The blob peaks at 220 and the noise adds 0 to 35, so the largest sum is 255 and just fits
      // a byte.
      int v = static_cast<int>(220.0 * std::exp(-d * d / 300.0)) + static_cast<int>(rng() % 36);
      image[y * 64 + x] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  return image;
}

class BuiltBank : public ::testing::Test {
 protected:
  // The responses start at zero, which lets tests of Quantise and Pool set a few positions and
  // rely on the rest.
  void SetUp() override {
    ASSERT_TRUE(BuildEngineBank(bank, &length));
    response.assign(kResponseLength, 0.0f);
  }
  GaborBank bank;
  // Starts at -1, a value no build reports, so a length that was left unwritten would be noticed.
  std::int32_t length = -1;
  std::vector<float> response;
  std::uint8_t features[kFeatureLength] = {};
};

TEST_F(BuiltBank, ReportsTheResponseLength) {
  // Four orientations of 64 x 64 values: 4 x 4096 = 16384.
  EXPECT_EQ(length, 16384);
  EXPECT_EQ(bank.responseLength(), 16384);
}

TEST(GaborBankBuild, InvalidArgumentsFailAndReportZero) {
  // NaN compares false with everything, so a check written as "wavelength <= 0" would let it
  // through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::int32_t size;
    float wavelength;
    std::int32_t count;
    const float* angles;
  };
  const Case cases[] = {
      {"count 0", 64, 9.0f, 0, kBankAngles},        {"count 5", 64, 9.0f, 5, kBankAngles},
      {"count -1", 64, 9.0f, -1, kBankAngles},      {"wavelength 0", 64, 0.0f, 4, kBankAngles},
      {"wavelength -9", 64, -9.0f, 4, kBankAngles}, {"wavelength NaN", 64, nan, 4, kBankAngles},
      {"size 0", 0, 9.0f, 4, kBankAngles},          {"size -64", -64, 9.0f, 4, kBankAngles},
      {"null angles", 64, 9.0f, 4, nullptr},
  };
  for (const Case& c : cases) {
    GaborBank bank;
    // The bank is built properly first, so a refused build must also give up the earlier state:
    // both the reported length and responseLength() have to drop to 0.
    ASSERT_TRUE(BuildEngineBank(bank, nullptr));
    std::int32_t length = -1;
    EXPECT_FALSE(bank.Build(c.size, c.wavelength, c.count, c.angles, 5.12f, 5.12f, &length))
        << c.what;
    EXPECT_EQ(length, 0) << c.what;
    EXPECT_EQ(bank.responseLength(), 0) << c.what;
  }
}

TEST(GaborBankBuild, EveryFailedAllocationFailsTheBuildAndALaterBuildWorks) {
  GaborBank reference;
  ASSERT_TRUE(BuildEngineBank(reference, nullptr));
  const std::uint64_t expected = BankHash(reference);
  bool succeeded = false;
  // Raising n moves the failure to a later allocation until a build gets through. The bound of 64
  // keeps the loop finite, and the check after it confirms that a build did succeed.
  for (long n = 0; n < 64 && !succeeded; ++n) {
    GaborBank bank;
    std::int32_t length = -1;
    FailAllocationAfter(n);
    succeeded = BuildEngineBank(bank, &length);
    // The failure is switched off at once, because the retry below has to be able to allocate.
    FailAllocationAfter(-1);
    if (!succeeded) {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(bank.responseLength(), 0);
      ASSERT_TRUE(BuildEngineBank(bank, &length)) << n;  // releases the partial build first
      EXPECT_EQ(BankHash(bank), expected);
    }
    bank.Teardown();  // and the destructor once more: harmless
  }
  EXPECT_TRUE(succeeded);
}

TEST(GaborBankBuild, TeardownIsHarmlessAndRebuildGivesTheSameBank) {
  GaborBank bank;
  // Teardown has to work on a bank that was never built, and again further down when called twice
  // in a row.
  bank.Teardown();
  std::int32_t length = 0;
  ASSERT_TRUE(BuildEngineBank(bank, &length));
  const std::uint64_t first = BankHash(bank);
  ASSERT_TRUE(BuildEngineBank(bank, &length));  // a second load in the same lifetime
  EXPECT_EQ(BankHash(bank), first);
  bank.Teardown();
  EXPECT_EQ(bank.responseLength(), 0);
  bank.Teardown();
  ASSERT_TRUE(BuildEngineBank(bank, &length));
  EXPECT_EQ(BankHash(bank), first);
}

// Any platform or library difference in the kernels, their rounding or the
// tables changes this.
TEST_F(BuiltBank, PinnedHashOfSpectraAndTables) {
  // On a mismatch the message prints the computed hash in hexadecimal, in the same form as the
  // constant.
  EXPECT_EQ(BankHash(bank), 0xe37fc3a5246521c1ull) << std::hex << BankHash(bank);
}

TEST(GaborKernels, CentreSumsAndSigmas) {
  // The sum of a kernel's samples is its zero-frequency coefficient before rounding, and dc is
  // that sum rounded: 3.1557 gives 3 and 0.2769 gives 0.
  struct Expect {
    float sigmaU, sigmaV;
    double sum;
    std::int32_t dc;
  };
  const Expect expect[4] = {{4.096f, 7.3142858f, 3.1557, 3},
                            {5.12f, 5.12f, 0.2769, 0},
                            {4.096f, 7.3142858f, 3.1557, 3},
                            {5.12f, 5.12f, 0.2769, 0}};
  GaborBank bank;
  ASSERT_TRUE(BuildEngineBank(bank, nullptr));
  std::vector<float> kernel(kSpectrumArea);
  for (int i = 0; i < 4; ++i) {
    float su, sv;
    SelectKernelSigmas(i, kBankSigmaU, kBankSigmaV, &su, &sv);
    EXPECT_EQ(su, expect[i].sigmaU) << i;
    EXPECT_EQ(sv, expect[i].sigmaV) << i;
    ComputeGaborKernel(64, kBankWavelength, kBankAngles[i], su, sv, kernel.data());
    // The kernel's centre is at row 32, column 32, where the envelope and the wave are both 1.
    EXPECT_EQ(kernel[32 * 64 + 32], 1.0f) << i;
    double sum = 0;
    for (float v : kernel) sum += v;
    EXPECT_NEAR(sum, expect[i].sum, 1e-4) << i;
    EXPECT_EQ(bank.kernelSpectrum(i).re[0], expect[i].dc) << i;
    // At frequency zero the transform is a plain sum of real samples, so it has no imaginary part.
    EXPECT_EQ(bank.kernelSpectrum(i).im[0], 0) << i;
    // The rounding keeps only a few hundred coefficients, all below 100.
    int kept = 0;
    for (int j = 0; j < kSpectrumArea; ++j) {
      const IntSpectrum& s = bank.kernelSpectrum(i);
      kept += (s.re[j] != 0 || s.im[j] != 0) ? 1 : 0;
      EXPECT_LT(std::abs(s.re[j]), 100);
      EXPECT_LT(std::abs(s.im[j]), 100);
    }
    EXPECT_GT(kept, 150) << i;
    EXPECT_LT(kept, 400) << i;
  }
  // Angle 0: row 32 is the bare envelope along the stripes.
  ComputeGaborKernel(64, kBankWavelength, 0.0f, 4.096f, 7.3142858f, kernel.data());
  // The cast drops any extra precision the product was held in, so the reference starts from a
  // variance rounded to float.
  const double variance = static_cast<float>(7.3142858f * 7.3142858f);
  for (int k = 0; k < 64; ++k) {
    const double x = k - 32;
    const float envelope = static_cast<float>(std::exp(-0.5 * x * x / variance));
    EXPECT_GT(kernel[32 * 64 + k], 0.0f) << k;
    // The tolerance is relative, about one float epsilon. A fixed one would say little at the ends
    // of the row: at k = 0 the envelope is exp(-0.5 x 1024 / 53.5), about 0.00007.
    EXPECT_NEAR(kernel[32 * 64 + k], envelope, std::fabs(envelope) * 1.2e-7) << k;
  }
}

// cos and sin(2 pi k / 64), long double, exactly symmetric.
struct ReferenceTable {
  long double cosine[64], sine[64];
  ReferenceTable() {
    long double base[17];
    // Just the first quarter turn is computed. The other entries are copies or negations of it,
    // which makes the symmetry exact and not merely close.
    for (int k = 0; k <= 16; ++k) base[k] = cosl(3.14159265358979323846264338327950288L * k / 32);
    for (int k = 0; k < 64; ++k) {
      // Folds the angle into the first half turn, then mirrors the second quarter with a change of
      // sign. For k = 40, a is 24 and the entry is -base[8], since cos 225° = -cos 45°.
      int a = k > 32 ? 64 - k : k;
      cosine[k] = a <= 16 ? base[a] : -base[32 - a];
    }
    // A sine is the cosine a quarter turn earlier, and 48 is -16 modulo 64. For k = 16 the index
    // wraps to 0, giving 1.
    for (int k = 0; k < 64; ++k) sine[k] = cosine[(k + 48) & 63];
  }
};

// Evaluates the forward transform from its definition, without any fast algorithm. Samples that
// share a phase are added first, so 64 multiplications per part remain for each coefficient and
// rounding errors stay small. With byte pixels the sums are whole numbers up to 255 x 4096 and
// therefore exact.
template <typename Pixel>
void DirectSpectrum(const ReferenceTable& t, const Pixel* image, std::vector<std::int64_t>& re,
                    std::vector<std::int64_t>& im) {
  re.assign(kSpectrumArea, 0);
  im.assign(kSpectrumArea, 0);
  for (int u = 0; u < 64; ++u)
    for (int v = 0; v < 64; ++v) {
      long double classSum[64] = {};
      // The twiddle factors repeat every 64 steps, so the phase is needed only modulo 64.
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) classSum[(u * y + v * x) & 63] += image[y * 64 + x];
      long double r = 0, i = 0;
      for (int k = 0; k < 64; ++k) {
        r += classSum[k] * t.cosine[k];
        // The minus sign belongs to the forward direction, exp(-i phase).
        // FilterMatchesDirectEvaluation uses the opposite sign for the inverse.
        i -= classSum[k] * t.sine[k];
      }
      // Rounds to the nearest integer in the current rounding mode, which by default takes ties to
      // even.
      re[u * 64 + v] = llrintl(r);
      im[u * 64 + v] = llrintl(i);
    }
}

TEST_F(BuiltBank, KernelSpectraAreTheRoundedExactDft) {
  ReferenceTable table;
  std::vector<float> kernel(kSpectrumArea);
  std::vector<std::int64_t> re, im;
  for (int i = 0; i < 4; ++i) {
    float su, sv;
    SelectKernelSigmas(i, kBankSigmaU, kBankSigmaV, &su, &sv);
    // The kernel is recomputed here with the sigmas and angle of its orientation. The comparison
    // that follows is exact, so a single coefficient rounded to the wrong side fails the test.
    ComputeGaborKernel(64, kBankWavelength, kBankAngles[i], su, sv, kernel.data());
    DirectSpectrum(table, kernel.data(), re, im);
    for (int j = 0; j < kSpectrumArea; ++j) {
      ASSERT_EQ(bank.kernelSpectrum(i).re[j], re[j]) << i << " at " << j;
      ASSERT_EQ(bank.kernelSpectrum(i).im[j], im[j]) << i << " at " << j;
    }
  }
}

// Filter's responses are the inverse of [D(P)] x [D(B_i)] / 4096, shifted
// by 32 rows and columns; evaluated here term by term.
TEST_F(BuiltBank, FilterMatchesDirectEvaluation) {
  ReferenceTable table;
  const std::vector<std::uint8_t> image = RandomCharacter(21);
  std::vector<std::int64_t> sr, si;
  DirectSpectrum(table, image.data(), sr, si);
  ASSERT_TRUE(bank.Filter(image.data(), response.data(), idchar_test::ThreadBankWork()));
  for (int i = 0; i < 4; ++i) {
    struct Term {
      int u, v;
      std::int64_t re, im;
    };
    std::vector<Term> terms;
    long double norm = 0;
    const IntSpectrum& k = bank.kernelSpectrum(i);
    for (int j = 0; j < kSpectrumArea; ++j) {
      // Zero kernel coefficients add nothing to a response. Skipping them leaves a few hundred
      // terms to sum at each of the 4096 positions.
      if (k.re[j] == 0 && k.im[j] == 0) continue;
      // A complex product in integers. An image part is at most 255 x 4096 = 1044480 in magnitude
      // and a kernel part is below 100, so the result stays far inside 64 bits.
      Term t{j / 64, j % 64, sr[j] * k.re[j] - si[j] * k.im[j], sr[j] * k.im[j] + si[j] * k.re[j]};
      norm += std::fabs(1.0L * t.re) + std::fabs(1.0L * t.im);
      terms.push_back(t);
    }
    int inexact = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        // The offset of 32 swaps the quadrants: the response at (0, 0) is the inverse transform at
        // (32, 32).
        const int sy = (y + 32) & 63, sx = (x + 32) & 63;
        std::int64_t a[64] = {}, b[64] = {};
        for (const Term& t : terms) {
          const int phase = (t.u * sy + t.v * sx) & 63;
          // Terms are collected by phase as integers, so nothing is rounded until the 64 products
          // with the cosines and sines.
          a[phase] += t.re;
          b[phase] += t.im;
        }
        long double exact = 0;
        // The real part of (a + ib)(cos + i sin), with the plus sign of the inverse transform.
        for (int p = 0; p < 64; ++p) exact += a[p] * table.cosine[p] - b[p] * table.sine[p];
        exact /= 4096;
        const float got = response[i * kSpectrumArea + y * 64 + x];
        if (got != static_cast<float>(exact)) {
          ++inexact;  // only where the reference itself is too coarse to tell
          // A mismatch is accepted if the difference is tiny against the summed size of the terms,
          // as where the true value is 0 and the reference leaves a small residue.
          ASSERT_LE(fabsl(exact - got), norm * 1e-17L / 4096) << i << ": " << y << "," << x;
        }
      }
    EXPECT_LE(inexact, 2) << i;
  }
}

TEST_F(BuiltBank, UniformCharacterGivesThreeTimesItsLevel) {
  for (int level : {0, 1, 77, 255}) {
    std::vector<std::uint8_t> image(kSpectrumArea, static_cast<std::uint8_t>(level));
    bank.Filter(image.data(), response.data(), idchar_test::ThreadBankWork());
    for (int i = 0; i < kResponseLength; ++i) {
      const int o = i / kSpectrumArea;
      // A uniform image has just its zero frequency, 4096 x level. Multiplied by the kernel's 3 or
      // 0 and divided by 4096, it gives 231 or 0 for level 77.
      ASSERT_EQ(response[i], (o % 2 == 0) ? 3.0f * level : 0.0f) << level << " at " << i;
    }
    // Every value equals its orientation's positive mean: all levels 0.
    bank.Quantise(response.data());
    for (float v : response) ASSERT_EQ(v, 0.0f);
    bank.Pool(response.data(), features, kPoolBlock, idchar_test::ThreadBankWork());
    for (std::uint8_t f : features) ASSERT_EQ(f, 0);
  }
}

TEST_F(BuiltBank, TablesHoldTheirLevels) {
  const float* t = bank.tanhTable();
  EXPECT_FLOAT_EQ(t[0], -9.640276f);
  EXPECT_FLOAT_EQ(t[29], -0.6656808f);
  EXPECT_EQ(t[30], 0.0f);
  EXPECT_FLOAT_EQ(t[31], 0.6656808f);
  EXPECT_FLOAT_EQ(t[59], 9.59002f);
  EXPECT_FLOAT_EQ(t[60], 9.640276f);
  // The levels are antisymmetric about the middle entry 30, bit for bit apart from the sign of
  // zero, so positive and negative responses of equal level get equal size.
  for (int q = 0; q <= 60; ++q) EXPECT_EQ(t[60 - q], -t[q]) << q;
  const std::uint8_t* s = bank.sqrtTable();
  // The entries hold the rounded square root, and most of these positions lie beside a step: the
  // root of 2 is 1.41 and gives 1, that of 3 is 1.73 and gives 2; 240 gives 15 and 241 gives 16.
  const int at[] = {0, 1, 2, 3, 6, 7, 240, 241, 255};
  const int value[] = {0, 1, 1, 2, 2, 3, 15, 16, 16};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s[at[i]], value[i]) << at[i];
}

TEST_F(BuiltBank, QuantiseSinglePeakAndNegativeOrientations) {
  // Orientation 0: one peak; 1: only negative values; 2: a peak and a
  // trough twice as deep; 3: all zero.
  response[1234] = 50.0f;
  // Without a positive value this orientation has no positive maximum to scale by, and the result
  // expected for the whole block is 0.
  for (int i = 0; i < kSpectrumArea; ++i) response[kSpectrumArea + i] = -1.0f - (i % 7);
  response[2 * kSpectrumArea + 10] = 8.0f;
  response[2 * kSpectrumArea + 20] = -16.0f;
  bank.Quantise(response.data());
  const float* t = bank.tanhTable();
  for (int i = 0; i < kResponseLength; ++i) {
    float expected = 0.0f;
    // The peak lands on level 59 and not 60, because the positive mean is subtracted first: 50 -
    // 50 / 4096 = 49.988, and 30 x 49.988 / 50 = 29.99 truncates to 29 above the middle level 30.
    if (i == 1234) expected = t[59];
    if (i == 2 * kSpectrumArea + 10) expected = t[59];
    if (i == 2 * kSpectrumArea + 20) expected = t[0];  // at or below -max: clamped to level 0
    ASSERT_EQ(response[i], expected) << i;
  }
}

TEST_F(BuiltBank, QuantiseLevelsFollowTheTruncatedRatio) {
  // Orientation 0 holds max 30 and values whose ratio to it is an exact
  // step: truncation must not slip to the level below.
  for (int i = 0; i < kSpectrumArea; ++i) response[i] = 0.0f;
  response[0] = 30.0f;  // positive mean 30 / 4096 ... and more below
  response[1] = 15.0f;
  response[2] = -15.0f;
  bank.Quantise(response.data());
  // Positive and negative values have separate means, and each sum is divided by the full 4096
  // positions, zeros included, not by the number of values of that sign.
  const double mpos = static_cast<float>(45.0 / 4096), mneg = static_cast<float>(-15.0 / 4096);
  const float v0 = static_cast<float>(30.0 - mpos), v1 = static_cast<float>(15.0 - mpos);
  const float v2 = static_cast<float>(-15.0 - mneg);
  // The divisor is the maximum before the mean was taken off. For 15 the shifted value is 14.989,
  // the quotient -14.989 truncates to -14, and the level is 44; for -15 it is 16.
  auto level = [](double v) { return 30 - static_cast<int>(-30.0 * v / 30.0); };
  EXPECT_EQ(response[0], bank.tanhTable()[level(v0)]);
  EXPECT_EQ(response[1], bank.tanhTable()[level(v1)]);
  EXPECT_EQ(response[2], bank.tanhTable()[level(v2)]);
}

TEST_F(BuiltBank, AllZeroCharacterGivesZeroEverywhere) {
  std::vector<std::uint8_t> image(kSpectrumArea, 0);
  for (float& v : response) v = 1.0f;  // Filter must overwrite everything
  bank.Filter(image.data(), response.data(), idchar_test::ThreadBankWork());
  for (float v : response) ASSERT_EQ(v, 0.0f);
  bank.Quantise(response.data());
  for (float v : response) ASSERT_EQ(v, 0.0f);
  // A nonzero fill makes a feature byte that Pool fails to write visible.
  std::memset(features, 0xAB, sizeof features);
  bank.Pool(response.data(), features, kPoolBlock, idchar_test::ThreadBankWork());
  for (std::uint8_t f : features) ASSERT_EQ(f, 0);
}

TEST_F(BuiltBank, FeatureLevelsOfPooledValues) {
  // Halves go up: 0.5 becomes index 1 and 2.5 becomes 3, where rounding to even would give 2 and
  // the lower level 1. From 254.5 on the index stays at 255, the end of the table.
  const float pooled[] = {0.49f, 0.5f, 2.5f, 254.4f, 254.5f, 1000.0f, 0.0f, 6.49f};
  const std::uint8_t level[] = {0, 1, 2, 16, 16, 16, 0, 2};
  const std::uint8_t* s = bank.sqrtTable();
  // The indexes 0, 1, 3, 254, 255, 255, 0, 6 through the table.
  EXPECT_EQ(s[3], 2);
  EXPECT_EQ(s[254], 16);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(FeatureLevel(pooled[i], s), level[i]) << pooled[i];
}

TEST(PoolWindow, GridCellContributions) {
  struct Case {
    int row, col;
    std::vector<std::pair<int, float>> cells;  // pooled cell, weight
  };
  // A pooled cell reads a 4 x 4 window of the grid that moves by two, so windows overlap. Grid
  // cell (1, 1) is an inner point for cell 0, an edge point for cells 1 and 8 and a corner for
  // cell 9. The outermost grid cells such as (0, 0) reach a single window.
  const Case cases[] = {
      {0, 0, {{0, 0.1443f}}},
      {1, 1, {{0, 0.1443f}, {1, 0.042f}, {8, 0.042f}, {9, 0.0122f}}},
      {15, 15, {{63, 0.1443f}}},
      {2, 0, {{0, 0.042f}, {8, 0.1443f}}},
  };
  for (const Case& c : cases) {
    std::vector<float> grid(256, 0.0f), pooled(64, 0.0f);
    grid[c.row * 16 + c.col] = 3.0f;
    PoolWindow(grid.data(), pooled.data(), 16, 8);
    std::vector<float> expected(64, 0.0f);
    // The product is formed in double and rounded once to float, since the comparison below is
    // exact. For grid cell (0, 0) it is 4 x 0.1443 x 3 = 1.7316.
    for (auto [cell, weight] : c.cells) expected[cell] = static_cast<float>(4.0 * weight * 3.0);
    EXPECT_EQ(pooled, expected) << c.row << "," << c.col;
  }
  // The destination accumulates: a second window adds to the first.
  std::vector<float> grid(256, 1.0f), pooled(64, 0.0f);
  PoolWindow(grid.data(), pooled.data(), 16, 8);
  // Cell 9 is row 1, column 1, whose window lies wholly inside the grid. With a grid of ones it
  // therefore collects all sixteen weights: 4 x 0.962 = 3.848.
  const float once = pooled[9];
  PoolWindow(grid.data(), pooled.data(), 16, 8);
  EXPECT_NEAR(pooled[9], 2 * once, 1e-5);
  EXPECT_NEAR(once, 4.0 * (4 * 0.0122 + 8 * 0.042 + 4 * 0.1443), 1e-5);
}

TEST_F(BuiltBank, PoolSeparatesSignsAndOrientations) {
  // A positive block in orientation 1 and a negative one in orientation 3.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The blocks are aligned with the 4 x 4 pooling blocks, so each fills exactly one grid cell,
      // here the first and below it the last.
      response[1 * kSpectrumArea + y * 64 + x] = 2.0f;
      response[3 * kSpectrumArea + (60 + y) * 64 + 60 + x] = -2.0f;
    }
  bank.Pool(response.data(), features, kPoolBlock, idchar_test::ThreadBankWork());
  // 16 x 2 = 32 per block; x 4 x 0.1443 = 18.47 -> 18 -> byte 4.
  for (int m = 0; m < kFeatureLength; ++m) {
    // Positive parts occupy the first 256 bytes and the magnitudes of negative parts the next 256,
    // with 64 bytes per orientation. Orientation 1, cell 0 is byte 64; the negative block of
    // orientation 3 ends up in cell 63, byte 256 + 192 + 63.
    const int expected = (m == 64 || m == 256 + 192 + 63) ? 4 : 0;
    ASSERT_EQ(features[m], expected) << m;
  }
}

struct PipelineResult {
  std::uint64_t bankHash = 0;
  std::vector<float> filtered;
  std::vector<float> response;
  std::vector<std::uint8_t> features;
};

// Runs the whole chain with a bank and work memory of its own, so calls in different threads share
// just the constant image. If the build or the allocation fails, the vectors stay empty.
PipelineResult RunPipeline(const std::vector<std::uint8_t>& image) {
  PipelineResult result;
  GaborBank bank;
  if (!BuildEngineBank(bank, nullptr)) return result;
  result.bankHash = BankHash(bank);
  // Work of its own rather than the thread's: the 32-bit Windows runtime
  // faults destroying a thread_local object when a worker thread ends.
  BankWork work;
  if (!AllocateBankWork(work)) return result;
  result.response.resize(kResponseLength);
  result.features.resize(kFeatureLength);
  bank.Filter(image.data(), result.response.data(), work);
  // The filtered values are copied here because Quantise overwrites the response in place.
  result.filtered = result.response;
  bank.Quantise(result.response.data());
  bank.Pool(result.response.data(), result.features.data(), kPoolBlock, work);
  return result;
}

TEST(GaborBankThreads, TwoBanksInTwoThreadsAgree) {
  const std::vector<std::uint8_t> image = RandomCharacter(5);
  const PipelineResult alone = RunPipeline(image);
  PipelineResult first, second;
  std::thread a([&] { first = RunPipeline(image); });
  std::thread b([&] { second = RunPipeline(image); });
  a.join();
  b.join();
  // The results may be read only after both joins, since the threads write to them directly.
  EXPECT_EQ(first.bankHash, alone.bankHash);
  EXPECT_EQ(second.bankHash, alone.bankHash);
  EXPECT_EQ(first.response, alone.response);
  EXPECT_EQ(second.response, alone.response);
  EXPECT_EQ(first.features, alone.features);
  EXPECT_EQ(second.features, alone.features);
  int nonzero = 0;
  for (std::uint8_t f : alone.features) nonzero += f != 0;
  // Equality would also hold between empty or all-zero results, so this makes sure that the
  // pipeline produced real features.
  EXPECT_GT(nonzero, 50);
}

}  // namespace
}  // namespace idchar

namespace idchar {
namespace {

// Every instruction-set level this CPU has gives the scalar path's bits.
TEST(GaborBankIsa, EveryLevelMatchesScalar) {
  std::vector<std::vector<std::uint8_t>> images = {RandomCharacter(1), RandomCharacter(2),
                                                   std::vector<std::uint8_t>(kSpectrumArea, 9)};
  std::mt19937 rng(4);
  images.emplace_back(kSpectrumArea);
  for (auto& p : images.back()) p = static_cast<std::uint8_t>(rng() & 255);
  // RunPipeline builds a new bank on every call, so a ceiling set beforehand covers the build as
  // well as the filtering, quantising and pooling.
  SetIsaCeiling(Isa::kScalar);
  std::vector<PipelineResult> scalar;
  for (const auto& image : images) scalar.push_back(RunPipeline(image));
  idchar_test::MissingLevels missing;
  for (Isa level : {Isa::kSse2, Isa::kAvx2}) {
    if (!missing.Runs(level)) continue;
    SetIsaCeiling(level);
    for (std::size_t i = 0; i < images.size(); ++i) {
      const PipelineResult wide = RunPipeline(images[i]);
      // The stages are compared separately, so a failure shows whether the filtering already
      // differs or a later step does. Float equality treats +0 and -0 as the same.
      EXPECT_EQ(wide.filtered, scalar[i].filtered) << IsaName(level) << " image " << i;
      EXPECT_EQ(wide.response, scalar[i].response) << IsaName(level) << " image " << i;
      EXPECT_EQ(wide.features, scalar[i].features) << IsaName(level) << " image " << i;
    }
  }
  // The ceiling is raised again before missing levels are reported, so that later tests do not run
  // at a lowered level.
  SetIsaCeiling(Isa::kAvx2);
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

}  // namespace
}  // namespace idchar

namespace idchar {
namespace {

// A bank of fewer kernels: shorter responses, the same first orientations,
// and the features of the orientations it has.
TEST(GaborBankBuild, FewerOrientationsGiveTheFirstResponses) {
  const std::vector<std::uint8_t> image = RandomCharacter(8);
  GaborBank full;
  ASSERT_TRUE(BuildEngineBank(full, nullptr));
  std::vector<float> expected(kResponseLength);
  full.Filter(image.data(), expected.data(), idchar_test::ThreadBankWork());
  for (std::int32_t count = 1; count <= 3; ++count) {
    GaborBank bank;
    std::int32_t length = 0;
    ASSERT_TRUE(bank.Build(kBankSize, kBankWavelength, count, kBankAngles, kBankSigmaU, kBankSigmaV,
                           &length));
    EXPECT_EQ(length, count * kSpectrumArea);
    // The -1 marks positions beyond the shorter response. With two kernels, length is 8192 and the
    // second half of the buffer must keep the mark.
    std::vector<float> response(kResponseLength, -1.0f);
    bank.Filter(image.data(), response.data(), idchar_test::ThreadBankWork());
    for (int i = 0; i < kResponseLength; ++i) {
      ASSERT_EQ(response[i], i < length ? expected[i] : -1.0f) << count << " at " << i;
    }
    std::vector<float> quantised(expected.begin(), expected.begin() + length);
    bank.Quantise(quantised.data());
    // The full response is quantised in a copy, because expected is needed unchanged for the next
    // count. The results can agree because the means and the maximum belong to a single
    // orientation, so dropping later ones does not alter the first.
    std::vector<float> reference = expected;
    full.Quantise(reference.data());
    for (int i = 0; i < length; ++i) ASSERT_EQ(quantised[i], reference[i]) << count << " at " << i;
  }
}

}  // namespace
}  // namespace idchar

namespace idchar {
namespace {

// Values whose shifted ratio to the maximum is exactly a level step: the
// double quotient is an integer, and any estimate a hair below it would
// drop to the level underneath.
TEST(GaborBankQuantise, ExactStepsKeepTheirLevel) {
  // The ceiling is lowered just around the build and is back at AVX2 before anything is quantised.
  for (Isa level : {Isa::kScalar, Isa::kAvx2}) {
    SetIsaCeiling(level);
    GaborBank bank;
    ASSERT_TRUE(BuildEngineBank(bank, nullptr));
    SetIsaCeiling(Isa::kAvx2);
    // One maximum of 9 and one value v with float(v - mean) == 4.5, found
    // among the floats next to 4.5 + mean. With 9, the product with the
    // reciprocal, -30 x (1/9) x 4.5, is -14.999999999999998.
    bool found = false;
    // The mean includes v itself, so v is searched for and not written down. The mean is about
    // 13.5 / 4096 = 0.0033, which puts v near 4.5033, a few thousand float steps from the start.
    for (float v = 4.5f; v < 4.6f && !found; v = std::nextafter(v, 5.0f)) {
      const float mean = static_cast<float>((9.0 + v) / 4096);
      if (static_cast<float>(static_cast<double>(v) - mean) != 4.5f) continue;
      found = true;
      // And a negative w with float(w - negative mean) == -4.5 exactly.
      float w = -4.5f;
      // As w is the block's sole negative value, the negative mean is w / 4096 and the search ends
      // near -4.5011. The bound of -4.6 stops a search that finds nothing, and the assertion after
      // it reports that.
      while (static_cast<float>(static_cast<double>(w) - static_cast<float>(w / 4096.0)) != -4.5f &&
             w > -4.6f) {
        w = std::nextafter(w, -5.0f);
      }
      ASSERT_GT(w, -4.6f);
      std::vector<float> response(kResponseLength, 0.0f);
      for (int o = 0; o < 4; ++o) {
        response[o * kSpectrumArea + 100] = 9.0f;
        // The position moves by one with the orientation, so a vectorised loop meets this value in
        // different lanes.
        response[o * kSpectrumArea + 200 + o] = v;
        response[o * kSpectrumArea + 300] = w;
      }
      bank.Quantise(response.data());
      for (int o = 0; o < 4; ++o) {
        // -30 x 4.5 / 9 = -15 exactly: level 45; -30 x -4.5 / 9 = 15: level 15.
        EXPECT_EQ(response[o * kSpectrumArea + 200 + o], bank.tanhTable()[45])
            << IsaName(level) << " " << o;
        EXPECT_EQ(response[o * kSpectrumArea + 300], bank.tanhTable()[15])
            << IsaName(level) << " " << o;
      }
    }
    // Without this check the test would pass untested if no float met the condition.
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace idchar
