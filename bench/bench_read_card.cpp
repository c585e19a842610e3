// One card read whole, as `idchar read-card` reads it: outline,
// rectification, every field line segmented and recognised, the rules.
// The photograph is rendered once (front, 1600 px, turned 8 degrees). Needs
// the trained model beside the program or in IDCHAR_MODEL_DIR.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "card_sample.h"
#include "reader.h"

namespace {

struct Fixture {
  Fixture() {
    const idchar::ModelLoad load =
        idchar::RecognitionModel::Load(idchar::RecognitionModel::DefaultDirectory());
    model = load.model;
    idchar::cards::IdentityMaker maker(std::string(IDCHAR_SOURCE_DIR) + "/data/read");
    idchar::cards::CardFonts fonts;
    if (!maker.ok() || !fonts.ok()) return;
    idchar::cards::PhotoOptions photo;
    photo.minWidth = photo.maxWidth = 1600;
    photo.fixedRotation = true;
    photo.rotation = 8.0;
    for (const char* side : {"front", "back"}) {
      const idchar::cards::CardSample s =
          idchar::cards::MakeCardSample(maker, fonts, 4242, 0, side, photo);
      cv::cvtColor(s.photo.image, side[0] == 'f' ? front : back, cv::COLOR_BGR2RGB);
    }
  }
  std::shared_ptr<const idchar::RecognitionModel> model;
  cv::Mat front, back;
};

const Fixture& Shared() {
  static const Fixture f;
  return f;
}

void ReadOne(benchmark::State& state, const cv::Mat& rgb) {
  if (!Shared().model || rgb.empty()) {
    state.SkipWithError("no trained model or card fonts");
    return;
  }
  idchar::RecognitionContext context(Shared().model);
  const idchar::read::ImageView view{rgb.data, rgb.cols, rgb.rows, 3,
                                     static_cast<std::ptrdiff_t>(rgb.step)};
  for (auto _ : state) benchmark::DoNotOptimize(idchar::read::ReadCard(context, view));
}

void BM_ReadCardFront(benchmark::State& state) { ReadOne(state, Shared().front); }
void BM_ReadCardBack(benchmark::State& state) { ReadOne(state, Shared().back); }
BENCHMARK(BM_ReadCardFront)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCardBack)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
