// Text drawn onto a colour card image with FreeType glyphs, each
// character's ink box recorded as the ground truth of the segmenter.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "font_inventory.h"
#include "glyph_raster.h"

namespace idchar {
namespace cards {

struct DrawnChar {
  std::string text;
  cv::Rect box;  // ink box on the image
};

// Draws `text` (UTF-8) with its baseline at y and its pen starting at x;
// `spacing` adds to each advance (pixels). Ink blends towards `colour`
// (BGR). Returns the characters drawn and moves x to the pen's end.
std::vector<DrawnChar> DrawText(synth::FaceCache& faces, std::size_t font, const std::string& text,
                                const synth::GlyphStyle& style, double spacing,
                                const cv::Scalar& colour, double* x, double y, cv::Mat* image);

// The pen advance `text` takes (without drawing).
double TextAdvance(synth::FaceCache& faces, std::size_t font, const std::string& text,
                   const synth::GlyphStyle& style, double spacing);

}  // namespace cards
}  // namespace idchar
