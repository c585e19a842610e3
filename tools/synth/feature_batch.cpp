/*
 * Turns a list of jobs into feature rows, labels and per-sample figures, with slot i of the output
 * arrays belonging to job i. For a job, a face is chosen, a scene is rendered into the worker's
 * reusable page, and the recognition context writes the features of the character's box straight
 * into the job's row. The threads share the input, the failure flag, the progress meter and the
 * preallocated output, so writing results needs no lock as long as no index is handed out twice.
 */
#include "feature_batch.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "card_scene.h"
#include "idchar/recognition.hpp"
#include "parallel_for.h"
#include "progress_meter.h"
#include "synth_rng.h"

namespace idchar {
namespace synth {

bool RenderFeatures(const SampleUniverse& u, const std::vector<SampleJob>& jobs,
                    const BatchOptions& options, FeatureSet* out) {
  const std::int64_t n = static_cast<std::int64_t>(jobs.size());
  out->count = n;
  // Sized before the threads start, because a later resize would move the rows under them. The
  // fill values also describe a job that nothing could draw: zero features, accepted 0, font -1.
  out->features.assign(static_cast<std::size_t>(n) * kFeatureBytes, 0);
  out->labels.assign(n, 0);
  out->accepted.assign(n, 0);
  out->fonts.assign(n, -1);
  out->emPixels.assign(n, 0.0f);
  out->inkHeights.assign(n, 0);

  std::atomic<bool> failed{false};
  ProgressMeter progress(options.label, n, options.progressMode);
  constexpr std::int64_t kChunk = 64;

  // Per thread: a font cache and a feature-only recognition context.
  struct Worker {
    std::unique_ptr<FaceCache> cache;
    std::unique_ptr<RecognitionContext> context;
    ScenePage page;
  };
  const std::int32_t threads = std::max(1, options.threads);
  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  tools::ParallelChunks(
      threads, n, kChunk, [&](std::int64_t begin, std::int64_t end, std::int32_t id) {
        Worker& w = workers[static_cast<std::size_t>(id)];
        // Built by the first chunk that runs under this id and kept for its later chunks. The
        // cache refers to u.fonts, so the universe must stay in place for the whole run.
        if (!w.cache) {
          w.cache.reset(new FaceCache(u.fonts));
          w.context.reset(new RecognitionContext(nullptr));
          if (!w.cache->ok() || !w.context->ok()) failed = true;
        }
        // One failed setup makes the remaining chunks return early; the output is then incomplete
        // and the function returns false.
        if (failed) return;
        FaceCache& cache = *w.cache;
        ScenePage& page = w.page;
        {
          for (std::int64_t i = begin; i < end; ++i) {
            const SampleJob& job = jobs[static_cast<std::size_t>(i)];
            out->labels[i] = job.classIndex;
            const bool digit = IsNumberClass(job.classIndex);
            // A face that cannot draw this particular glyph gets up to three
            // further draws.
            for (std::uint32_t attempt = 0; attempt < 4; ++attempt) {
              // Even numbers seed the face draw, odd ones the scene. With options.stream 1,
              // attempt 3 uses 70 and 71, while stream 2 starts at 128, so the streams do not
              // overlap.
              const std::uint32_t stream = options.stream * 64 + attempt * 2;
              std::int32_t font = job.fontIndex;
              if (font < 0) {
                font = ChooseFont(
                    u, job.classIndex,
                    DeriveSampleSeed(options.seed, job.classIndex, job.sampleIndex, stream));
              }
              if (font < 0) break;
              SceneRequest req;
              req.fontIndex = static_cast<std::size_t>(font);
              req.codepoint = u.charset[job.classIndex].codepoint;
              req.digit = digit;
              req.neighbours = digit ? &u.digitPool : &u.chinesePool;
              req.seed =
                  DeriveSampleSeed(options.seed, job.classIndex, job.sampleIndex, stream + 1);
              req.clean = options.clean;
              req.sizes = options.sizes;
              req.smallShare = options.smallShare;
              req.augmentShare = options.augmentShare;
              req.cameraShare = options.cameraShare;
              req.dotShare = options.dotShare;
              req.tinyShare = options.tinyShare;
              req.emPixels = options.emPixels;
              if (!RenderScene(cache, req, &page)) {
                // A job with its own face stops here, since a retry would ask the same face again;
                // the others draw anew.
                if (job.fontIndex >= 0) break;
                continue;
              }
              const PageView view{page.rows.data(), page.width, page.height};
              const CharBox box{page.left, page.top, page.right, page.bottom};
              out->fonts[i] = static_cast<std::int16_t>(font);
              out->emPixels[i] = static_cast<float>(page.emPixels);
              out->inkHeights[i] = static_cast<std::int16_t>(page.inkHeight);
              // A refused box is not retried: accepted stays 0, though font, size and ink height
              // are already recorded.
              if (w.context->ExtractFeatures(view, box, out->features.data() + i * kFeatureBytes))
                out->accepted[i] = 1;
              break;
            }
          }
          progress.Advance(end - begin);
        }
      });
  progress.Finish();
  return !failed;
}

}  // namespace synth
}  // namespace idchar
