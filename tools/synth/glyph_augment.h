// Styles the faces do not have, made from the faces there are: heavier and
// lighter strokes, strong contrast of verticals to horizontals as in Song
// faces, rounded stroke ends, wider slant and width, and small elastic
// distortions of the strokes. Applied to a glyph before the card and the
// camera degrade it.
#pragma once

#include <cstdint>

#include "glyph_raster.h"
#include "synth_rng.h"

namespace idchar {
namespace synth {

struct GlyphAugment {
  bool active = false;
  // Elastic distortion: two smooth waves of displacement, amplitude and
  // spatial frequency relative to the em.
  double warpAmplitude = 0.0;                     // fraction of the em
  double warpFrequency[2][2] = {{0, 0}, {0, 0}};  // cycles per em, x and y
  double warpPhase[2] = {0, 0};
  double warpAngle[2] = {0, 0};  // direction of each wave's displacement, radians
  // Rounding: blur the coverage and cut it again at a level below the
  // middle, so that corners round and hairlines stay.
  double roundSigma = 0.0;  // fraction of the em
  double roundLevel = 0.5;
};

// Draws an augmentation and changes `style` (weight, contrast, width,
// slant) to go with it. Draws a fixed number of values whatever it decides,
// so a caller's later draws do not depend on the outcome.
GlyphAugment DrawGlyphAugment(SampleRng& rng, bool digit, GlyphStyle* style);

// Applies the distortion and rounding to a rendered glyph; the bitmap grows
// by a margin so that no ink is cut off, and its position moves with it.
void ApplyGlyphAugment(const GlyphAugment& augment, double emPixels, GlyphBitmap* glyph);

// Dots and short strokes, the marks Song and Kai faces draw most unlike
// each other: every separate mark of little ink (at most 3% of the em
// square) is reshaped about its centre, a round dot drawn out into a short slanted
// stroke, an elongated mark pulled in toward a dot. Draws from `rng` for
// each mark it finds.
void ReshapeDots(SampleRng& rng, double emPixels, GlyphBitmap* glyph);

}  // namespace synth
}  // namespace idchar
