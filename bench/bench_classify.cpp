// The classifier at each instruction-set level: the whole classification for
// the three fixed ranges, its stages one by one, and the load of a model file.
//
//   bench_classify --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Random features on a random model rank classes that are all about equally
// far, which is not what a trained model sees. With a trained model and
// feature vectors of real characters the *Real benchmarks run too:
//   IDCHAR_BENCH_MODEL=path/chinese.lib IDCHAR_BENCH_FEATURES=path/file bench_classify
// where the file holds feature vectors of 512 bytes back to back (for
// example rendered characters run through ExtractFeatures).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "classify/classify_kernels.h"
// The seeded test-data writer, compiled in: benchmarks link only the engine.
#include "support/synthetic_data.h"

namespace {

using idchar::ClassRange;
using idchar::Isa;

// The synthetic benchmarks share one of these. Its scratch carries results from stage to stage:
// ProjectFeatures fills projectedVector, the coarse ranking starts from that, and the benchmarks
// read candidateList afterwards. A benchmark that times a late stage therefore has to run the
// earlier one first.
struct Fixture {
  Fixture() {
    idchar_test::LoadSyntheticModel(idchar_test::MakeSyntheticModel(1), model);
    idchar::AllocateClassifierScratch(scratch);
    for (std::uint64_t seed = 0; seed < kFeatureSets; ++seed) {
      // Seeds 0 to 15 are fixed, so every run classifies the same sixteen vectors.
      features.push_back(idchar_test::MakeSyntheticFeatures(seed));
    }
  }
  ~Fixture() {
    idchar::FreeModel(model);
    idchar::ReleaseClassifierScratch(scratch);
  }
  static constexpr std::uint64_t kFeatureSets = 16;
  idchar::Model model;
  idchar::ClassifierScratch scratch;
  std::vector<std::vector<std::uint8_t>> features;
};

// Built on first use and kept until the program exits, so the model is made once for all levels
// and ranges. The kernels chosen by one benchmark stay in the model for the next, which is why
// each calls SelectIsa before any work.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Arguments: instruction-set level, then the range's first and last class.
bool SelectIsa(benchmark::State& state, idchar::Model& model) {
  // The ceiling caps what DetectIsa reports, so it is raised first; a lower one left in place
  // would make the check below skip levels the processor has.
  idchar::SetIsaCeiling(Isa::kAvx2);
  Isa isa = static_cast<Isa>(state.range(0));
  // Levels compare as ordered integers: where DetectIsa gives 1, arguments 0 and 1 run and 2 is
  // skipped. On false the caller must return without measuring.
  if (static_cast<int>(isa) > static_cast<int>(idchar::DetectIsa())) {
    state.SkipWithError("level not supported by this processor");
    return false;
  }
  // Only the kernel pointer changes, so one loaded model serves every level without a reload.
  model.kernels = &idchar::KernelsFor(isa);
  state.SetLabel(idchar::IsaName(isa));
  return true;
}

void BM_ClassifyFeatures(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)),
                         static_cast<std::int32_t>(state.range(2))};
  std::size_t i = 0;
  for (auto _ : state) {
    idchar::ClassifyFeatures(f.model, f.scratch, range,
                             f.features[i++ % Fixture::kFeatureSets].data());
    // Marks the result as used, so the compiler can't drop the work being timed.
    benchmark::DoNotOptimize(f.scratch.candidateList[0]);
  }
}

// The same with the caches emptied before each call (64 MiB streamed
// through): the tables come from memory, as in a host that does other work
// between characters.
void BM_ClassifyFeaturesCold(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)),
                         static_cast<std::int32_t>(state.range(2))};
  // Static, so the 67,108,864 bytes are allocated and filled once, not again for each level and
  // range.
  static std::vector<std::uint8_t> evict(64u << 20, 1);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::uint64_t sum = 0;
    // One touch per 64 bytes, the usual cache line, makes 1,048,576 steps. Each also writes, and
    // the byte simply wraps from 255 to 0. The sum is handed to DoNotOptimize so that the sweep
    // isn't removed.
    for (std::size_t at = 0; at < evict.size(); at += 64) sum += evict[at]++;
    benchmark::DoNotOptimize(sum);
    state.ResumeTiming();
    idchar::ClassifyFeatures(f.model, f.scratch, range,
                             f.features[i++ % Fixture::kFeatureSets].data());
    benchmark::DoNotOptimize(f.scratch.candidateList[0]);
  }
}

