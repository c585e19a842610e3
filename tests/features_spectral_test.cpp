// The spectral layer against direct evaluation of the DFT sums: rounded
// forward spectra must be identical, inverse values the nearest floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "features/elementary_math.h"
#include "features/spectral.h"

namespace idchar {
namespace {

// cos and sin(2 pi k / 64) in long double, exactly symmetric so that exact
// cancellations in the reference stay exact.
struct ReferenceTable {
  long double cosine[64];
  long double sine[64];
  ReferenceTable() {
    long double base[17];
    for (int k = 0; k <= 16; ++k) base[k] = cosl(3.14159265358979323846264338327950288L * k / 32);
    for (int k = 0; k < 64; ++k) {
      int a = k > 32 ? 64 - k : k;
      cosine[k] = a <= 16 ? base[a] : -base[32 - a];
    }
    for (int k = 0; k < 64; ++k) sine[k] = cosine[(k + 48) & 63];
  }
};
const ReferenceTable& Reference() {
  static const ReferenceTable table;
  return table;
}

// Direct DFT value at (u, v), from exact class sums of the phase.
template <typename Pixel>
void DirectForward(const Pixel* image, int u, int v, long double& re, long double& im) {
  long double classSum[64] = {};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) classSum[(u * y + v * x) & 63] += image[y * 64 + x];
  re = im = 0;
  for (int k = 0; k < 64; ++k) {
    re += classSum[k] * Reference().cosine[k];
    im -= classSum[k] * Reference().sine[k];
  }
}

// Direct inverse at (y, x) / 4096 over a full spectrum.
long double DirectInverse(const IntSpectrum& s, int y, int x) {
  std::int64_t a[64] = {}, b[64] = {};
  for (int u = 0; u < 64; ++u)
    for (int v = 0; v < 64; ++v) {
      int k = (u * y + v * x) & 63;
      a[k] += s.re[u * 64 + v];
      b[k] += s.im[u * 64 + v];
    }
  long double sum = 0;
  for (int k = 0; k < 64; ++k) sum += a[k] * Reference().cosine[k] - b[k] * Reference().sine[k];
  return sum / 4096;
}

std::int32_t RoundLikeTheLayer(long double value) {  // halves to even
  return static_cast<std::int32_t>(nearbyintl(value));
}

// The full transforms are plain code at every level: one plan serves.
class SpectralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSpectralPlan(plan);
    work.resize(kSpectralWorkDoubles);
    for (auto* s : {&spectrum, &other, &product}) {
      storage.emplace_back(kSpectrumArea);
      s->re = storage.back().data();
      storage.emplace_back(kSpectrumArea);
      s->im = storage.back().data();
    }
  }

  template <typename Pixel>
  void ExpectForwardMatchesDirect(const std::vector<Pixel>& image) {
    ForwardSpectrum(plan, image.data(), spectrum, work.data());
    for (int u = 0; u < 64; ++u)
      for (int v = 0; v < 64; ++v) {
        long double re, im;
        DirectForward(image.data(), u, v, re, im);
        ASSERT_EQ(spectrum.re[u * 64 + v], RoundLikeTheLayer(re)) << u << "," << v;
        ASSERT_EQ(spectrum.im[u * 64 + v], RoundLikeTheLayer(im)) << u << "," << v;
      }
  }

  // Each value must be the nearest float to the exact inverse; the long
  // double reference is trusted except within its own error of a boundary.
  void ExpectInverseMatchesDirect(const IntSpectrum& s) {
    std::vector<float> image(kSpectrumArea);
    InverseSpectrum(plan, s, image.data(), work.data());
    long double norm = 0;
    for (int i = 0; i < kSpectrumArea; ++i)
      norm += std::fabs(1.0L * s.re[i]) + std::fabs(1.0L * s.im[i]);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        long double exact = DirectInverse(s, y, x);
        float got = image[y * 64 + x];
        if (got == static_cast<float>(exact)) continue;
        ASSERT_LE(fabsl(exact - got), norm * 1e-17L / 4096) << y << "," << x;
      }
  }

  SpectralPlan plan;
  std::vector<double> work;
  std::vector<std::vector<std::int32_t>> storage;
  IntSpectrum spectrum, other, product;
};

