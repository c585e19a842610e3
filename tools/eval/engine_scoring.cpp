#include "engine_scoring.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>

#include "api/engine.h"
#include "card_scene.h"
#include "classify/classifier.h"
#include "idchar.h"
#include "progress_meter.h"
#include "synth_rng.h"

namespace idchar {
namespace eval {

void FieldRangeOf(std::int32_t classIndex, std::int32_t* first, std::int32_t* last) {
  if (synth::IsNumberClass(classIndex)) {
    *first = synth::kNumberFirst;
    *last = synth::kNumberLast;
  } else {
    *first = 0;
    *last = synth::kChineseLast;
  }
}

bool RankFeatures(const std::string& modelPath, const synth::FeatureSet& set, std::int32_t threads,
                  std::vector<RankedSample>* out) {
  out->assign(static_cast<std::size_t>(set.count), RankedSample());
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&]() {
    Model model;
    ClassifierScratch scratch;
    if (!LoadModel(model, modelPath.c_str()) || !AllocateClassifierScratch(scratch)) {
      FreeModel(model);
      failed = true;
      return;
    }
    for (;;) {
      const std::int64_t begin = next.fetch_add(256);
      if (begin >= set.count || failed) break;
      const std::int64_t end = std::min(set.count, begin + 256);
      for (std::int64_t i = begin; i < end; ++i) {
        RankedSample& r = (*out)[static_cast<std::size_t>(i)];
        r.label = set.labels[i];
        if (!set.accepted[i]) {
          r.rejected = true;
          continue;
        }
        ClassRange range;
        FieldRangeOf(r.label, &range.first, &range.last);
        ClassifyFeatures(model, scratch, range, set.Row(i));
        for (std::int32_t k = 0; k < 10; ++k) r.classes[k] = scratch.candidateList[k].classIndex;
      }
    }
    ReleaseClassifierScratch(scratch);
    FreeModel(model);
  };
  std::vector<std::thread> pool;
  for (std::int32_t t = 1; t < std::max(1, threads); ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  return !failed;
}

bool RecognisePages(const std::string& modelDir, const synth::SampleUniverse& u,
                    const std::vector<synth::SampleJob>& jobs, const PageRunOptions& options,
                    PageRun* out) {
  const std::int64_t n = static_cast<std::int64_t>(jobs.size());
  out->samples.assign(static_cast<std::size_t>(n), RankedSample());
  out->fonts.assign(static_cast<std::size_t>(n), -1);
  out->inkHeights.assign(static_cast<std::size_t>(n), 0);
  out->drawn.assign(static_cast<std::size_t>(n), 0);
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<std::int64_t> nanos{0};
  std::atomic<std::int64_t> calls{0};
  synth::ProgressMeter progress(options.label, n, options.progressMode);
  auto worker = [&]() {
    synth::FaceCache cache(u.fonts);
    std::unique_ptr<Engine> engine(new Engine());
    if (!cache.ok() || LoadEngineFrom(*engine, modelDir) != kLoadOk) {
      failed = true;
      return;
    }
    std::unordered_map<std::uint16_t, std::int32_t> classOfCode;
    for (std::int32_t c = 0; c < kClassCount; ++c) classOfCode.emplace(engine->loaded.codeTable[c], c);
    synth::ScenePage page;
    std::int64_t localNanos = 0, localCalls = 0;
    for (;;) {
      const std::int64_t begin = next.fetch_add(64);
      if (begin >= n || failed) break;
      const std::int64_t end = std::min(n, begin + 64);
      for (std::int64_t i = begin; i < end; ++i) {
        const synth::SampleJob& job = jobs[static_cast<std::size_t>(i)];
        RankedSample& r = out->samples[static_cast<std::size_t>(i)];
        r.label = job.classIndex;
        r.rejected = true;
        for (std::uint32_t attempt = 0; attempt < 4; ++attempt) {
          const std::uint32_t stream = options.stream * 64 + attempt * 2;
          std::int32_t font = job.fontIndex;
          if (font < 0)
            font = synth::ChooseFont(u, job.classIndex,
                                     synth::DeriveSampleSeed(options.seed, job.classIndex, job.sampleIndex, stream));
          if (font < 0) break;
          synth::SceneRequest req;
          req.fontIndex = static_cast<std::size_t>(font);
          req.codepoint = u.charset[job.classIndex].codepoint;
          req.digit = synth::IsNumberClass(job.classIndex);
          req.neighbours = req.digit ? &u.digitPool : &u.chinesePool;
          req.seed = synth::DeriveSampleSeed(options.seed, job.classIndex, job.sampleIndex, stream + 1);
          req.sizes = options.sizes;
          if (!synth::RenderScene(cache, req, &page)) {
            if (job.fontIndex >= 0) break;
            continue;
          }
          out->drawn[i] = 1;
          out->fonts[i] = static_cast<std::int16_t>(font);
          out->inkHeights[i] = static_cast<std::int16_t>(page.inkHeight);
          CharImageInfo info{};
          info.pageRows = const_cast<unsigned char**>(page.rows.data());
          info.top = page.top;
          info.bottom = page.bottom;
          info.left = page.left;
          info.right = page.right;
          info.width = page.right - page.left;
          info.height = page.bottom - page.top;
          RecogResult result{};
          const auto t0 = std::chrono::steady_clock::now();
          RunRecognition(*engine, &info, &result, options.first, options.last);
          localNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
          ++localCalls;
          if (result.status == 1) {
            r.rejected = false;
            for (std::int32_t k = 0; k < 10; ++k) {
              const auto it = classOfCode.find(result.codes[k]);
              r.classes[k] = it == classOfCode.end() ? -1 : it->second;
            }
          }
          break;
        }
      }
      progress.Advance(end - begin);
    }
    nanos += localNanos;
    calls += localCalls;
    ReleaseEngine(*engine);
  };
  std::vector<std::thread> pool;
  for (std::int32_t t = 1; t < std::max(1, options.threads); ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  progress.Finish();
  out->recognitionSeconds = nanos.load() * 1e-9;
  out->recognitionCalls = calls.load();
  return !failed;
}

}  // namespace eval
}  // namespace idchar
