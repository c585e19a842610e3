// Renders many samples in parallel and runs each through the engine's own
// path from page and box to the 512 feature bytes. Every sample is fixed by
// (class, sample index, seed) alone, so the output does not depend on the
// number of threads or on their scheduling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card_scene.h"
#include "charset_table.h"
#include "font_inventory.h"

namespace idchar {
namespace synth {

constexpr std::int32_t kFeatureBytes = 512;

struct SampleJob {
  std::int32_t classIndex = 0;
  std::uint32_t sampleIndex = 0;
  std::int32_t fontIndex = -1;  // -1: drawn from the faces covering the class
};

struct BatchOptions {
  std::uint64_t seed = 1;
  std::uint32_t stream = 0;  // separates training, validation and test draws
  bool clean = false;
  SizeMix sizes = SizeMix::kTraining;
  double smallShare = 0.6;
  double augmentShare = 0.0;  // see SceneRequest
  double cameraShare = 0.0;   // see SceneRequest
  double dotShare = 0.0;      // see SceneRequest
  double tinyShare = 0.0;     // see SceneRequest
  double emPixels = 0.0;      // 0: drawn from the size mix
  std::int32_t threads = 1;
  int progressMode = 1;
  std::string label = "samples";
};

struct FeatureSet {
  std::int64_t count = 0;
  std::vector<std::uint8_t> features;  // count * 512
  std::vector<std::int32_t> labels;
  std::vector<std::uint8_t> accepted;  // 0: no face could draw it, or the engine refused the box
  std::vector<std::int16_t> fonts;
  std::vector<float> emPixels;
  std::vector<std::int16_t> inkHeights;
  const std::uint8_t* Row(std::int64_t i) const { return features.data() + i * kFeatureBytes; }
};

struct FormCheckFigures {
  std::int32_t checked = 0;          // classes the face covers
  std::int32_t accepted = 0;         // of them, drawn in the simplified form
  double median = 0.0, limit = 0.0;  // distances to the references
};

struct SampleUniverse {
  std::vector<CharsetEntry> charset;
  std::vector<FontSpec> fonts;
  std::vector<std::vector<bool>> coverage;  // [font][class]
  std::vector<std::uint32_t> chinesePool;   // neighbour characters
  std::vector<std::uint32_t> digitPool;
  std::vector<FormCheckFigures> formChecks;  // per face; empty figures for faces not checked
};

// The faces' coverage of the classes; a `check` face's coverage is then
// cut down to its simplified forms (see form_check.h), rendered with
// `threads` workers (0: all cores, at most 8).
void BuildUniverse(std::vector<CharsetEntry> charset, std::vector<FontSpec> fonts,
                   SampleUniverse* universe, std::int32_t threads = 0);

bool IsNumberClass(std::int32_t classIndex);

// The face for a job: its own, or a weighted draw among the faces that can
// draw the class (-1 when none can).
std::int32_t ChooseFont(const SampleUniverse& u, std::int32_t classIndex, std::uint64_t seed);

// Runs the jobs; false when an engine or FreeType instance cannot be set up.
bool RenderFeatures(const SampleUniverse& universe, const std::vector<SampleJob>& jobs,
                    const BatchOptions& options, FeatureSet* out);

}  // namespace synth
}  // namespace idchar

namespace idchar {
namespace synth {

// A key for a rendered set: the jobs, the faces and the options that fix
// every sample (not the number of threads).
std::uint64_t FeatureSetKey(const SampleUniverse& universe, const std::vector<SampleJob>& jobs,
                            const BatchOptions& options);
// A plain binary file of the set with its key; loading checks the key.
bool SaveFeatureSet(const std::string& path, std::uint64_t key, const FeatureSet& set);
bool LoadFeatureSet(const std::string& path, std::uint64_t key, FeatureSet* set);

}  // namespace synth
}  // namespace idchar
