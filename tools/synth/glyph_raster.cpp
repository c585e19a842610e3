/*
 * Renders one character to an 8-bit coverage bitmap by editing its FreeType outline and
 * rasterizing the result. The steps run in a fixed order: load unhinted, change stroke weight,
 * apply width, slant and rotation, shift, then fit a whole-pixel box around the outline. The
 * caller's bitmap is filled in along the way, so after a false return its contents may be partly
 * written and must not be used.
 */
#include "glyph_raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>

namespace idchar {
namespace synth {

// The outline being edited belongs to the face's glyph slot. FT_Load_Glyph refills it on each
// call, so edits do not pile up, but two threads must not draw from one face at once.
bool RenderGlyph(FaceCache& cache, std::size_t fontIndex, std::uint32_t codepoint,
                 const GlyphStyle& style, GlyphBitmap* out) {
  FT_Face face = cache.Face(fontIndex);
  if (face == nullptr) return false;
  const FT_UInt glyph = FT_Get_Char_Index(face, codepoint);
  if (glyph == 0) return false;
  // Sizes are in 1/64 pixel, and at 72 dpi a point is a pixel: an em of 32 gives 2048.
  const FT_F26Dot6 size = static_cast<FT_F26Dot6>(std::lround(style.emPixels * 64.0));
  if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) return false;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  FT_Outline* outline = &face->glyph->outline;
  if (outline->n_points == 0) return false;
  // Taken from the slot, which the outline edits below leave alone. Only the width scale is
  // applied; weight, slant and rotation do not change the advance.
  out->advance = face->glyph->advance.x / 64.0 * style.scaleX;

  const double em64 = style.emPixels * 64.0;
  const FT_Pos strengthX = static_cast<FT_Pos>(std::lround(style.emboldenX * em64));
  const FT_Pos strengthY = static_cast<FT_Pos>(std::lround(style.emboldenY * em64));
  // Done before the matrix, so that X and Y mean the glyph's own verticals and horizontals even
  // when it is then rotated.
  if (strengthX != 0 || strengthY != 0) FT_Outline_EmboldenXY(outline, strengthX, strengthY);

  // Rotation after width and slant: M = R * [[scaleX, shear], [0, 1]].
  const double c = std::cos(style.rotation);
  const double s = std::sin(style.rotation);
  const double m00 = c * style.scaleX;
  const double m01 = c * style.shear - s;
  const double m10 = s * style.scaleX;
  const double m11 = s * style.shear + c;
  FT_Matrix matrix;
  matrix.xx = static_cast<FT_Fixed>(std::lround(m00 * 65536.0));
  matrix.xy = static_cast<FT_Fixed>(std::lround(m01 * 65536.0));
  matrix.yx = static_cast<FT_Fixed>(std::lround(m10 * 65536.0));
  matrix.yy = static_cast<FT_Fixed>(std::lround(m11 * 65536.0));
  FT_Outline_Transform(outline, &matrix);
  // The shift follows the matrix, so it is in final pixels and is not rotated. Y is negated
  // because shiftY counts down and FreeType counts up.
  FT_Outline_Translate(outline, static_cast<FT_Pos>(std::lround(style.shiftX * 64.0)),
                       static_cast<FT_Pos>(std::lround(-style.shiftY * 64.0)));

  FT_BBox box;
  FT_Outline_Get_CBox(outline, &box);
  // Rounds outward to whole pixels: xMin = -10 gives -1 and xMax = 130 gives 3, a width of 4.
  const FT_Pos x0 = box.xMin >> 6;  // floor (arithmetic shift)
  const FT_Pos y0 = box.yMin >> 6;
  const FT_Pos x1 = (box.xMax + 63) >> 6;
  const FT_Pos y1 = (box.yMax + 63) >> 6;
  const std::int32_t w = static_cast<std::int32_t>(x1 - x0);
  const std::int32_t h = static_cast<std::int32_t>(y1 - y0);
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
  // Moves by whole pixels only, which keeps the sub-pixel shift in the antialiasing.
  FT_Outline_Translate(outline, -x0 * 64, -y0 * 64);

  out->width = w;
  out->height = h;
  out->left = static_cast<std::int32_t>(x0);
  // Row 0 is the box's upper edge: y1 = 25 above the baseline becomes top = -25.
  out->top = static_cast<std::int32_t>(-y1);
  out->coverage.assign(static_cast<std::size_t>(w) * h, 0);
  FT_Bitmap bitmap = {};
  bitmap.rows = static_cast<unsigned>(h);
  bitmap.width = static_cast<unsigned>(w);
  // A positive pitch makes the first row in the buffer the top one, as GlyphBitmap expects.
  bitmap.pitch = w;
  bitmap.buffer = out->coverage.data();
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  bitmap.num_grays = 256;
  if (FT_Outline_Get_Bitmap(cache.library(), outline, &bitmap) != 0) return false;
  // A hairline thinned too far can leave a valid box with no ink; that counts as a failure.
  for (std::uint8_t v : out->coverage)
    if (v != 0) return true;
  return false;
}

}  // namespace synth
}  // namespace idchar
