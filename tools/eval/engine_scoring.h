// Scoring through the engine itself: a model file loaded by the engine's
// loader and feature vectors ranked by its classifier, or whole pages run
// through the recognition driver of a fully loaded engine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "card_scene.h"
#include "common/class_ranges.h"
#include "feature_batch.h"

namespace idchar {
namespace eval {

// The range a class is searched in by its field's export: the number classes
// among themselves, every other class among all Chinese classes.
void FieldRangeOf(std::int32_t classIndex, std::int32_t* first, std::int32_t* last);

struct RankedSample {
  std::int32_t label = 0;
  bool rejected = false;
  std::array<std::int32_t, 10> classes{};  // best first
};

// Loads the model with the engine's loader (one copy per thread) and ranks
// every accepted feature vector of `set` in its field's range. False when the
// model does not load.
bool RankFeatures(const std::string& modelPath, const synth::FeatureSet& set, std::int32_t threads,
                  std::vector<RankedSample>* out);

struct PageRunOptions {
  std::uint64_t seed = 1;
  std::uint32_t stream = 7;
  std::int32_t threads = 1;
  int progressMode = 1;
  synth::SizeMix sizes = synth::SizeMix::kUniform;
  double tinyShare = 0.0;  // see synth::SceneRequest
  std::int32_t first = 0;  // the searched range
  std::int32_t last = classes::kChineseLast;
  std::string label = "recognising";
};

struct PageRun {
  std::vector<RankedSample> samples;  // one per job; rejected when the face could not draw it too
  std::vector<std::int16_t> fonts;
  std::vector<std::int16_t> inkHeights;
  std::vector<std::uint8_t> drawn;
  double recognitionSeconds = 0.0;  // CPU time of the recognition calls, summed over threads
  std::int64_t recognitionCalls = 0;
  std::string error;  // why RecognisePages failed, naming the file where it is one
};

// Renders each job's page and recognises it through the C++ interface: one
// model loaded from `modelDir` (code table and model), one recognition
// context per thread.
bool RecognisePages(const std::string& modelDir, const synth::SampleUniverse& universe,
                    const std::vector<synth::SampleJob>& jobs, const PageRunOptions& options,
                    PageRun* out);

}  // namespace eval
}  // namespace idchar
