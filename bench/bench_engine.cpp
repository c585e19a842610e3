// Whole recognition calls, as the exports run them, and the whole load, on
// an engine instance loaded from a synthetic model of the real format in a
// temporary directory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/engine.h"
#include "common/cpu.h"
#include "idchar.h"
#include "support/synthetic_data.h"
#include "support/temp_dir.h"

namespace {

// A 20 by 24 character-like box on a 40 by 40 page.
struct Page {
  Page() {
    pixels.resize(40 * 40);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        bool ink = (y == 14 || y == 15 || y == 25) || (x == 19 || x == 20) || (x - y == 2);
        bool inBox = x >= 10 && x < 30 && y >= 8 && y < 32;
        pixels[y * 40 + x] = static_cast<std::uint8_t>(inBox && ink ? 40 + (x % 7) : 220 - (y % 9));
      }
    }
    for (int y = 0; y < 40; ++y) rows.push_back(pixels.data() + y * 40);
    std::memset(&info, 0, sizeof info);
    info.pageRows = rows.data();
    info.left = 10;
    info.right = 30;
    info.top = 8;
    info.bottom = 32;
    info.width = 20;
    info.height = 24;
  }
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t*> rows;
  CharImageInfo info;
};

const std::string& DataDirectory() {
  static idchar_test::TempDir dir;
  static const bool written = idchar_test::WriteTestDataFiles(dir.path(), 5);
  static const std::string empty;
  return written ? dir.path() : empty;
}

// Range of the export and instruction-set ceiling come from the arguments.
void BM_Recognise(benchmark::State& state) {
  const std::int32_t first = static_cast<std::int32_t>(state.range(0));
  const std::int32_t last = static_cast<std::int32_t>(state.range(1));
  idchar::SetIsaCeiling(static_cast<idchar::Isa>(state.range(2)));
  if (static_cast<int>(idchar::DetectIsa()) != state.range(2)) {
    state.SkipWithError("level not available");
    idchar::SetIsaCeiling(idchar::Isa::kAvx2);
    return;
  }
  auto engine = std::make_unique<idchar::Engine>();
  if (idchar::LoadEngineFrom(*engine, DataDirectory()) != idchar::kLoadOk) {
    state.SkipWithError("load failed");
    return;
  }
  Page page;
  RecogResult result;
  for (auto _ : state) {
    idchar::RunRecognition(*engine, &page.info, &result, first, last);
    benchmark::DoNotOptimize(result);
  }
  if (result.status != 1) state.SkipWithError("box refused");
  state.SetLabel(idchar::IsaName(idchar::DetectIsa()));
  idchar::ReleaseEngine(*engine);
  idchar::SetIsaCeiling(idchar::Isa::kAvx2);
}
// Chinese characters (RecogGrayChineseCharEx), family names, numbers.
BENCHMARK(BM_Recognise)
    ->ArgNames({"first", "last", "isa"})
    ->Args({0, 4398, 0})
    ->Args({0, 4398, 1})
    ->Args({0, 4398, 2})
    ->Args({0, 712, 2})
    ->Args({4399, 4409, 2})
    ->Unit(benchmark::kMicrosecond);

// LoadGrayChineseLibrary and FreeGrayChineseLibrary: bank, both files, model.
void BM_LoadAndFree(benchmark::State& state) {
  auto engine = std::make_unique<idchar::Engine>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(idchar::LoadEngineFrom(*engine, DataDirectory()));
    idchar::ReleaseEngine(*engine);
  }
}
BENCHMARK(BM_LoadAndFree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