// Projection doesn't depend on a class range, so this is registered with Levels and has only
// argument 0; reading range(1) here would be out of bounds.
void BM_ProjectFeatures(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  std::size_t i = 0;
  for (auto _ : state) {
    idchar::ProjectFeatures(f.model, f.features[i++ % Fixture::kFeatureSets].data(),
                            f.scratch.projectedVector);
    benchmark::DoNotOptimize(f.scratch.projectedVector[0]);
  }
}

void BM_ClassifyCoarse(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)),
                         static_cast<std::int32_t>(state.range(2))};
  // The ranking takes its input from the scratch, so one projection before the loop is enough and
  // stays out of the timing.
  idchar::ProjectFeatures(f.model, f.features[0].data(), f.scratch.projectedVector);
  for (auto _ : state) {
    idchar::ClassifyCoarse(f.model, f.scratch, range);
    benchmark::DoNotOptimize(f.scratch.candidateList[0]);
  }
}

// The MQDF step alone: twenty discriminants.
void BM_TwentyDiscriminants(benchmark::State& state) {
  Fixture& f = Shared();
  if (!SelectIsa(state, f.model)) return;
  idchar::ProjectFeatures(f.model, f.features[0].data(), f.scratch.projectedVector);
  double sink = 0.0;
  for (auto _ : state) {
    // Classes 0, 100, up to 1900, spread over the model instead of neighbouring. The reported time
    // covers all twenty, so divide by 20 for one discriminant.
    for (std::int32_t c = 0; c < 20; ++c) {
      sink += idchar::ClassDiscriminant(f.model, f.scratch.projectedVector, 100 * c, 5000.0f,
                                        f.scratch.axisProjections);
    }
    benchmark::DoNotOptimize(sink);
  }
}

// Three levels by three ranges gives nine runs per benchmark. Both ends are inclusive: 4399
// classes, 713 classes and 11 classes.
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
// The count is fixed because the library otherwise picks it from the timed part alone, and the
// untimed sweep before each call would make the run very long.
BENCHMARK(BM_ClassifyFeaturesCold)->Apply(Ranges)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_ClassifyCoarse)->Apply(Ranges)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectFeatures)->Apply(Levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwentyDiscriminants)->Apply(Levels)->Unit(benchmark::kMicrosecond);

