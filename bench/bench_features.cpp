// Feature extraction: the filtering, quantisation and pooling of one
// character, the spectral transforms alone, and the whole path from a page
// box to the 512 feature bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/engine.h"
#include "common/cpu.h"
#include "features/gabor_bank.h"
#include "features/spectral.h"

namespace idchar {
namespace {

// The level a bank built under this ceiling uses.
Isa DetectIsaCapped(std::int64_t ceiling) {
  SetIsaCeiling(static_cast<Isa>(ceiling));
  const Isa isa = DetectIsa();
  SetIsaCeiling(Isa::kAvx2);
  return isa;
}

std::vector<std::uint8_t> Character() {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> image(kSpectrumArea);
  // A ring with a bar and some noise: strokes in every orientation.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double r = std::hypot(y - 32.0, x - 32.0);
      int v = (std::fabs(r - 20.0) < 3.0 || (std::abs(y - 32) < 3 && x > 12 && x < 52)) ? 230 : 10;
      v += static_cast<int>(rng() % 20);
      image[y * 64 + x] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  return image;
}

struct BankFixture {
  explicit BankFixture(int isa = static_cast<int>(Isa::kAvx2)) {
    SetIsaCeiling(static_cast<Isa>(isa));
    bank.Build(kBankSize, kBankWavelength, 4, kBankAngles, kBankSigmaU, kBankSigmaV, &length);
    AllocateBankWork(work);
    image = Character();
    response.resize(kResponseLength);
    bank.Filter(image.data(), response.data(), work);
    filtered = response;
    bank.Quantise(response.data());
    quantised = response;
    SetIsaCeiling(Isa::kAvx2);
  }
  GaborBank bank;
  BankWork work;
  std::int32_t length = 0;
  std::vector<std::uint8_t> image;
  std::vector<float> response, filtered, quantised;
  std::uint8_t features[kFeatureLength];
};

void BM_Filter(benchmark::State& state) {
  BankFixture f(static_cast<int>(state.range(0)));
  state.SetLabel(IsaName(DetectIsaCapped(state.range(0))));
  for (auto _ : state) {
    f.bank.Filter(f.image.data(), f.response.data(), f.work);
    benchmark::DoNotOptimize(f.response.data());
  }
}
BENCHMARK(BM_Filter)->Arg(0)->Arg(1)->Arg(2);

// Quantise rewrites its input, so every round starts from a copy; the copy
// alone is measured below.
void BM_Quantise(benchmark::State& state) {
  BankFixture f(static_cast<int>(state.range(0)));
  state.SetLabel(IsaName(DetectIsaCapped(state.range(0))));
  for (auto _ : state) {
    std::memcpy(f.response.data(), f.filtered.data(), kResponseLength * sizeof(float));
    f.bank.Quantise(f.response.data());
    benchmark::DoNotOptimize(f.response.data());
  }
}
BENCHMARK(BM_Quantise)->Arg(0)->Arg(1)->Arg(2);

void BM_CopyResponses(benchmark::State& state) {
  BankFixture f;
  for (auto _ : state) {
    std::memcpy(f.response.data(), f.filtered.data(), kResponseLength * sizeof(float));
    benchmark::DoNotOptimize(f.response.data());
  }
}
BENCHMARK(BM_CopyResponses);

void BM_Pool(benchmark::State& state) {
  BankFixture f(static_cast<int>(state.range(0)));
  state.SetLabel(IsaName(DetectIsaCapped(state.range(0))));
  for (auto _ : state) {
    f.bank.Pool(f.quantised.data(), f.features, kPoolBlock, f.work);
    benchmark::DoNotOptimize(f.features);
  }
}
BENCHMARK(BM_Pool)->Arg(0)->Arg(1)->Arg(2);

// Quantise and Pool as the call runs them: one pass where the level has a
// fused kernel (which leaves the responses as they are), else the two
// after a copy.
void BM_QuantiseAndPool(benchmark::State& state) {
  BankFixture f(static_cast<int>(state.range(0)));
  state.SetLabel(IsaName(DetectIsaCapped(state.range(0))));
  for (auto _ : state) {
    std::memcpy(f.response.data(), f.filtered.data(), kResponseLength * sizeof(float));
    f.bank.QuantiseAndPool(f.response.data(), f.features, f.work);
    benchmark::DoNotOptimize(f.features);
  }
}
BENCHMARK(BM_QuantiseAndPool)->Arg(0)->Arg(1)->Arg(2);

struct SpectralFixture {
  SpectralFixture()
      : work(kSpectralWorkDoubles), re(kSpectrumArea), im(kSpectrumArea), out(kSpectrumArea) {
    BuildSpectralPlan(plan);
    spectrum.re = re.data();
    spectrum.im = im.data();
    image = Character();
  }
  SpectralPlan plan;
  std::vector<double> work;
  std::vector<std::int32_t> re, im;
  std::vector<float> out;
  std::vector<std::uint8_t> image;
  IntSpectrum spectrum;
};

void BM_ForwardSpectrumFull(benchmark::State& state) {
  SpectralFixture f;
  for (auto _ : state) {
    ForwardSpectrum(f.plan, f.image.data(), f.spectrum, f.work.data());
    benchmark::DoNotOptimize(f.re.data());
  }
}
BENCHMARK(BM_ForwardSpectrumFull);

void BM_InverseSpectrumFull(benchmark::State& state) {
  SpectralFixture f;
  ForwardSpectrum(f.plan, f.image.data(), f.spectrum, f.work.data());
  for (auto _ : state) {
    InverseSpectrum(f.plan, f.spectrum, f.out.data(), f.work.data());
    benchmark::DoNotOptimize(f.out.data());
  }
}
BENCHMARK(BM_InverseSpectrumFull);

// A 20 by 24 character box on a 200 by 100 page, as a recognition call
// sees it.
struct PageFixture {
  static constexpr int kPageWidth = 200, kPageHeight = 100;
  PageFixture() : page(kPageWidth * kPageHeight, 235), rows(kPageHeight) {
    std::mt19937 rng(8);
    for (int y = 30; y < 54; ++y)
      for (int x = 50; x < 70; ++x) {
        const bool ink = (y - 30) % 8 < 2 || (x - 50) % 9 < 2;
        page[y * kPageWidth + x] = static_cast<std::uint8_t>((ink ? 40 : 220) + rng() % 15);
      }
    for (int y = 0; y < kPageHeight; ++y) rows[y] = page.data() + y * kPageWidth;
    box.pageRows = rows.data();
    box.top = 30;
    box.bottom = 54;
    box.left = 50;
    box.right = 70;
    box.width = 20;
    box.height = 24;
  }
  std::vector<std::uint8_t> page;
  std::vector<const std::uint8_t*> rows;
  PageBox box;
};

// The whole path: rescale, stretch, normalise, smooth, filter, quantise, pool.
void BM_ExtractFeatures(benchmark::State& state) {
  PageFixture f;
  static Engine engine;  // large; kept out of the stack
  if (!LoadFeatureStages(engine)) {
    state.SkipWithError("LoadFeatureStages failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExtractFeatures(engine, f.box));
    benchmark::DoNotOptimize(engine.context.featureVector);
  }
  ReleaseEngine(engine);
}
BENCHMARK(BM_ExtractFeatures);

// The preparation alone, the driver's steps up to the smoothed character.
void BM_PrepareCharacter(benchmark::State& state) {
  PageFixture f;
  static Engine engine;
  SetIsaCeiling(static_cast<Isa>(state.range(0)));
  state.SetLabel(IsaName(DetectIsa()));
  if (!LoadFeatureStages(engine)) {
    state.SkipWithError("LoadFeatureStages failed");
    return;
  }
  for (auto _ : state) {
    std::int32_t width = 0, height = 0;
    RescaleBox(f.box, engine.context.workImage, &width, &height);
    benchmark::DoNotOptimize(InvertAndStretchContrast(engine.context.workImage, height, width,
                                                      *engine.loaded.features.prep));
    NormaliseByCentroid(engine.context.normaliser, &engine.context.workImage, 0, 0, width, height,
                        &engine.context.charImage, *engine.loaded.features.prep);
    std::memset(engine.context.paddedImage.rows[0], 0,
                static_cast<std::size_t>(kPaddedImageSide) * kPaddedImageSide);
    SmoothIntoPadded(engine.context.charImage, engine.context.paddedImage, 0, 0, kCharImageSide,
                     kCharImageSide, kSmoothDirectionalMax, *engine.loaded.features.prep);
    benchmark::DoNotOptimize(engine.context.charImage.rows[0]);
  }
  ReleaseEngine(engine);
  SetIsaCeiling(Isa::kAvx2);
}
BENCHMARK(BM_PrepareCharacter)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace idchar

BENCHMARK_MAIN();