TEST_F(SpectralTest, TwiddlesAreAccurateAndSymmetric) {
  for (int k = 0; k < 64; ++k) {
    EXPECT_NEAR(plan.cosine[k], static_cast<double>(Reference().cosine[k]), 2.3e-16) << k;
    EXPECT_NEAR(plan.sine[k], static_cast<double>(Reference().sine[k]), 2.3e-16) << k;
    EXPECT_EQ(plan.cosine[k], plan.cosine[(64 - k) & 63]);
    EXPECT_EQ(plan.sine[k], -plan.sine[(64 - k) & 63]);
  }
}

TEST_F(SpectralTest, ForwardOfRandomBytesMatchesDirectSums) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<std::uint8_t> image(kSpectrumArea);
    for (auto& p : image) p = static_cast<std::uint8_t>(rng() & 255);
    ExpectForwardMatchesDirect(image);
  }
}

// This image has a coefficient within the transforms' error margin of a
// rounding boundary (found by search), so the exact recomputation decides.
TEST_F(SpectralTest, ForwardNearARoundingBoundaryMatchesDirectSums) {
  for (unsigned seed : {5679u, 6629u}) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> image(kSpectrumArea);
    for (auto& p : image) p = static_cast<std::uint8_t>(rng() & 255);
    ExpectForwardMatchesDirect(image);
  }
}

TEST_F(SpectralTest, ForwardOfImpulsesAndConstantsMatchesDirectSums) {
  std::vector<std::uint8_t> image(kSpectrumArea, 0);
  image[5 * 64 + 7] = 255;
  ExpectForwardMatchesDirect(image);
  image.assign(kSpectrumArea, 255);  // the largest parts: 4096 x 255 at (0, 0)
  ExpectForwardMatchesDirect(image);
  EXPECT_EQ(spectrum.re[0], 1044480);
  image.assign(kSpectrumArea, 0);
  ExpectForwardMatchesDirect(image);
}

TEST_F(SpectralTest, ForwardOfFloatImageRoundsHalvesToEven) {
  // An impulse of h at the origin puts exactly h in every real part.
  for (float h : {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 0.49999997f}) {
    std::vector<float> image(kSpectrumArea, 0.0f);
    image[0] = h;
    ForwardSpectrum(plan, image.data(), spectrum, work.data());
    const std::int32_t expected = static_cast<std::int32_t>(std::nearbyint(h));
    for (int i = 0; i < kSpectrumArea; ++i) {
      ASSERT_EQ(spectrum.re[i], expected) << h << " at " << i;
      ASSERT_EQ(spectrum.im[i], 0);
    }
  }
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> image(kSpectrumArea);
  for (auto& p : image) p = value(rng);
  ExpectForwardMatchesDirect(image);
}

TEST_F(SpectralTest, InverseGivesTheNearestFloats) {
  std::mt19937 rng(11);
  std::vector<std::uint8_t> image(kSpectrumArea);
  for (auto& p : image) p = static_cast<std::uint8_t>(rng() & 255);
  ForwardSpectrum(plan, image.data(), spectrum, work.data());
  ExpectInverseMatchesDirect(spectrum);
  // An impulse's rounded spectrum: many exact zeros among the values.
  image.assign(kSpectrumArea, 0);
  image[3 * 64 + 60] = 200;
  ForwardSpectrum(plan, image.data(), spectrum, work.data());
  ExpectInverseMatchesDirect(spectrum);
  // A product of two spectra, as the filtering forms it.
  for (auto& p : image) p = static_cast<std::uint8_t>(rng() & 255);
  ForwardSpectrum(plan, image.data(), other, work.data());
  MultiplySpectra(spectrum, other, product);
  ExpectInverseMatchesDirect(product);
}

