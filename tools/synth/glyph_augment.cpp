#include "glyph_augment.h"

#include <algorithm>
#include <cmath>
#include <utility>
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

// Marks of one glyph: 8-connected components of the coverage at or above
// `level`, labelled 1.. in scan order (0: background).
std::int32_t LabelMarks(const GlyphBitmap& g, std::uint8_t level,
                        std::vector<std::int32_t>* labels) {
  const std::int32_t w = g.width, h = g.height;
  labels->assign(static_cast<std::size_t>(w) * h, 0);
  std::int32_t count = 0;
  std::vector<std::int32_t> stack;
  for (std::int32_t start = 0; start < w * h; ++start) {
    if (g.coverage[start] < level || (*labels)[start] != 0) continue;
    (*labels)[start] = ++count;
    stack.assign(1, start);
    while (!stack.empty()) {
      const std::int32_t p = stack.back();
      stack.pop_back();
      const std::int32_t px = p % w, py = p / w;
      for (std::int32_t dy = -1; dy <= 1; ++dy)
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
          const std::int32_t x = px + dx, y = py + dy;
          if (x < 0 || y < 0 || x >= w || y >= h) continue;
          const std::int32_t q = y * w + x;
          if (g.coverage[q] < level || (*labels)[q] != 0) continue;
          (*labels)[q] = count;
          stack.push_back(q);
        }
    }
  }
  return count;
}

}  // namespace

