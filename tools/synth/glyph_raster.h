// One glyph drawn by FreeType from its outline, with the style changes the
// generator varies: stroke weight (separately across and along), width,
// slant, rotation and a sub-pixel offset.
#pragma once

#include <cstdint>
#include <vector>

#include "font_inventory.h"

namespace idchar {
namespace synth {

struct GlyphStyle {
  double emPixels = 32.0;
  double emboldenX = 0.0;  // extra stroke width, fraction of the em (negative thins)
  double emboldenY = 0.0;
  double scaleX = 1.0;
  double shear = 0.0;     // x += shear * y
  double rotation = 0.0;  // radians, counter-clockwise
  double shiftX = 0.0;    // sub-pixel offset of the pen origin, pixels
  double shiftY = 0.0;
};

// Coverage 0..255; pixel (x, y) lies at pen-origin offset (left + x, top + y)
// with y counting downward (top is negative above the baseline).
struct GlyphBitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  double advance = 0.0;  // pixels
  std::vector<std::uint8_t> coverage;
};

// False when the face lacks the character or the glyph is empty.
bool RenderGlyph(FaceCache& cache, std::size_t fontIndex, std::uint32_t codepoint,
                 const GlyphStyle& style, GlyphBitmap* out);

}  // namespace synth
}  // namespace idchar