TEST_F(SpectralTest, InverseOfDcTermIsExact) {
  for (int i = 0; i < kSpectrumArea; ++i) spectrum.re[i] = spectrum.im[i] = 0;
  spectrum.re[0] = 4096 * 3 * 77;
  std::vector<float> image(kSpectrumArea);
  InverseSpectrum(plan, spectrum, image.data(), work.data());
  for (float v : image) ASSERT_EQ(v, 231.0f);
}

TEST_F(SpectralTest, InverseOverListedColumnsEqualsInverseOfTheWholeSpectrum) {
  std::mt19937 rng(13);
  std::vector<std::uint8_t> image(kSpectrumArea);
  for (auto& p : image) p = static_cast<std::uint8_t>(rng() & 255);
  ForwardSpectrum(plan, image.data(), spectrum, work.data());
  // Keep columns 0, 3 and 32 of the half plane (and the mirrors of 3).
  const std::uint8_t columns[] = {0, 3, 32};
  for (int u = 0; u < 64; ++u)
    for (int v = 0; v < 64; ++v) {
      bool keep = v == 0 || v == 3 || v == 61 || v == 32;
      if (!keep) spectrum.re[u * 64 + v] = spectrum.im[u * 64 + v] = 0;
    }
  std::vector<float> whole(kSpectrumArea), listed(kSpectrumArea);
  InverseSpectrum(plan, spectrum, whole.data(), work.data());
  InverseSpectrum(plan, spectrum, columns, 3, listed.data(), work.data());
  EXPECT_EQ(whole, listed);
  ExpectInverseMatchesDirect(spectrum);
}

TEST_F(SpectralTest, ColumnLimitWritesOnlyThoseColumnsAndTheirMirrors) {
  std::vector<std::uint8_t> image(kSpectrumArea);
  std::mt19937 rng(17);
  for (auto& p : image) p = static_cast<std::uint8_t>(rng() & 255);
  ForwardSpectrum(plan, image.data(), spectrum, work.data());
  std::vector<std::int32_t> full(spectrum.re, spectrum.re + kSpectrumArea);
  for (int i = 0; i < kSpectrumArea; ++i) spectrum.re[i] = -7;
  ForwardSpectrum(plan, image.data(), spectrum, work.data(), 5);
  for (int u = 0; u < 64; ++u)
    for (int v = 0; v < 64; ++v) {
      bool written = v < 5 || v > 59;
      EXPECT_EQ(spectrum.re[u * 64 + v], written ? full[u * 64 + v] : -7) << u << "," << v;
    }
}

TEST_F(SpectralTest, ProductIsExactAndSaturates) {
  struct Case {
    std::int32_t a, b, c, d, re, im;
  };
  const Case cases[] = {
      {3, 4, 5, -6, 3 * 5 + 24, -18 + 20},
      {1044480, 0, 94, -3, 1044480 * 94, -3 * 1044480},
      {INT32_MAX, 0, 2, 0, INT32_MAX, 0},
      {INT32_MIN, 0, 2, 0, INT32_MIN, 0},
      // Both sums at 2^63 would overflow int64 on the way.
      {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0, INT32_MAX},
      {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, -INT32_MAX},
  };
  for (const Case& c : cases) {
    spectrum.re[9] = c.a, spectrum.im[9] = c.b, other.re[9] = c.c, other.im[9] = c.d;
    MultiplySpectra(spectrum, other, product);
    EXPECT_EQ(product.re[9], c.re) << c.a << " " << c.b << " " << c.c << " " << c.d;
    EXPECT_EQ(product.im[9], c.im) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

TEST(SwapQuadrants, IsAShiftBy32AndTwiceRestores) {
  std::vector<float> block(kSpectrumArea), original;
  for (int i = 0; i < kSpectrumArea; ++i) block[i] = static_cast<float>(i);
  original = block;
  SwapQuadrants(block.data());
  for (int j = 0; j < 64; ++j)
    for (int k = 0; k < 64; ++k)
      ASSERT_EQ(block[j * 64 + k], original[((j + 32) & 63) * 64 + ((k + 32) & 63)]);
  SwapQuadrants(block.data());
  EXPECT_EQ(block, original);
}

}  // namespace
}  // namespace idchar