void ReshapeDots(SampleRng& rng, double em, GlyphBitmap* g) {
  if (g->width <= 0 || g->height <= 0) return;
  // Room for a dot drawn out beyond the glyph's box.
  const std::int32_t margin = 1 + static_cast<std::int32_t>(std::ceil(0.2 * em));
  GlyphBitmap grown;
  grown.width = g->width + 2 * margin;
  grown.height = g->height + 2 * margin;
  grown.left = g->left - margin;
  grown.top = g->top - margin;
  grown.advance = g->advance;
  grown.coverage.assign(static_cast<std::size_t>(grown.width) * grown.height, 0);
  for (std::int32_t y = 0; y < g->height; ++y)
    for (std::int32_t x = 0; x < g->width; ++x)
      grown.coverage[static_cast<std::size_t>(y + margin) * grown.width + x + margin] =
          g->coverage[static_cast<std::size_t>(y) * g->width + x];
  const std::int32_t w = grown.width, h = grown.height;
  std::vector<std::int32_t> labels;
  const std::int32_t marks = LabelMarks(grown, 96, &labels);
  // Size and second moments of each mark.
  struct Moments {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    std::int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  };
  std::vector<Moments> m(static_cast<std::size_t>(marks) + 1);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int32_t l = labels[static_cast<std::size_t>(y) * w + x];
      if (l == 0) continue;
      Moments& k = m[l];
      k.n += 1;
      k.sx += x;
      k.sy += y;
      k.sxx += static_cast<double>(x) * x;
      k.syy += static_cast<double>(y) * y;
      k.sxy += static_cast<double>(x) * y;
      k.x0 = std::min(k.x0, x);
      k.y0 = std::min(k.y0, y);
      k.x1 = std::max(k.x1, x);
      k.y1 = std::max(k.y1, y);
    }
  // A dot or short stroke: little ink, not far across (the dots of 心 in a
  // Song face are about a quarter to two fifths of the em long).
  const double mostInk = 0.03 * em * em, longest = 0.42 * em;
  auto reshaped = [&](const Moments& k) {
    return k.n >= 2 && k.n <= mostInk && std::max(k.x1 - k.x0, k.y1 - k.y0) + 1 <= longest;
  };
  // A glyph without such marks keeps its bitmap, margin and all.
  if (std::none_of(m.begin() + 1, m.end(), reshaped)) return;
  std::vector<float> v(grown.coverage.begin(), grown.coverage.end());
  for (std::int32_t l = 1; l <= marks; ++l) {
    const Moments& k = m[l];
    if (!reshaped(k)) continue;
    const double extent = std::max(k.x1 - k.x0, k.y1 - k.y0) + 1;
    const double cx = k.sx / k.n, cy = k.sy / k.n;
    const double vxx = k.sxx / k.n - cx * cx, vyy = k.syy / k.n - cy * cy;
    const double vxy = k.sxy / k.n - cx * cy;
    // The principal axis and the ratio of the spreads along and across it.
    const double axis = 0.5 * std::atan2(2.0 * vxy, vxx - vyy);
    const double tr = vxx + vyy, det = vxx * vyy - vxy * vxy;
    const double disc = std::sqrt(std::max(0.0, 0.25 * tr * tr - det));
    const double major = 0.5 * tr + disc, minor = std::max(1e-3, 0.5 * tr - disc);
    const bool round = major < 2.2 * minor;
    const double flip = rng.Chance(0.5) ? 1.0 : -1.0;
    const double slantAngle = flip * rng.Uniform(0.35, 1.2);  // from the vertical, radians
    const double stretch = rng.Uniform(1.35, 1.9);
    const double pull = rng.Uniform(0.55, 0.8);
    // Along direction u by `along`, across it by `across`, about the centre.
    const double angle = round ? slantAngle + 1.5707963267948966 : axis;
    const double along = round ? stretch : pull;
    const double across = round ? 0.85 : 1.1;
    const double ux = std::cos(angle), uy = std::sin(angle);
    // The mark with its antialiased rim: its own pixels and those of the
    // background next to them.
    const std::int32_t x0 = std::max(0, k.x0 - 1), x1 = std::min(w - 1, k.x1 + 1);
    const std::int32_t y0 = std::max(0, k.y0 - 1), y1 = std::min(h - 1, k.y1 + 1);
    const std::int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    std::vector<float> mark(static_cast<std::size_t>(bw) * bh, 0.0f);
    for (std::int32_t y = y0; y <= y1; ++y)
      for (std::int32_t x = x0; x <= x1; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        bool mine = labels[i] == l;
        if (!mine && labels[i] == 0) {
          for (std::int32_t dy = -1; dy <= 1 && !mine; ++dy)
            for (std::int32_t dx = -1; dx <= 1 && !mine; ++dx) {
              const std::int32_t xx = x + dx, yy = y + dy;
              mine = xx >= 0 && yy >= 0 && xx < w && yy < h &&
                     labels[static_cast<std::size_t>(yy) * w + xx] == l;
            }
        }
        if (!mine) continue;
        mark[static_cast<std::size_t>(y - y0) * bw + (x - x0)] = v[i];
        v[i] = 0.0f;
      }
    // The reshaped mark, drawn back by inverse mapping within reach.
    const double reach = 0.5 * extent * std::max(along, across) + 2.0;
    const std::int32_t rx0 = std::max(0, static_cast<std::int32_t>(std::floor(cx - reach)));
    const std::int32_t rx1 = std::min(w - 1, static_cast<std::int32_t>(std::ceil(cx + reach)));
    const std::int32_t ry0 = std::max(0, static_cast<std::int32_t>(std::floor(cy - reach)));
    const std::int32_t ry1 = std::min(h - 1, static_cast<std::int32_t>(std::ceil(cy + reach)));
    for (std::int32_t y = ry0; y <= ry1; ++y)
      for (std::int32_t x = rx0; x <= rx1; ++x) {
        const double dx = x - cx, dy = y - cy;
        const double a = (dx * ux + dy * uy) / along, c = (-dx * uy + dy * ux) / across;
        const double sx = cx + a * ux - c * uy - x0, sy = cy + a * uy + c * ux - y0;
        const float s = Sample(mark, bw, bh, sx, sy);
        float& out = v[static_cast<std::size_t>(y) * w + x];
        out = std::max(out, s);
      }
  }
  grown.coverage.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    grown.coverage[i] = static_cast<std::uint8_t>(std::lround(std::clamp(v[i], 0.0f, 255.0f)));
  *g = std::move(grown);
}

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
