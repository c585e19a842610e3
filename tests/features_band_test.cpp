// The band-limited filtering against the full transforms of the spectral
// layer: forward, product, inverse and quadrant swap over the whole
// spectrum. Both define every response as the exactly rounded inverse, so
// the bits must agree at every instruction-set level, also where values are
// exact zeros or lie next to a rounding boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "features/band_filter.h"
#include "features/gabor_bank.h"
#include "features/spectral.h"
#include "support/bank_work.h"

namespace idchar {
namespace {

struct Spectrum {
  std::vector<std::int32_t> re = std::vector<std::int32_t>(kSpectrumArea, 0);
  std::vector<std::int32_t> im = std::vector<std::int32_t>(kSpectrumArea, 0);
  IntSpectrum view() { return IntSpectrum{re.data(), im.data()}; }
};

// The responses by the full transforms: the reference.
std::vector<float> FullResponses(const SpectralPlan& plan, const std::vector<IntSpectrum>& kernels,
                                 const std::uint8_t* pixels) {
  std::vector<double> work(kSpectralWorkDoubles);
  Spectrum character, product;
  IntSpectrum c = character.view(), p = product.view();
  ForwardSpectrum(plan, pixels, c, work.data());
  std::vector<float> response(kernels.size() * kSpectrumArea);
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    MultiplySpectra(c, kernels[k], p);
    float* block = response.data() + k * kSpectrumArea;
    InverseSpectrum(plan, p, block, work.data());
    SwapQuadrants(block);
  }
  return response;
}

// Bitwise, but an exact zero may come as either sign from the reference's
// transforms of an all-zero product; the band path always gives +0.
::testing::AssertionResult SameBits(const std::vector<float>& band,
                                    const std::vector<float>& full) {
  for (std::size_t i = 0; i < band.size(); ++i) {
    std::uint32_t a, b;
    std::memcpy(&a, &band[i], 4);
    std::memcpy(&b, &full[i], 4);
    if (a == b || (full[i] == 0.0f && a == 0)) continue;
    return ::testing::AssertionFailure() << "at " << i << ": " << band[i] << " (0x" << std::hex << a
                                         << ") vs " << full[i] << " (0x" << b << ")";
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::uint8_t> Blob(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> image(kSpectrumArea);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double d = std::hypot(y - 30.0, x - 34.0);
      const int v =
          static_cast<int>(220.0 * std::exp(-d * d / 300.0)) + static_cast<int>(rng() % 36);
      image[y * 64 + x] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  return image;
}

// Strokes as the preparation leaves them: bright bars on black, clipped.
std::vector<std::uint8_t> Strokes(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> image(kSpectrumArea, 0);
  for (int s = 0; s < 5; ++s) {
    const double angle = (rng() % 180) * 3.14159265358979 / 180.0;
    const double cy = 16 + rng() % 32, cx = 16 + rng() % 32, length = 10 + rng() % 20;
    for (int y = 0; y < 63; ++y)
      for (int x = 0; x < 63; ++x) {
        const double along = (y - cy) * std::sin(angle) + (x - cx) * std::cos(angle);
        const double across = (y - cy) * std::cos(angle) - (x - cx) * std::sin(angle);
        if (std::fabs(along) < length && std::fabs(across) < 2.5) image[y * 64 + x] = 255;
      }
  }
  return image;
}

std::vector<std::vector<std::uint8_t>> Characters() {
  std::vector<std::vector<std::uint8_t>> images = {Blob(1), Blob(2), Strokes(3), Strokes(4)};
  std::mt19937 rng(5);
  images.emplace_back(kSpectrumArea);
  for (auto& p : images.back()) p = static_cast<std::uint8_t>(rng() & 255);
  images.emplace_back(kSpectrumArea, 0);    // every response an exact 0
  images.emplace_back(kSpectrumArea, 255);  // 3 x 255 and exact zeros
  images.emplace_back(kSpectrumArea, 0);
  images.back()[20 * 64 + 41] = 255;  // one impulse: the kernels themselves
  images.emplace_back(kSpectrumArea);
  for (int i = 0; i < kSpectrumArea; ++i)
    images.back()[i] = ((i / 64 + i % 64) % 2) ? 255 : 0;  // Nyquist
  // Point-symmetric about (32, 32): the diagonal responses vanish exactly
  // at symmetric positions, where the margin always straddles 0.
  images.emplace_back(Strokes(6));
  std::vector<std::uint8_t>& symmetric = images.back();
  for (int y = 1; y < 64; ++y)
    for (int x = 1; x < 64; ++x) symmetric[(64 - y) * 64 + (64 - x)] = symmetric[y * 64 + x];
  return images;
}

class BandFilterTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    SetIsaCeiling(GetParam());
    const bool available = DetectIsa() == GetParam();
    BuildSpectralPlan(plan);
    const bool built =
        bank.Build(kBankSize, kBankWavelength, 4, kBankAngles, kBankSigmaU, kBankSigmaV, nullptr);
    SetIsaCeiling(Isa::kAvx2);
    ASSERT_TRUE(built);
    if (!available) GTEST_SKIP() << IsaName(GetParam()) << " not available on this CPU";
    for (int i = 0; i < 4; ++i) kernels.push_back(bank.kernelSpectrum(i));
  }
  SpectralPlan plan;
  GaborBank bank;
  std::vector<IntSpectrum> kernels;
};

TEST_P(BandFilterTest, BankResponsesEqualTheFullTransforms) {
  ASSERT_TRUE(BandPathFits(kernels.data(), 4));
  int index = 0;
  for (const auto& image : Characters()) {
    std::vector<float> band(kResponseLength);
    bank.Filter(image.data(), band.data(), idchar_test::ThreadBankWork());
    EXPECT_TRUE(SameBits(band, FullResponses(plan, kernels, image.data()))) << "image " << index;
    ++index;
  }
}

// The forward's margin scales with the pixel sum: every level's sum must be
// the plain one, up to the largest (every pixel 255).
TEST_P(BandFilterTest, PixelSumsAreThePlainSums) {
  const BandStages& stages = BandStagesFor(GetParam());
  for (const auto& image : Characters()) {
    std::int32_t expected = 0;
    for (std::uint8_t p : image) expected += p;
    EXPECT_EQ(stages.pixelSum(image.data()), expected);
  }
}

TEST_P(BandFilterTest, ZeroResponsesArePositiveZeros) {
  std::vector<float> response(kResponseLength, 1.0f);
  const std::vector<std::uint8_t> black(kSpectrumArea, 0);
  bank.Filter(black.data(), response.data(), idchar_test::ThreadBankWork());
  for (float v : response) ASSERT_EQ(std::signbit(v), false);
  // A uniform image: the diagonal kernels have no zero-frequency term.
  const std::vector<std::uint8_t> grey(kSpectrumArea, 77);
  bank.Filter(grey.data(), response.data(), idchar_test::ThreadBankWork());
  for (int i = 0; i < kResponseLength; ++i) {
    const int o = i / kSpectrumArea;
    ASSERT_EQ(response[i], o % 2 == 0 ? 3.0f * 77 : 0.0f) << i;
    ASSERT_EQ(std::signbit(response[i]), false) << i;
  }
}

// Kernel spectra of other shapes: every reach from 0 to 15 on the short
// axis, either axis short, lines across the zero column. Real, symmetric,
// integer coefficients in a band, as the rounding leaves them. One-sided:
// besides the zero frequency, coefficients only at u >= 0, v > 0 and their
// mirrors, so that the rows -u hold none in the half plane.
Spectrum BandKernel(unsigned seed, int reachU, int reachV, bool oneSided = false) {
  std::mt19937 rng(seed);
  Spectrum s;
  for (int su = -reachU; su <= reachU; ++su)
    for (int sv = 0; sv <= reachV; ++sv) {
      if (sv == 0 && su < 0) continue;  // set with its mirror
      if (oneSided && (su < 0 || (sv == 0 && su != 0))) continue;
      const bool edge = std::abs(su) == reachU || sv == reachV;
      if (!edge && rng() % 3 == 0) continue;  // holes, as in a rounded spectrum
      const int magnitude = static_cast<int>(rng() % 95) + 1;
      const int value = (rng() & 1) ? magnitude : -magnitude;
      const int u = (su + 64) & 63, v = sv;
      s.re[u * 64 + v] = value;
      s.re[((64 - u) & 63) * 64 + ((64 - v) & 63)] = value;
    }
  return s;
}

TEST_P(BandFilterTest, OtherKernelShapesEqualTheFullTransforms) {
  struct Shape {
    int reachU, reachV;
    bool oneSided;
  };
  // Within 16 of zero on u, then beyond it; one-sided kernels, whose rows
  // -u hold no coefficient in the half plane.
  const Shape shapes[] = {{0, 0, false},   {31, 0, false}, {0, 15, false}, {3, 15, false},
                          {15, 15, false}, {31, 7, false}, {9, 1, false},  {20, 12, false},
                          {1, 14, false},  {3, 12, true},  {15, 4, false}, {4, 15, true}};
  std::vector<Spectrum> storage;
  for (std::size_t i = 0; i < sizeof shapes / sizeof shapes[0]; ++i) {
    storage.push_back(BandKernel(100 + static_cast<unsigned>(i), shapes[i].reachU, shapes[i].reachV,
                                 shapes[i].oneSided));
  }
  std::vector<std::uint8_t> image = Strokes(8);
  // Four kernels per plan, as many plans as it takes.
  for (std::size_t first = 0; first < storage.size(); first += 4) {
    std::vector<IntSpectrum> group;
    for (std::size_t k = first; k < storage.size() && k < first + 4; ++k)
      group.push_back(storage[k].view());
    ASSERT_TRUE(BandPathFits(group.data(), static_cast<int>(group.size())));
    BandPlan band;
    BandWork work;
    ASSERT_TRUE(BuildBandPlan(group.data(), static_cast<int>(group.size()), plan, band));
    band.stages = &BandStagesFor(GetParam());
    ASSERT_TRUE(AllocateBandWork(work));
    for (int k = 0; k < band.kernelCount; ++k) {
      const Shape& shape = shapes[first + k];
      EXPECT_EQ(band.kernels[k].rowFirst, shape.reachU < shape.reachV) << first + k;
      EXPECT_EQ(band.kernels[k].lines, std::min(shape.reachU, shape.reachV) + 1) << first + k;
    }
    std::vector<float> response(group.size() * kSpectrumArea);
    FilterBand(band, plan, image.data(), response.data(), work);
    EXPECT_TRUE(SameBits(response, FullResponses(plan, group, image.data())))
        << "from kernel " << first;
    ReleaseBandWork(work);
    ReleaseBandPlan(band);
  }
}

// A column-first and a row-first kernel with one line in their last pass
// share that pass, whichever comes first and however many lines they have;
// not when another row-first kernel reads the transposed copy further.
TEST_P(BandFilterTest, LastLinesOfTwoKernelsShareOneTransform) {
  struct Shape {
    int reachU, reachV;
    bool oneSided;
  };
  struct Case {
    std::vector<Shape> shapes;
    int jointColumn, jointRow;
  };
  const Case cases[] = {
      {{{4, 15, true}, {15, 4, false}}, 1, 0},
      {{{9, 0, false}, {0, 15, false}}, 0, 1},
      {{{20, 12, false}, {6, 6, false}, {8, 15, false}}, 0, 2},
      {{{3, 15, false}, {0, 15, false}, {9, 0, false}}, -1, -1},
      {{{15, 4, false}, {31, 0, false}, {4, 15, true}, {0, 0, false}}, 0, 2},
  };
  std::vector<std::uint8_t> image = Strokes(9);
  unsigned seed = 200;
  for (const Case& c : cases) {
    std::vector<Spectrum> storage;
    std::vector<IntSpectrum> group;
    for (const Shape& shape : c.shapes)
      storage.push_back(BandKernel(seed++, shape.reachU, shape.reachV, shape.oneSided));
    for (Spectrum& s : storage) group.push_back(s.view());
    const int count = static_cast<int>(group.size());
    BandPlan band;
    BandWork work;
    ASSERT_TRUE(BandPathFits(group.data(), count));
    ASSERT_TRUE(BuildBandPlan(group.data(), count, plan, band));
    band.stages = &BandStagesFor(GetParam());
    ASSERT_TRUE(AllocateBandWork(work));
    EXPECT_EQ(band.jointColumn, c.jointColumn) << "case from seed " << seed;
    EXPECT_EQ(band.jointRow, c.jointRow) << "case from seed " << seed;
    std::vector<float> response(group.size() * kSpectrumArea);
    FilterBand(band, plan, image.data(), response.data(), work);
    EXPECT_TRUE(SameBits(response, FullResponses(plan, group, image.data())))
        << "case from seed " << seed;
    ReleaseBandWork(work);
    ReleaseBandPlan(band);
  }
}

TEST_P(BandFilterTest, UnsuitableKernelsAreRefused) {
  Spectrum wide = BandKernel(7, 20, 16);  // no short axis within 15 on v
  Spectrum complexValued = BandKernel(8, 3, 3);
  complexValued.im[1 * 64 + 2] = 5;
  complexValued.im[63 * 64 + 62] = -5;
  Spectrum large = BandKernel(9, 3, 3);
  large.re[2 * 64 + 1] = large.re[62 * 64 + 63] = 5000;  // products beyond 2^31
  Spectrum lopsided = BandKernel(10, 3, 3);
  lopsided.re[1 * 64 + 1] += 1;  // not equal to its mirror
  for (Spectrum* s : {&wide, &complexValued, &large, &lopsided}) {
    IntSpectrum view = s->view();
    EXPECT_FALSE(BandPathFits(&view, 1));
  }
  Spectrum fine = BandKernel(11, 3, 3);
  IntSpectrum view = fine.view();
  EXPECT_TRUE(BandPathFits(&view, 1));
  EXPECT_FALSE(BandPathFits(&view, 0));
  EXPECT_FALSE(BandPathFits(&view, 5));
}

// The direct evaluation's twiddles: twice the transform's own at l x p mod
// 64, every line and position (the products wrap around the table).
TEST_P(BandFilterTest, LineTwiddlesAreTwiceTheTransformTwiddles) {
  BandPlan band;
  ASSERT_TRUE(BuildBandPlan(kernels.data(), 4, plan, band));
  for (int l = 0; l < kBandLines; ++l) {
    for (int p = 0; p < kSpectrumSide; ++p) {
      const int k = (l * p) % kSpectrumSide;
      ASSERT_EQ(band.lineCosine[l * kSpectrumSide + p], 2.0 * plan.cosine[k])
          << "line " << l << ", " << p;
      ASSERT_EQ(band.lineSine[l * kSpectrumSide + p], 2.0 * plan.sine[k])
          << "line " << l << ", " << p;
    }
    // Their four-lane copies for the first 17 positions.
    for (int p = 0; p < kWidePositions; ++p) {
      for (int lane = 0; lane < 4; ++lane) {
        const int at = (l * kWidePositions + p) * 4 + lane;
        ASSERT_EQ(band.wideCosine[at], band.lineCosine[l * kSpectrumSide + p]) << l << ", " << p;
        ASSERT_EQ(band.wideSine[at], band.lineSine[l * kSpectrumSide + p]) << l << ", " << p;
      }
    }
  }
  ReleaseBandPlan(band);
}

// Margins so wide that (nearly) every spectrum part and every response is
// evaluated exactly: the exact paths, and the bookkeeping of which position
// they fill, must give the same bits.
TEST_P(BandFilterTest, ExactEvaluationsFillTheirPositions) {
  BandPlan band;
  BandWork work;
  ASSERT_TRUE(BuildBandPlan(kernels.data(), 4, plan, band));
  band.stages = &BandStagesFor(GetParam());
  ASSERT_TRUE(AllocateBandWork(work));
  struct Margins {
    double forward, inverse;
  };
  for (const Margins m : {Margins{1.0, band.inverseMargin}, Margins{band.forwardMargin, 1.0}}) {
    band.forwardMargin = m.forward;
    band.inverseMargin = m.inverse;
    for (const auto& image : {Strokes(12), Blob(13)}) {
      std::vector<float> response(kResponseLength);
      FilterBand(band, plan, image.data(), response.data(), work);
      EXPECT_TRUE(SameBits(response, FullResponses(plan, kernels, image.data())))
          << "margins " << m.forward << " " << m.inverse;
    }
  }
  ReleaseBandWork(work);
  ReleaseBandPlan(band);
}

// Responses that are exact float ties, at every position: the fast value
// lies on the boundary within far less than a float step, so only the exact
// route can round it (to even, here away from the value below the tie).
// The image's rows are uniform, so the row-first kernels' coefficients off
// the zero frequency meet zero parts and every response is the zero
// frequency's: 64 x 16319 x 1029 / 4096 = 16792251 / 64, 25 bits ending in
// 1, rounding up to 16792252 / 64.
TEST_P(BandFilterTest, TiesRoundToEvenAtEveryPosition) {
  std::vector<std::uint8_t> image(kSpectrumArea, 255);
  for (int x = 0; x < 64; ++x) image[10 * 64 + x] = 254;
  struct Case {
    int zeroFrequency;
    bool rowFirst;
  };
  const Case cases[] = {{1029, false}, {-1029, false}, {1029, true}, {-1029, true}};
  std::vector<Spectrum> storage;
  std::vector<IntSpectrum> group;
  for (const Case& c : cases) {
    storage.emplace_back();
    storage.back().re[0] = c.zeroFrequency;
    if (c.rowFirst) storage.back().re[1] = storage.back().re[63] = 7;
  }
  for (Spectrum& s : storage) group.push_back(s.view());
  BandPlan band;
  BandWork work;
  ASSERT_TRUE(BandPathFits(group.data(), 4));
  ASSERT_TRUE(BuildBandPlan(group.data(), 4, plan, band));
  band.stages = &BandStagesFor(GetParam());
  ASSERT_TRUE(AllocateBandWork(work));
  std::vector<float> response(kResponseLength);
  FilterBand(band, plan, image.data(), response.data(), work);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(band.kernels[k].rowFirst, cases[k].rowFirst) << k;
    const float expected = (cases[k].zeroFrequency > 0 ? 1.0f : -1.0f) * (16792252.0f / 64.0f);
    for (int i = 0; i < kSpectrumArea; ++i)
      ASSERT_EQ(response[k * kSpectrumArea + i], expected) << "kernel " << k << " at " << i;
  }
  EXPECT_TRUE(SameBits(response, FullResponses(plan, group, image.data())));
  ReleaseBandWork(work);
  ReleaseBandPlan(band);
}

INSTANTIATE_TEST_SUITE_P(Levels, BandFilterTest,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                           return IsaName(info.param);
                         });

// A bank whose kernels the band path does not take (a short wavelength
// reaches far on both axes) filters through the full transforms.
TEST(BandFilterFallback, BankOfWideKernelsUsesTheFullTransforms) {
  GaborBank bank;
  ASSERT_TRUE(bank.Build(kBankSize, 2.5f, 2, kBankAngles, 2.0f, 2.0f, nullptr));
  std::vector<IntSpectrum> kernels = {bank.kernelSpectrum(0), bank.kernelSpectrum(1)};
  EXPECT_FALSE(BandPathFits(kernels.data(), 2));
  SpectralPlan plan;
  BuildSpectralPlan(plan);
  const std::vector<std::uint8_t> image = Strokes(9);
  std::vector<float> response(kResponseLength, -1.0f);
  bank.Filter(image.data(), response.data(), idchar_test::ThreadBankWork());
  std::vector<float> first(response.begin(), response.begin() + 2 * kSpectrumArea);
  EXPECT_TRUE(SameBits(first, FullResponses(plan, kernels, image.data())));
}

}  // namespace
}  // namespace idchar
