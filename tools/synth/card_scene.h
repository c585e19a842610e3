// One character as a camera or scanner shows it on an identity card: the
// glyph on a light ground of fine wavy lines, with parts of its neighbours
// and labels nearby, converted to grey the way a host does, with the box a
// segmenter would report around its ink.
#pragma once

#include <cstdint>
#include <vector>

#include "font_inventory.h"
#include "glyph_raster.h"

namespace idchar {
namespace synth {

// How glyph sizes are drawn: training oversamples the small sizes (a whole
// card at a low resolution), which are the hard ones; the test draws the em
// uniformly over the whole range.
enum class SizeMix { kTraining, kUniform };

// The smallest em drawn as ordinary print (digits and X 1.28 times it);
// tiny print lies below it.
constexpr double kOrdinaryEmMin = 10.5;
constexpr double kDigitEmScale = 1.28;
inline bool IsTinyPrint(double emPixels, bool digit) {
  return emPixels < kOrdinaryEmMin * (digit ? kDigitEmScale : 1.0);
}

struct SceneRequest {
  std::size_t fontIndex = 0;
  std::uint32_t codepoint = 0;
  bool digit = false;  // a number-field character (sizes and spacing of the number line)
  // Characters the neighbours are drawn from (need not all be in the face).
  const std::vector<std::uint32_t>* neighbours = nullptr;
  std::uint64_t seed = 0;
  bool clean = false;     // white ground, black ink, no degradation, 1 px margin
  double emPixels = 0.0;  // 0: drawn from the size distribution
  SizeMix sizes = SizeMix::kTraining;
  double smallShare = 0.6;  // training mix: share of em 10.5..22 px
  // Share of glyphs given a style their face does not have (weight,
  // contrast, width, slant, rounding, elastic distortion); 0 draws nothing
  // for it, so the pages are those of a run without augmentation.
  double augmentShare = 0.0;
  // Share of small glyphs (em under 22 px) photographed as a phone camera
  // does: blur of linear light, then sharpening; 0 as augmentShare.
  double cameraShare = 0.0;
  // Share of glyphs whose dots are drawn as short strokes and short strokes
  // as dots (see ReshapeDots); 0 as augmentShare.
  double dotShare = 0.0;
  // Share of glyphs printed as a whole card 220 to 420 px wide shows them:
  // em 7 to 10.5 px, drawn larger and sampled down without averaging, as a
  // photograph's warp does (thin strokes alias), photographed at that size,
  // then enlarged again as the reader's rectification does. In the training
  // mix it takes that share of the small glyphs, in the uniform mix of all;
  // 0 as augmentShare.
  double tinyShare = 0.0;
};

struct ScenePage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // grey, row i at i * width
  std::vector<const std::uint8_t*> rows;
  // The character box, right and bottom exclusive, inside the page.
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  std::int32_t left = 0;
  std::int32_t right = 0;
  double emPixels = 0.0;
  std::int32_t inkHeight = 0;  // of the character itself
};

// False when the face cannot draw the character (no glyph, empty outline).
bool RenderScene(FaceCache& cache, const SceneRequest& request, ScenePage* page);

}  // namespace synth
}  // namespace idchar
