/*
 * Draws UTF-8 text one character at a time, blending glyph coverage into the image and recording a
 * box around the solid ink. DrawText and TextAdvance step the pen by the same rules, fallback
 * included, so text can be measured first and then placed; change both together.
 */
#include "card_text.h"

#include <algorithm>
#include <cmath>

#include "lexicon.h"

namespace idchar {
namespace cards {
namespace {

// Expects one whole, well-formed character, as no byte is checked. The lead byte gives the length:
// E7 94 B7 takes the three-byte branch and gives 0x7537 (男).
std::uint32_t CodePoint(const std::string& c) {
  const unsigned char b0 = static_cast<unsigned char>(c[0]);
  if (b0 < 0x80) return b0;
  if (b0 < 0xE0) return ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(c[1]) & 0x3Fu);
  if (b0 < 0xF0)
    return ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(c[1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(c[2]) & 0x3Fu);
  return ((b0 & 0x07u) << 18) | ((static_cast<unsigned char>(c[1]) & 0x3Fu) << 12) |
         ((static_cast<unsigned char>(c[2]) & 0x3Fu) << 6) |
         (static_cast<unsigned char>(c[3]) & 0x3Fu);
}

}  // namespace

std::vector<DrawnChar> DrawText(synth::FaceCache& faces, std::size_t font, const std::string& text,
                                const synth::GlyphStyle& style, double spacing,
                                const cv::Scalar& colour, double* x, double y, cv::Mat* image) {
  std::vector<DrawnChar> drawn;
  for (const std::string& c : read::SplitUtf8(text)) {
    synth::GlyphStyle s = style;
    const double pen = *x;
    // The rasteriser gets the fraction and ox the whole pixels: a pen at 12.25 shifts the glyph by
    // 0.25 and places it from column 12.
    s.shiftX = pen - std::floor(pen);
    s.shiftY = y - std::floor(y);
    synth::GlyphBitmap g;
    // Without a glyph the pen still moves, half an em for a single-byte character and a full em
    // otherwise, but nothing is recorded, so the result can be shorter than the text.
    if (!synth::RenderGlyph(faces, font, CodePoint(c), s, &g)) {
      *x += style.emPixels * (c.size() == 1 ? 0.5 : 1.0) + spacing;
      continue;
    }
    const int ox = static_cast<int>(std::floor(pen)) + g.left;
    const int oy = static_cast<int>(std::floor(y)) + g.top;
    // An inverted box: if no pixel passes the ink threshold, x1 stays 0 and the character is not
    // recorded, as with a space.
    int x0 = image->cols, y0 = image->rows, x1 = 0, y1 = 0;
    for (int gy = 0; gy < g.height; ++gy) {
      const int ty = oy + gy;
      if (ty < 0 || ty >= image->rows) continue;
      cv::Vec3b* row = image->ptr<cv::Vec3b>(ty);
      for (int gx = 0; gx < g.width; ++gx) {
        const int tx = ox + gx;
        if (tx < 0 || tx >= image->cols) continue;
        const std::uint8_t cov = g.coverage[static_cast<std::size_t>(gy) * g.width + gx];
        if (cov == 0) continue;
        const double a = cov / 255.0;
        for (int ch = 0; ch < 3; ++ch)
          row[tx][ch] = cv::saturate_cast<std::uint8_t>(row[tx][ch] * (1.0 - a) + colour[ch] * a);
        // Faint edge pixels are blended but do not widen the box.
        if (cov > 100) {
          x0 = std::min(x0, tx);
          y0 = std::min(y0, ty);
          x1 = std::max(x1, tx + 1);
          y1 = std::max(y1, ty + 1);
        }
      }
    }
    if (x1 > x0) drawn.push_back({c, cv::Rect(x0, y0, x1 - x0, y1 - y0)});
    *x += g.advance + spacing;
  }
  return drawn;
}

// Spacing follows the last character too: three advances of 20 with spacing 2 give 66.
double TextAdvance(synth::FaceCache& faces, std::size_t font, const std::string& text,
                   const synth::GlyphStyle& style, double spacing) {
  double total = 0.0;
  for (const std::string& c : read::SplitUtf8(text)) {
    synth::GlyphBitmap g;
    if (synth::RenderGlyph(faces, font, CodePoint(c), style, &g))
      total += g.advance + spacing;
    else
      total += style.emPixels * (c.size() == 1 ? 0.5 : 1.0) + spacing;
  }
  return total;
}

}  // namespace cards
}  // namespace idchar