void BM_LoadModel(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The clock tick in the name keeps runs from sharing a directory.
  fs::path dir = fs::temp_directory_path() /
                 ("idchar-bench-classify-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const std::string path = (dir / "chinese.lib").string();
  if (!idchar_test::WriteModelFile(path, idchar_test::MakeSyntheticModel(2))) {
    state.SkipWithError("cannot write the model file");
    return;
  }
  idchar::Model model;
  for (auto _ : state) {
    if (!idchar::LoadModel(model, path.c_str())) state.SkipWithError("load failed");
    // Freed on every round so that the next load starts from an empty model; the time therefore
    // covers load and free together.
    idchar::FreeModel(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * idchar::kModelFileBytes);
  // With an error code, a failed removal is ignored instead of throwing out of the benchmark.
  std::error_code error;
  fs::remove_all(dir, error);
}

BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond);

// A trained model and real feature vectors, from the files the environment
// names; null when either is missing.
struct RealFixture {
  idchar::Model model;
  idchar::ClassifierScratch scratch;
  std::vector<std::vector<std::uint8_t>> features;
  // Also runs through the delete in Real() when setup stopped halfway, so both calls must accept a
  // model or scratch that was never filled.
  ~RealFixture() {
    idchar::FreeModel(model);
    idchar::ReleaseClassifierScratch(scratch);
  }
};

RealFixture* Real() {
  // The outcome is cached, null included, so the environment and files are read only once. A
  // fixture that loads is never deleted and lasts as long as the process.
  static RealFixture* fixture = []() -> RealFixture* {
    const char* modelPath = std::getenv("IDCHAR_BENCH_MODEL");
    const char* featuresPath = std::getenv("IDCHAR_BENCH_FEATURES");
    if (modelPath == nullptr || featuresPath == nullptr) return nullptr;
    idchar::SetIsaCeiling(Isa::kAvx2);
    auto* f = new RealFixture;
    std::FILE* file = std::fopen(featuresPath, "rb");
    std::vector<std::uint8_t> row(idchar::kModelFeatureLength);
    // Stops at 4096 vectors or at the first short read, so an incomplete row at the end is
    // dropped: with 512-byte rows, a 1300-byte file gives two vectors and its last 276 bytes are
    // ignored.
    while (file != nullptr && f->features.size() < 4096 &&
           std::fread(row.data(), 1, row.size(), file) == row.size()) {
      f->features.push_back(row);
    }
    if (file != nullptr) std::fclose(file);
    // A features file that is missing or too short leaves the list empty, and the model isn't
    // loaded at all. Past this test the list has at least one entry, which the modulo in the
    // benchmarks relies on.
    if (f->features.empty() || !idchar::LoadModel(f->model, modelPath) ||
        !idchar::AllocateClassifierScratch(f->scratch)) {
      std::fprintf(stderr, "bench_classify: cannot read %s or %s\n", modelPath, featuresPath);
      delete f;
      return nullptr;
    }
    return f;
  }();
  return fixture;
}

void BM_ClassifyFeaturesReal(benchmark::State& state) {
  // Not checked for null: main registers the two Real benchmarks only when the fixture exists.
  RealFixture* f = Real();
  if (!SelectIsa(state, f->model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)),
                         static_cast<std::int32_t>(state.range(2))};
  std::size_t i = 0;
  for (auto _ : state) {
    idchar::ClassifyFeatures(f->model, f->scratch, range,
                             f->features[i++ % f->features.size()].data());
    benchmark::DoNotOptimize(f->scratch.candidateList[0]);
  }
}

// The coarse ranking alone, on projected vectors prepared in advance.
void BM_ClassifyCoarseReal(benchmark::State& state) {
  RealFixture* f = Real();
  if (!SelectIsa(state, f->model)) return;
  const ClassRange range{static_cast<std::int32_t>(state.range(1)),
                         static_cast<std::int32_t>(state.range(2))};
  std::vector<std::vector<float>> projected;
  for (std::size_t k = 0; k < f->features.size() && k < 256; ++k) {
    idchar::ProjectFeatures(f->model, f->features[k].data(), f->scratch.projectedVector);
    // Copied out because the next projection overwrites the same scratch buffer.
    projected.emplace_back(f->scratch.projectedVector,
                           f->scratch.projectedVector + idchar::kProjectedDims);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const std::vector<float>& y = projected[i++ % projected.size()];
    // Puts the prepared vector where the ranking reads it. This copy of kProjectedDims floats is
    // part of the measured time.
    std::copy(y.begin(), y.end(), f->scratch.projectedVector);
    idchar::ClassifyCoarse(f->model, f->scratch, range);
    benchmark::DoNotOptimize(f->scratch.candidateList[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Registered at run time because the files are known only now; it has to happen before
  // RunSpecifiedBenchmarks. Without them only the synthetic benchmarks run.
  if (Real() != nullptr) {
    benchmark::RegisterBenchmark("BM_ClassifyFeaturesReal", BM_ClassifyFeaturesReal)
        ->Apply(Ranges)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ClassifyCoarseReal", BM_ClassifyCoarseReal)
        ->Apply(Ranges)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
