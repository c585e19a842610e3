#include "glyph_augment.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace idchar {
namespace synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

void Blur(std::vector<float>& v, std::int32_t w, std::int32_t h, double sigma) {
  if (sigma < 0.2) return;
  const std::int32_t r = std::max(1, static_cast<std::int32_t>(std::ceil(3.0 * sigma)));
  std::vector<float> k(2 * r + 1);
  double sum = 0.0;
  for (std::int32_t i = -r; i <= r; ++i)
    sum += k[i + r] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)));
  for (float& x : k) x = static_cast<float>(x / sum);
  std::vector<float> t(v.size());
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      float s = 0.0f;
      for (std::int32_t i = -r; i <= r; ++i) {
        const std::int32_t xx = x + i;
        if (xx >= 0 && xx < w) s += k[i + r] * v[static_cast<std::size_t>(y) * w + xx];
      }
      t[static_cast<std::size_t>(y) * w + x] = s;
    }
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      float s = 0.0f;
      for (std::int32_t i = -r; i <= r; ++i) {
        const std::int32_t yy = y + i;
        if (yy >= 0 && yy < h) s += k[i + r] * t[static_cast<std::size_t>(yy) * w + x];
      }
      v[static_cast<std::size_t>(y) * w + x] = s;
    }
}

float Sample(const std::vector<float>& v, std::int32_t w, std::int32_t h, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y);
  const std::int32_t x0 = static_cast<std::int32_t>(fx), y0 = static_cast<std::int32_t>(fy);
  const double ax = x - fx, ay = y - fy;
  auto at = [&](std::int32_t xx, std::int32_t yy) -> double {
    if (xx < 0 || yy < 0 || xx >= w || yy >= h) return 0.0;
    return v[static_cast<std::size_t>(yy) * w + xx];
  };
  const double top = at(x0, y0) * (1 - ax) + at(x0 + 1, y0) * ax;
  const double bottom = at(x0, y0 + 1) * (1 - ax) + at(x0 + 1, y0 + 1) * ax;
  return static_cast<float>(top * (1 - ay) + bottom * ay);
}

}  // namespace

GlyphAugment DrawGlyphAugment(SampleRng& rng, bool digit, GlyphStyle* style) {
  GlyphAugment a;
  a.active = true;
  // Weight and contrast: a Song face has thick verticals and hairline
  // horizontals; a heavy or light cut of any face moves both together.
  // (FreeType moves each side of a stroke by up to the strength, so thinning
  // by more than about 1% of the em makes hairlines vanish.)
  const double base = rng.Uniform(-0.006, 0.04);
  const double contrast = rng.Chance(0.4) ? rng.Uniform(0.008, 0.025) : rng.Uniform(-0.006, 0.006);
  style->emboldenX = std::max(-0.006, base + contrast);
  style->emboldenY = std::max(-0.006, base - contrast);
  // Condensed and wide faces, and italics.
  const double width = rng.Uniform(digit ? 0.7 : 0.8, digit ? 1.3 : 1.2);
  const double slant = rng.Uniform(-0.1, digit ? 0.22 : 0.12);
  const bool changeWidth = rng.Chance(0.5);
  const bool changeSlant = rng.Chance(0.3);
  if (changeWidth) style->scaleX = width;
  if (changeSlant) style->shear = slant;
  // Elastic distortion: hand-cut and worn type, uneven paper.
  const bool warp = rng.Chance(0.6);
  const double amplitude = rng.Uniform(0.006, 0.025);
  for (int i = 0; i < 2; ++i) {
    a.warpFrequency[i][0] = rng.Uniform(-1.6, 1.6);
    a.warpFrequency[i][1] = rng.Uniform(-1.6, 1.6);
    a.warpPhase[i] = rng.Uniform(0.0, kTwoPi);
    a.warpAngle[i] = rng.Uniform(0.0, kTwoPi);
  }
  a.warpAmplitude = warp ? amplitude : 0.0;
  // Rounded ends and corners, and ink that spreads.
  const bool round = rng.Chance(0.5);
  // The cut stays at or below the middle: a higher one erases hairlines.
  const double sigma = rng.Uniform(0.015, 0.035);
  const double level = rng.Uniform(0.2, 0.4);
  if (round) {
    a.roundSigma = sigma;
    a.roundLevel = level;
  }
  return a;
}

void ApplyGlyphAugment(const GlyphAugment& a, double em, GlyphBitmap* g) {
  if (!a.active || (a.warpAmplitude <= 0.0 && a.roundSigma <= 0.0)) return;
  const std::int32_t margin =
      2 + static_cast<std::int32_t>(std::ceil(em * (2.0 * a.warpAmplitude + 2.0 * a.roundSigma)));
  const std::int32_t w = g->width + 2 * margin, h = g->height + 2 * margin;
  std::vector<float> v(static_cast<std::size_t>(w) * h, 0.0f);
  for (std::int32_t y = 0; y < g->height; ++y)
    for (std::int32_t x = 0; x < g->width; ++x)
      v[static_cast<std::size_t>(y + margin) * w + x + margin] =
          g->coverage[static_cast<std::size_t>(y) * g->width + x] * (1.0f / 255.0f);
  if (a.warpAmplitude > 0.0) {
    // Displacement as a function of the position relative to the pen origin,
    // so that the character and its neighbours share one field.
    std::vector<float> out(v.size());
    const double amp = a.warpAmplitude * em;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) {
        const double px = (g->left - margin + x) / em, py = (g->top - margin + y) / em;
        double dx = 0.0, dy = 0.0;
        for (int i = 0; i < 2; ++i) {
          const double s = std::sin(
              kTwoPi * (a.warpFrequency[i][0] * px + a.warpFrequency[i][1] * py) + a.warpPhase[i]);
          dx += amp * s * std::cos(a.warpAngle[i]);
          dy += amp * s * std::sin(a.warpAngle[i]);
        }
        out[static_cast<std::size_t>(y) * w + x] = Sample(v, w, h, x + dx, y + dy);
      }
    v.swap(out);
  }
  if (a.roundSigma > 0.0) {
    Blur(v, w, h, a.roundSigma * em);
    // A soft cut, so that a blurred hairline keeps most of its ink.
    for (float& c : v) c = static_cast<float>(std::clamp((c - a.roundLevel) / 0.4 + 0.5, 0.0, 1.0));
  }
  g->width = w;
  g->height = h;
  g->left -= margin;
  g->top -= margin;
  g->coverage.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    g->coverage[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v[i], 0.0f, 1.0f) * 255.0f));
}

}  // namespace synth
}  // namespace idchar
