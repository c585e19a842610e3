/*
 * Runs labelled samples through the engine and keeps the ten best classes of each, written by
 * sample index so that the thread count does not change their order. RankFeatures gives ready
 * feature vectors straight to the classifier, while RecognisePages first renders a page per job
 * and passes it to a RecognitionContext. Both share one loaded model among the threads and keep
 * the changing state in a vector indexed by worker id. A worker that cannot set up its state
 * raises a shared flag; later chunks are then skipped and the call returns false.
 */
#include "engine_scoring.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>

#include "card_scene.h"
#include "classify/classifier.h"
#include "idchar/recognition.hpp"
#include "model_directory.h"
#include "parallel_for.h"
#include "progress_meter.h"
#include "synth_rng.h"

namespace idchar {
namespace eval {
namespace {

// The calling thread's CPU time: a recognition's cost without the time it
// may wait for a shared engine.
std::int64_t ThreadNanos() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
  timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0)
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
#endif
  // Without a per-thread clock this is elapsed time, waits included. Either way only the
  // difference of two readings on one thread means anything.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
  // The classifier alone (these are feature vectors, not pages): one loaded
  // model shared by every thread, a scratch of its own for each.
  Model model;
  if (!LoadModel(model, modelPath.c_str())) return false;
  std::atomic<bool> failed{false};
  struct Worker {
    bool tried = false;
    ClassifierScratch scratch;
  };
  const std::int32_t used = std::max(1, threads);
  // ParallelChunks hands out ids below `used`, so each thread has an entry of its own and needs no
  // lock.
  std::vector<Worker> workers(static_cast<std::size_t>(used));
  tools::ParallelChunks(used, set.count, 256,
                        [&](std::int64_t begin, std::int64_t end, std::int32_t id) {
                          Worker& w = workers[static_cast<std::size_t>(id)];
                          if (!w.tried) {
                            // Set before the allocation, so a worker tries once and does not
                            // allocate again on its next chunk.
                            w.tried = true;
                            if (!AllocateClassifierScratch(w.scratch)) failed = true;
                          }
                          if (failed) return;
                          for (std::int64_t i = begin; i < end; ++i) {
                            RankedSample& r = (*out)[static_cast<std::size_t>(i)];
                            r.label = set.labels[i];
                            // A rejected sample keeps its classes at 0, which is also a real class
                            // index, so readers must test `rejected` first.
                            if (!set.accepted[i]) {
                              r.rejected = true;
                              continue;
                            }
                            ClassRange range;
                            // The true label picks the range: a number class competes with number
                            // classes only, as it would in its field.
                            FieldRangeOf(r.label, &range.first, &range.last);
                            ClassifyFeatures(model, w.scratch, range, set.Row(i));
                            for (std::int32_t k = 0; k < 10; ++k)
                              r.classes[k] = w.scratch.candidateList[k].classIndex;
                          }
                        });
  // This also covers workers that never got a chunk, so the release has to accept a scratch that
  // was never allocated.
  for (Worker& w : workers) ReleaseClassifierScratch(w.scratch);
  FreeModel(model);
  return !failed;
}

bool RecognisePages(const std::string& modelDir, const synth::SampleUniverse& u,
                    const std::vector<synth::SampleJob>& jobs, const PageRunOptions& options,
                    PageRun* out) {
  const std::int64_t n = static_cast<std::int64_t>(jobs.size());
  // All four arrays get one entry per job up front. A job that is never drawn keeps font -1,
  // height 0 and drawn 0.
  out->samples.assign(static_cast<std::size_t>(n), RankedSample());
  out->fonts.assign(static_cast<std::size_t>(n), -1);
  out->inkHeights.assign(static_cast<std::size_t>(n), 0);
  out->drawn.assign(static_cast<std::size_t>(n), 0);
  std::string error;
  const std::shared_ptr<const RecognitionModel> model =
      tools::LoadModel(modelDir, "idchar-eval", &error);
  if (!model) {
    out->error = error;
    return false;
  }
  std::atomic<bool> failed{false};
  std::atomic<std::int64_t> nanos{0};
  std::atomic<std::int64_t> calls{0};
  synth::ProgressMeter progress(options.label, n, options.progressMode);
  // Per thread: a font cache and a recognition context over the one model.
  struct Worker {
    std::unique_ptr<synth::FaceCache> cache;
    std::unique_ptr<RecognitionContext> context;
    synth::ScenePage page;
  };
  const std::int32_t threads = std::max(1, options.threads);
  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  tools::ParallelChunks(threads, n, 64, [&](std::int64_t begin, std::int64_t end, std::int32_t id) {
    Worker& w = workers[static_cast<std::size_t>(id)];
    // Built by the thread that uses it, on its first chunk. The pointer stays set even when ok()
    // is false, so the set-up is not repeated.
    if (!w.cache) {
      w.cache.reset(new synth::FaceCache(u.fonts));
      w.context.reset(new RecognitionContext(model));
      if (!w.cache->ok() || !w.context->ok()) failed = true;
    }
    if (failed) return;
    synth::ScenePage& page = w.page;
    std::int64_t localNanos = 0, localCalls = 0;
    for (std::int64_t i = begin; i < end; ++i) {
      const synth::SampleJob& job = jobs[static_cast<std::size_t>(i)];
      RankedSample& r = out->samples[static_cast<std::size_t>(i)];
      r.label = job.classIndex;
      // Rejected until a result proves otherwise, so every early exit below leaves the sample
      // rejected.
      r.rejected = true;
      // The further attempts are for drawing only: a randomly chosen face may fail to render the
      // character, and another draw may pick one that can.
      for (std::uint32_t attempt = 0; attempt < 4; ++attempt) {
        // Each stream owns 64 numbers and each attempt takes two, one for the face and one for the
        // scene. Stream 7, attempt 1 gives 7 * 64 + 2 = 450 and 451; its last attempt ends at 455,
        // below the 512 where stream 8 starts.
        const std::uint32_t stream = options.stream * 64 + attempt * 2;
        std::int32_t font = job.fontIndex;
        if (font < 0)
          font = synth::ChooseFont(
              u, job.classIndex,
              synth::DeriveSampleSeed(options.seed, job.classIndex, job.sampleIndex, stream));
        if (font < 0) break;
        synth::SceneRequest req;
        req.fontIndex = static_cast<std::size_t>(font);
        req.codepoint = u.charset[job.classIndex].codepoint;
        req.digit = synth::IsNumberClass(job.classIndex);
        req.neighbours = req.digit ? &u.digitPool : &u.chinesePool;
        req.seed =
            synth::DeriveSampleSeed(options.seed, job.classIndex, job.sampleIndex, stream + 1);
        req.sizes = options.sizes;
        req.tinyShare = options.tinyShare;
        if (!synth::RenderScene(*w.cache, req, &page)) {
          // A job that names its face is not moved to another one; it stays undrawn.
          if (job.fontIndex >= 0) break;
          continue;
        }
        out->drawn[i] = 1;
        out->fonts[i] = static_cast<std::int16_t>(font);
        out->inkHeights[i] = static_cast<std::int16_t>(page.inkHeight);
        const PageView view{page.rows.data(), page.width, page.height};
        const CharBox box{page.left, page.top, page.right, page.bottom};
        // The clock is read right around the call, so rendering does not count as recognition
        // cost.
        const std::int64_t t0 = ThreadNanos();
        const Recognition result =
            w.context->Recognise(view, box, Classes{options.first, options.last});
        localNanos += ThreadNanos() - t0;
        ++localCalls;
        if (result.recognised()) {
          r.rejected = false;
          // Places past the last candidate get -1, which matches no label; left at 0 they would
          // read as class 0.
          for (std::int32_t k = 0; k < 10; ++k)
            r.classes[k] =
                k < result.count ? result.candidates[static_cast<std::size_t>(k)].classIndex : -1;
        }
        // A drawn page is final, recognised or not. Trying again after a rejection would flatter
        // the figures.
        break;
      }
    }
    // Added once per chunk, which keeps the threads from contending for the shared totals at every
    // sample.
    nanos += localNanos;
    calls += localCalls;
    progress.Advance(end - begin);
  });
  progress.Finish();
  out->recognitionSeconds = nanos.load() * 1e-9;
  out->recognitionCalls = calls.load();
  if (failed) out->error = "cannot set up a font cache or a recognition context";
  return !failed;
}

}  // namespace eval
}  // namespace idchar
