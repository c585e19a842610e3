// Whole recognition calls on the trained model and card-like boxes, through
// the C++ interface the tools and bindings use: one call at each level for
// the three fields, the load, and one process's throughput with 1 to 8
// threads, each on its own context.
//
//   IDCHAR_MODEL_DIR=build/bin taskset -c 14 build/bin/bench_calls
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The boxes are rendered once at start (seeded, the evaluation's uniform
// glyph sizes, every installed face), so every run sees the same pages.
//
// With IDCHAR_WRITE_FEATURES=FILE it writes the feature vectors of its
// Chinese boxes (512 bytes each) for bench_classify's *Real benchmarks and
// exits.
//
// With IDCHAR_COUNT_CALLS=FIELD:N (chinese, surname or number) the program
// makes N calls of that field at the best level and exits, for counting
// instructions under callgrind (bench/callgrind_calls.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "card_scene.h"
#include "charset_table.h"
#include "common/cpu.h"
#include "feature_batch.h"
#include "font_inventory.h"
#include "idchar/recognition.hpp"
#include "synth_rng.h"

namespace {

using idchar::CharBox;
using idchar::Classes;

constexpr int kScenesPerField = 64;

struct Scene {
  idchar::synth::ScenePage page;
  CharBox box;
};

enum Field { kChinese = 0, kSurname = 1, kNumber = 2 };
constexpr const char* kFieldNames[] = {"chinese", "surname", "number"};

Classes FieldClasses(int field) {
  switch (field) {
    case kSurname:
      return Classes::Surnames();
    case kNumber:
      return Classes::Numbers();
    default:
      return Classes::Chinese();
  }
}

struct SceneSet {
  std::vector<Scene> fields[3];
  std::string error;
};

const SceneSet& Scenes() {
  static const SceneSet* set = [] {
    using namespace idchar::synth;
    auto* s = new SceneSet;
    std::vector<CharsetEntry> charset;
    if (!ReadCharset(DefaultCharsetPath(), 4410, &charset, &s->error)) return s;
    std::vector<std::string> unknown;
    std::vector<FontSpec> fonts = SelectFonts({}, {}, &unknown);
    if (fonts.empty()) {
      s->error = "no face installed";
      return s;
    }
    SampleUniverse u;
    BuildUniverse(charset, fonts, &u);
    FaceCache cache(u.fonts);
    const std::int32_t lastOf[3] = {kChineseLast, kFamilyNameLast, kNumberLast};
    const std::int32_t firstOf[3] = {0, 0, kNumberFirst};
    for (int field = 0; field < 3; ++field) {
      SampleRng rng(MixBits(0xCA11u + static_cast<std::uint64_t>(field)));
      for (int tries = 0; tries < 8 * kScenesPerField &&
                          static_cast<int>(s->fields[field].size()) < kScenesPerField;
           ++tries) {
        const std::int32_t cls = rng.Int(firstOf[field], lastOf[field]);
        const std::int32_t font = ChooseFont(u, cls, rng.NextBits());
        if (font < 0) continue;
        SceneRequest req;
        req.fontIndex = static_cast<std::size_t>(font);
        req.codepoint = u.charset[cls].codepoint;
        req.digit = IsNumberClass(cls);
        req.neighbours = req.digit ? &u.digitPool : &u.chinesePool;
        req.seed = rng.NextBits();
        req.sizes = SizeMix::kUniform;
        Scene scene;
        if (!RenderScene(cache, req, &scene.page)) continue;
        scene.box = {scene.page.left, scene.page.top, scene.page.right, scene.page.bottom};
        s->fields[field].push_back(std::move(scene));
      }
    }
    return s;
  }();
  return *set;
}

idchar::PageView ViewOf(const Scene& scene) {
  return {scene.page.rows.data(), scene.page.width, scene.page.height};
}

// The model loaded at a level, kept for the whole run (one per level).
std::shared_ptr<const idchar::RecognitionModel> ModelAt(idchar::Isa isa, std::string* error) {
  static std::shared_ptr<const idchar::RecognitionModel> models[3];
  static std::string errors[3];
  const int at = static_cast<int>(isa);
  if (!models[at] && errors[at].empty()) {
    idchar::SetIsaCeiling(isa);
    if (idchar::DetectIsa() != isa) {
      errors[at] = "level not supported by this processor";
    } else {
      idchar::ModelLoad load =
          idchar::RecognitionModel::Load(idchar::RecognitionModel::DefaultDirectory());
      models[at] = load.model;
      errors[at] = load.model ? "" : load.error;
    }
    idchar::SetIsaCeiling(idchar::Isa::kAvx2);
  }
  *error = errors[at];
  return models[at];
}

// Arguments: field, level.
void BM_Call(benchmark::State& state) {
  const int field = static_cast<int>(state.range(0));
  const SceneSet& scenes = Scenes();
  std::string error = scenes.error;
  auto model = error.empty() ? ModelAt(static_cast<idchar::Isa>(state.range(1)), &error) : nullptr;
  if (!model) {
    state.SkipWithError(error.c_str());
    return;
  }
  idchar::RecognitionContext context(model);
  const std::vector<Scene>& list = scenes.fields[field];
  std::size_t i = 0;
  std::int32_t recognised = 0;
  for (auto _ : state) {
    const Scene& scene = list[i++ % list.size()];
    idchar::Recognition r = context.Recognise(ViewOf(scene), scene.box, FieldClasses(field));
    recognised += r.recognised() ? 1 : 0;
    benchmark::DoNotOptimize(r);
  }
  if (recognised == 0) state.SkipWithError("every box refused");
  state.SetLabel(std::string(kFieldNames[field]) + "/" +
                 idchar::IsaName(static_cast<idchar::Isa>(state.range(1))));
}
BENCHMARK(BM_Call)
    ->ArgNames({"field", "isa"})
    ->Args({kChinese, 0})
    ->Args({kChinese, 1})
    ->Args({kChinese, 2})
    ->Args({kSurname, 2})
    ->Args({kNumber, 2})
    ->Unit(benchmark::kMicrosecond);

// The whole load of both files and every derived table.
void BM_Load(benchmark::State& state) {
  for (auto _ : state) {
    idchar::ModelLoad load =
        idchar::RecognitionModel::Load(idchar::RecognitionModel::DefaultDirectory());
    if (!load.model) {
      state.SkipWithError(load.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(load.model);
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// One model, one context per thread, Chinese boxes: calls per second of
// wall time over all threads (items_per_second).
void BM_Threads(benchmark::State& state) {
  const SceneSet& scenes = Scenes();
  std::string error = scenes.error;
  auto model = error.empty() ? ModelAt(idchar::DetectIsa(), &error) : nullptr;
  if (!model) {
    state.SkipWithError(error.c_str());
    return;
  }
  idchar::RecognitionContext context(model);
  const std::vector<Scene>& list = scenes.fields[kChinese];
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const Scene& scene = list[i++ % list.size()];
    idchar::Recognition r = context.Recognise(ViewOf(scene), scene.box, Classes::Chinese());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Threads)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// N calls of one field, nothing else after the rendering and the load.
int CountCalls(const char* request) {
  const char* colon = std::strchr(request, ':');
  const std::string name = colon ? std::string(request, colon) : std::string(request);
  const long count = colon ? std::strtol(colon + 1, nullptr, 10) : 100;
  int field = -1;
  for (int f = 0; f < 3; ++f) field = name == kFieldNames[f] ? f : field;
  const SceneSet& scenes = Scenes();
  std::string error = scenes.error;
  auto model = field >= 0 && error.empty() ? ModelAt(idchar::DetectIsa(), &error) : nullptr;
  if (!model) {
    std::fprintf(stderr, "bench_calls: %s\n", field < 0 ? "unknown field" : error.c_str());
    return 1;
  }
  idchar::RecognitionContext context(model);
  const std::vector<Scene>& list = scenes.fields[field];
  std::int32_t recognised = 0;
  for (long k = 0; k < count; ++k) {
    const Scene& scene = list[static_cast<std::size_t>(k) % list.size()];
    recognised +=
        context.Recognise(ViewOf(scene), scene.box, FieldClasses(field)).recognised() ? 1 : 0;
  }
  std::printf("%s: %ld calls, %d recognised, %s\n", kFieldNames[field], count, recognised,
              idchar::IsaName(idchar::DetectIsa()));
  return 0;
}

int WriteFeatures(const char* path) {
  const SceneSet& scenes = Scenes();
  std::string error = scenes.error;
  auto model = error.empty() ? ModelAt(idchar::DetectIsa(), &error) : nullptr;
  std::FILE* file = model ? std::fopen(path, "wb") : nullptr;
  if (file == nullptr) {
    std::fprintf(stderr, "bench_calls: %s\n", model ? "cannot write the features" : error.c_str());
    return 1;
  }
  idchar::RecognitionContext context(model);
  int written = 0;
  for (const Scene& scene : scenes.fields[kChinese]) {
    std::uint8_t features[512];
    if (!context.ExtractFeatures(ViewOf(scene), scene.box, features)) continue;
    written += std::fwrite(features, sizeof features, 1, file) == 1 ? 1 : 0;
  }
  std::fclose(file);
  std::printf("%d feature vectors\n", written);
  return written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* request = std::getenv("IDCHAR_COUNT_CALLS")) return CountCalls(request);
  if (const char* path = std::getenv("IDCHAR_WRITE_FEATURES")) return WriteFeatures(path);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
