// The classifier at each instruction-set level: the whole classification for
// the three fixed ranges, its stages one by one, and the load of a model file.
//
//   bench_classify --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "classify/classifier.h"
// The seeded test-data writer, compiled in: benchmarks link only the engine.
#include "support/synthetic_data.h"

namespace {

using idchar::ClassRange;
using idchar::Isa;

struct Fixture {
  Fixture() {
    idchar_test::LoadSyntheticModel(idchar_test::MakeSyntheticModel(1), model);
    for (std::uint64_t seed = 0; seed < kFeatureSets; ++seed) {
      features.push_back(idchar_test::MakeSyntheticFeatures(seed));
    }
  }
  ~Fixture() { idchar::FreeModel(model); }
  static constexpr std::uint64_t kFeatureSets = 16;
  idchar::Model model;
  std::vector<std::vector<std::uint8_t>> features;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Arguments: instruction-set level, then the range's first and last class.
bool SelectIsa(benchmark::State& state, idchar::Model& model) {
  idchar::SetIsaCeiling(Isa::kAvx2);
  Isa isa = static_cast<Isa>(state.range(0));
  if (static_cast<int>(isa) > static_cast<int>(idchar::DetectIsa())) {
    state.SkipWithError("level not supported by this processor");
    return false;
  }
  model.isa = isa;
  state.SetLabel(idchar::IsaName(isa));
  return true;
}

void BM_ClassifyFeatures(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)), static_cast<std::int32_t>(state.range(2))};
  std::size_t i = 0;
  for (auto _ : state) {
    idchar::ClassifyFeatures(f.model, range, f.features[i++ % Fixture::kFeatureSets].data());
    benchmark::DoNotOptimize(f.model.candidateList[0]);
  }
}

// The same with the caches emptied before each call (64 MiB streamed
// through): the tables come from memory, as in a host that does other work
// between characters.
void BM_ClassifyFeaturesCold(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)), static_cast<std::int32_t>(state.range(2))};
  static std::vector<std::uint8_t> evict(64u << 20, 1);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < evict.size(); at += 64) sum += evict[at]++;
    benchmark::DoNotOptimize(sum);
    state.ResumeTiming();
    idchar::ClassifyFeatures(f.model, range, f.features[i++ % Fixture::kFeatureSets].data());
    benchmark::DoNotOptimize(f.model.candidateList[0]);
  }
}

void BM_ProjectFeatures(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  std::size_t i = 0;
  for (auto _ : state) {
    idchar::ProjectFeatures(f.model, f.features[i++ % Fixture::kFeatureSets].data(), f.model.projectedVector);
    benchmark::DoNotOptimize(f.model.projectedVector[0]);
  }
}

void BM_ClassifyCoarse(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)), static_cast<std::int32_t>(state.range(2))};
  idchar::ProjectFeatures(f.model, f.features[0].data(), f.model.projectedVector);
  for (auto _ : state) {
    idchar::ClassifyCoarse(f.model, range);
    benchmark::DoNotOptimize(f.model.candidateList[0]);
  }
}

// The MQDF step alone: twenty discriminants.
void BM_TwentyDiscriminants(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  idchar::ProjectFeatures(f.model, f.features[0].data(), f.model.projectedVector);
  double sink = 0.0;
  for (auto _ : state) {
    for (std::int32_t c = 0; c < 20; ++c) {
      sink += idchar::ClassDiscriminant(f.model, f.model.projectedVector, 100 * c, 5000.0f);
    }
    benchmark::DoNotOptimize(sink);
  }
}

void Ranges(benchmark::internal::Benchmark* b) {
  for (int isa = 0; isa <= 2; ++isa) {
    b->Args({isa, 0, 4398});
    b->Args({isa, 0, 712});
    b->Args({isa, 4399, 4409});
  }
}

void Levels(benchmark::internal::Benchmark* b) {
  for (int isa = 0; isa <= 2; ++isa) b->Args({isa});
}

BENCHMARK(BM_ClassifyFeatures)->Apply(Ranges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClassifyFeaturesCold)->Apply(Ranges)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ClassifyCoarse)->Apply(Ranges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectFeatures)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyDiscriminants)->Apply(Levels)->Unit(benchmark::kMicrosecond);

void BM_LoadModel(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("idchar-bench-classify-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const std::string path = (dir / "chinese.lib").string();
  if (!idchar_test::WriteModelFile(path, idchar_test::MakeSyntheticModel(2))) {
    state.SkipWithError("cannot write the model file");
    return;
  }
  idchar::Model model;
  for (auto _ : state) {
    if (!idchar::LoadModel(model, path.c_str())) state.SkipWithError("load failed");
    idchar::FreeModel(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * idchar::kModelFileBytes);
  std::error_code error;
  fs::remove_all(dir, error);
}

BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
