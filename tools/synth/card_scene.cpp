#include "card_scene.h"

#include <algorithm>
#include <cmath>

#include "glyph_augment.h"
#include "image_codec.h"
#include "synth_rng.h"

namespace idchar {
namespace synth {
namespace {

constexpr double kPi = 3.141592653589793;

struct InkBox {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // exclusive ends
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

InkBox BitmapInk(const GlyphBitmap& g, std::uint8_t threshold) {
  InkBox b;
  b.x0 = g.width;
  b.y0 = g.height;
  for (std::int32_t y = 0; y < g.height; ++y)
    for (std::int32_t x = 0; x < g.width; ++x)
      if (g.coverage[static_cast<std::size_t>(y) * g.width + x] > threshold) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

struct Layer {
  std::int32_t width = 0, height = 0;
  std::vector<float> v;
  void Reset(std::int32_t w, std::int32_t h) {
    width = w;
    height = h;
    v.assign(static_cast<std::size_t>(w) * h, 0.0f);
  }
  float& at(std::int32_t x, std::int32_t y) { return v[static_cast<std::size_t>(y) * width + x]; }
};

// Adds a glyph whose bitmap pixel (0, 0) lands on page pixel (px, py),
// combining coverage as overlapping ink does.
void Stamp(Layer& layer, const GlyphBitmap& g, std::int32_t px, std::int32_t py) {
  for (std::int32_t y = 0; y < g.height; ++y) {
    const std::int32_t ty = py + y;
    if (ty < 0 || ty >= layer.height) continue;
    for (std::int32_t x = 0; x < g.width; ++x) {
      const std::int32_t tx = px + x;
      if (tx < 0 || tx >= layer.width) continue;
      const float c = g.coverage[static_cast<std::size_t>(y) * g.width + x] * (1.0f / 255.0f);
      float& d = layer.at(tx, ty);
      d = 1.0f - (1.0f - d) * (1.0f - c);
    }
  }
}

std::vector<float> GaussianKernel(double sigma) {
  const std::int32_t radius = std::max(1, static_cast<std::int32_t>(std::ceil(3.0 * sigma)));
  std::vector<float> k(2 * radius + 1);
  double sum = 0.0;
  for (std::int32_t i = -radius; i <= radius; ++i) {
    const double v = std::exp(-0.5 * i * i / (sigma * sigma));
    k[i + radius] = static_cast<float>(v);
    sum += v;
  }
  for (float& v : k) v = static_cast<float>(v / sum);
  return k;
}

// Separable blur with the edge pixels repeated outward.
void BlurPlane(float* data, std::int32_t w, std::int32_t h, double sigma) {
  if (sigma < 0.05) return;
  const std::vector<float> k = GaussianKernel(sigma);
  const std::int32_t r = static_cast<std::int32_t>(k.size() / 2);
  std::vector<float> tmp(static_cast<std::size_t>(w) * h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      float s = 0.0f;
      for (std::int32_t i = -r; i <= r; ++i) {
        const std::int32_t xx = std::clamp(x + i, 0, w - 1);
        s += k[i + r] * data[static_cast<std::size_t>(y) * w + xx];
      }
      tmp[static_cast<std::size_t>(y) * w + x] = s;
    }
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      float s = 0.0f;
      for (std::int32_t i = -r; i <= r; ++i) {
        const std::int32_t yy = std::clamp(y + i, 0, h - 1);
        s += k[i + r] * tmp[static_cast<std::size_t>(yy) * w + x];
      }
      data[static_cast<std::size_t>(y) * w + x] = s;
    }
}

// Printing and scanning round corners and change the apparent weight: blur
// the ink, then cut it again at another level.
void ReshapeInk(Layer& layer, double sigma, double level) {
  BlurPlane(layer.v.data(), layer.width, layer.height, sigma);
  for (float& c : layer.v) {
    const double t = (c - level) / 0.35 + 0.5;
    c = static_cast<float>(std::clamp(t, 0.0, 1.0));
  }
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

struct LineFamily {
  double cosA = 1, sinA = 0, period = 4, amplitude = 2, wavelength = 30, phase = 0, sigma = 0.5,
         opacity = 0.5;
  Rgb colour;
};

double EmDraw(SampleRng& rng, bool digit, SizeMix sizes, double smallShare) {
  // Small glyphs (a whole card at a low resolution) are the hard ones, so
  // they are drawn more often than their share of real images.
  const double u = rng.Unit();
  double em;
  if (sizes == SizeMix::kUniform) {
    em = rng.Uniform(kOrdinaryEmMin, 70.0);
  } else if (u < smallShare) {
    em = rng.Uniform(kOrdinaryEmMin, 22.0);
  } else if (u < smallShare + (1.0 - smallShare) * (0.35 / 0.55)) {
    em = rng.Uniform(22.0, 40.0);
  } else {
    em = rng.Uniform(40.0, 70.0);
  }
  // Digits and X fill about 0.72 of the em, Chinese characters about 0.92.
  return digit ? em * kDigitEmScale : em;
}

// The scene as it is built, stage by stage. Every stage draws from the one
// sample generator in a fixed order, so a seed fixes the whole page.
struct Scene {
  const SceneRequest* request = nullptr;
  bool clean = false;
  double em = 0.0;
  GlyphStyle style;
  GlyphAugment augment;  // applied to the character and its neighbours
  bool reshapeDots = false;
  std::uint64_t dotSeed = 0;
  GlyphBitmap target;  // the character itself
  std::int32_t inkW = 0, inkH = 0;
  std::int32_t padL = 0, padR = 0, padT = 0, padB = 0;
  std::int32_t W = 0, H = 0;
  std::int32_t ox = 0, oy = 0;  // page position of the target bitmap's pixel (0, 0)
  Layer glyphLayer, neighbourLayer, labelLayer;
  bool labelDrawn = false;
  // The ground and the inks.
  Rgb ground{255, 255, 255};
  Rgb inkColour{0, 0, 0};
  double inkOpacity = 1.0;
  std::vector<LineFamily> families;
  Rgb labelColour{60, 90, 170};
  std::vector<float> planes[3];   // the printed card, linear RGB 0..255
  std::vector<std::uint8_t> rgb;  // as the camera delivers it
  // Tiny print (see SceneRequest::tinyShare): the em as photographed, the
  // factor the page is drawn larger by, and where the photograph's and the
  // rectification's sampling grids start (in their source pixels).
  double tinyEm = 0.0;
  double tinyFactor = 0.0;  // 0: not tiny
  double downX = 0.0, downY = 0.0, upX = 0.0, upY = 0.0;
};

// One plane sampled bilinearly at x0 + i * step, y0 + j * step (source
// pixel centres at integers, edges repeated): no averaging over the step,
// as a perspective warp samples.
std::vector<float> SamplePlane(const std::vector<float>& src, std::int32_t w, std::int32_t h,
                               double x0, double y0, double step, std::int32_t outW,
                               std::int32_t outH) {
  std::vector<float> out(static_cast<std::size_t>(outW) * outH);
  for (std::int32_t j = 0; j < outH; ++j) {
    const double sy = std::clamp(y0 + j * step, 0.0, h - 1.0);
    const std::int32_t y = std::min(static_cast<std::int32_t>(sy), h - 2 < 0 ? 0 : h - 2);
    const double fy = h > 1 ? sy - y : 0.0;
    const std::int32_t y1 = std::min(y + 1, h - 1);
    for (std::int32_t i = 0; i < outW; ++i) {
      const double sx = std::clamp(x0 + i * step, 0.0, w - 1.0);
      const std::int32_t x = std::min(static_cast<std::int32_t>(sx), w - 2 < 0 ? 0 : w - 2);
      const double fx = w > 1 ? sx - x : 0.0;
      const std::int32_t x1 = std::min(x + 1, w - 1);
      const auto at = [&](std::int32_t xx, std::int32_t yy) {
        return static_cast<double>(src[static_cast<std::size_t>(yy) * w + xx]);
      };
      const double top = at(x, y) + (at(x1, y) - at(x, y)) * fx;
      const double bottom = at(x, y1) + (at(x1, y1) - at(x, y1)) * fx;
      out[static_cast<std::size_t>(j) * outW + i] = static_cast<float>(top + (bottom - top) * fy);
    }
  }
  return out;
}

// How many samples from `first` at `step` fall inside `size` pixels.
std::int32_t SampleCount(std::int32_t size, double first, double step) {
  return std::max(1, static_cast<std::int32_t>(std::floor((size - 1 - first) / step)) + 1);
}

// The glyph's size and the shape changes of printing: weight, contrast of
// verticals to horizontals, width, slant, rotation, sub-pixel position.
void DrawGlyphStyle(SampleRng& rng, Scene& s) {
  const SceneRequest& request = *s.request;
  s.em = request.emPixels > 0.0 ? request.emPixels
                                : EmDraw(rng, request.digit, request.sizes, request.smallShare);
  s.style.emPixels = s.em;
  if (s.clean) return;
  const double base = rng.Uniform(-0.012, 0.035);
  const double across = rng.Uniform(-0.012, 0.012);  // contrast of verticals to horizontals
  s.style.emboldenX = std::max(-0.012, base + across);
  s.style.emboldenY = std::max(-0.012, base - across);
  s.style.scaleX = rng.Uniform(0.86, 1.14);
  s.style.shear = rng.Chance(0.3) ? rng.Uniform(-0.08, 0.08) : 0.0;
  s.style.rotation = std::clamp(rng.Normal() * 0.8, -2.5, 2.5) * kPi / 180.0;
  s.style.shiftX = rng.Unit();
  s.style.shiftY = rng.Unit();
}

// Tiny print on a stream of its own, so that a request without it gives the
// pages of before: the card is drawn at 2.5 to 4.2 times the size the
// photograph shows.
void DrawTinyPrint(const SceneRequest& request, Scene& s) {
  const double digitScale = request.digit ? kDigitEmScale : 1.0;
  if (request.sizes == SizeMix::kTraining && s.em >= 22.0 * digitScale) return;
  SampleRng rng(MixBits(request.seed ^ 0x74696E795072696Eull));
  if (!rng.Chance(request.tinyShare)) return;
  s.tinyEm = rng.Uniform(7.0, kOrdinaryEmMin) * digitScale;
  s.tinyFactor = rng.Uniform(2.5, 4.2);
  s.downX = rng.Uniform(0.0, s.tinyFactor);
  s.downY = rng.Uniform(0.0, s.tinyFactor);
  s.upX = rng.Unit();
  s.upY = rng.Unit();
  s.em = s.tinyEm * s.tinyFactor;
  s.style.emPixels = s.em;
}

// The printed card as the photograph's warp samples it.
void SampleDown(Scene& s) {
  const double f = s.tinyFactor;
  const std::int32_t w = SampleCount(s.W, s.downX, f), h = SampleCount(s.H, s.downY, f);
  for (auto& p : s.planes) p = SamplePlane(p, s.W, s.H, s.downX, s.downY, f, w, h);
  s.glyphLayer.v = SamplePlane(s.glyphLayer.v, s.W, s.H, s.downX, s.downY, f, w, h);
  s.glyphLayer.width = w;
  s.glyphLayer.height = h;
  s.W = w;
  s.H = h;
  s.em = s.tinyEm;
}

// The photograph enlarged again, as the reader rectifies a small card.
void SampleUp(Scene& s) {
  const double step = 1.0 / s.tinyFactor;
  const std::int32_t w = SampleCount(s.W, s.upX * step, step);
  const std::int32_t h = SampleCount(s.H, s.upY * step, step);
  const std::size_t n = static_cast<std::size_t>(s.W) * s.H;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<float> plane(n);
    for (std::size_t i = 0; i < n; ++i) plane[i] = s.rgb[i * 3 + ch];
    const std::vector<float> up =
        SamplePlane(plane, s.W, s.H, s.upX * step, s.upY * step, step, w, h);
    for (std::size_t i = 0; i < up.size(); ++i)
      rgb[i * 3 + ch] = static_cast<std::uint8_t>(std::clamp(std::lround(up[i]), 0l, 255l));
  }
  s.rgb.swap(rgb);
  s.glyphLayer.v = SamplePlane(s.glyphLayer.v, s.W, s.H, s.upX * step, s.upY * step, step, w, h);
  s.glyphLayer.width = w;
  s.glyphLayer.height = h;
  s.W = w;
  s.H = h;
}

// The character drawn and placed with a margin for its neighbours.
bool PlaceGlyph(FaceCache& cache, SampleRng& rng, Scene& s) {
  if (!RenderGlyph(cache, s.request->fontIndex, s.request->codepoint, s.style, &s.target))
    return false;
  ApplyGlyphAugment(s.augment, s.em, &s.target);
  if (s.reshapeDots) {
    SampleRng dotRng(s.dotSeed);
    ReshapeDots(dotRng, s.em, &s.target);
  }
  const InkBox ink = BitmapInk(s.target, 80);
  if (ink.empty()) return false;
  s.inkW = ink.x1 - ink.x0;
  s.inkH = ink.y1 - ink.y0;
  s.padL = s.clean ? 3 : rng.Int(3, 8);
  s.padR = s.clean ? 3 : rng.Int(3, 8);
  s.padT = s.clean ? 3 : rng.Int(3, 8);
  s.padB = s.clean ? 3 : rng.Int(3, 8);
  s.W = s.inkW + s.padL + s.padR;
  s.H = s.inkH + s.padT + s.padB;
  // Bitmap of the character at (ox, oy): its ink starts at (padL, padT).
  s.ox = s.padL - ink.x0;
  s.oy = s.padT - ink.y0;
  s.glyphLayer.Reset(s.W, s.H);
  s.neighbourLayer.Reset(s.W, s.H);
  s.labelLayer.Reset(s.W, s.H);
  Stamp(s.glyphLayer, s.target, s.ox, s.oy);
  return true;
}

// A neighbour character from the request's pool in the same face and style.
bool DrawNeighbour(FaceCache& cache, SampleRng& rng, const Scene& s, double scale, GlyphBitmap* g) {
  const std::vector<std::uint32_t>* pool = s.request->neighbours;
  if (pool == nullptr || pool->empty()) return false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::uint32_t cp =
        (*pool)[static_cast<std::size_t>(rng.Int(0, static_cast<std::int32_t>(pool->size()) - 1))];
    GlyphStyle style = s.style;
    style.emPixels = s.em * scale;
    if (RenderGlyph(cache, s.request->fontIndex, cp, style, g)) {
      ApplyGlyphAugment(s.augment, style.emPixels, g);
      return true;
    }
  }
  return false;
}

// Neighbours on the same line share the baseline, and a field label in
// another colour may stand before the text.
void AddLineNeighbours(FaceCache& cache, SampleRng& rng, Scene& s) {
  const bool digit = s.request->digit;
  const double em = s.em;
  const double pSide = digit ? 0.85 : 0.7;
  for (int side = 0; side < 2; ++side) {
    const bool left = side == 0;
    if (left && !digit && rng.Chance(0.2)) {
      // A little smaller than the text.
      GlyphBitmap g;
      if (DrawNeighbour(cache, rng, s, rng.Uniform(0.6, 0.95), &g)) {
        const InkBox nb = BitmapInk(g, 80);
        if (!nb.empty()) {
          const double gap = rng.Chance(0.5) ? rng.Uniform(0.0, 2.5) : rng.Uniform(0.1, 0.6) * em;
          const std::int32_t nx = s.padL - 1 - static_cast<std::int32_t>(gap) - (nb.x1 - 1);
          const std::int32_t ny = s.oy + s.target.top - g.top + rng.Int(-2, 2);
          Stamp(s.labelLayer, g, nx, ny);
          s.labelDrawn = true;
        }
      }
      continue;
    }
    if (!rng.Chance(pSide)) continue;
    GlyphBitmap g;
    if (!DrawNeighbour(cache, rng, s, 1.0, &g)) continue;
    const InkBox nb = BitmapInk(g, 80);
    if (nb.empty()) continue;
    const double gap = rng.Chance(digit ? 0.45 : 0.35)
                           ? rng.Uniform(0.0, 2.5)
                           : rng.Uniform(digit ? 0.02 : 0.04, digit ? 0.2 : 0.3) * em;
    const std::int32_t gapPx = static_cast<std::int32_t>(gap);
    // Same baseline: the neighbour's origin row equals the character's.
    const std::int32_t ny = s.oy + s.target.top - g.top;
    const std::int32_t nx =
        left ? s.padL - 1 - gapPx - (nb.x1 - 1) : s.padL + s.inkW + gapPx - nb.x0;
    Stamp(s.neighbourLayer, g, nx, ny);
  }
}

// The lines above and below share roughly the column.
void AddColumnNeighbours(FaceCache& cache, SampleRng& rng, Scene& s) {
  for (int side = 0; side < 2; ++side) {
    if (!rng.Chance(0.3)) continue;
    GlyphBitmap g;
    if (!DrawNeighbour(cache, rng, s, 1.0, &g)) continue;
    const InkBox nb = BitmapInk(g, 80);
    if (nb.empty()) continue;
    const std::int32_t gapPx = static_cast<std::int32_t>(
        rng.Chance(0.3) ? rng.Uniform(0.0, 2.5) : rng.Uniform(0.1, 0.6) * s.em);
    const std::int32_t nx = s.ox + s.target.left - g.left + rng.Int(-3, 3);
    const std::int32_t ny =
        side == 0 ? s.padT - 1 - gapPx - (nb.y1 - 1) : s.padT + s.inkH + gapPx - nb.y0;
    Stamp(s.neighbourLayer, g, nx, ny);
  }
}

// Ink spread of the printer, the same on the character and its neighbours.
void SpreadInk(SampleRng& rng, Scene& s) {
  if (s.em >= 16.0 && rng.Chance(0.25)) {
    const double sigma = rng.Uniform(0.4, 0.9) * s.em / 30.0;
    const double level = rng.Uniform(0.35, 0.65);
    ReshapeInk(s.glyphLayer, sigma, level);
    ReshapeInk(s.neighbourLayer, sigma, level);
  }
}

// A light, often tinted card with fine wavy lines of other light colours,
// and the colours of the text and the labels.
void DrawGround(SampleRng& rng, Scene& s) {
  const double em = s.em;
  const double lightness = rng.Chance(0.15) ? rng.Uniform(120.0, 175.0) : rng.Uniform(175.0, 250.0);
  const double tint = rng.Chance(0.5) ? rng.Uniform(0.0, 25.0) : 0.0;
  const double hue = rng.Uniform(0.0, 2.0 * kPi);
  s.ground = {lightness + tint * std::cos(hue) + rng.Normal() * 3.0,
              lightness + tint * std::cos(hue - 2.094) + rng.Normal() * 3.0,
              lightness + tint * std::cos(hue + 2.094) + rng.Normal() * 3.0};
  const std::int32_t familyCount = rng.Chance(0.2) ? 0 : rng.Int(1, 3);
  for (std::int32_t i = 0; i < familyCount; ++i) {
    LineFamily f;
    const double a = rng.Uniform(0.0, kPi);
    f.cosA = std::cos(a);
    f.sinA = std::sin(a);
    f.period = std::max(1.6, rng.Uniform(0.08, 0.3) * em);
    f.amplitude = rng.Uniform(0.02, 0.15) * em;
    f.wavelength = std::max(6.0, rng.Uniform(0.4, 2.0) * em);
    f.phase = rng.Uniform(0.0, 2.0 * kPi);
    f.sigma = rng.Uniform(0.3, 0.9) * std::max(1.0, em / 40.0);
    f.opacity = rng.Uniform(0.3, 1.0);
    const double drop = rng.Uniform(10.0, 70.0);
    const double h = rng.Uniform(0.0, 2.0 * kPi);
    f.colour = {s.ground.r - drop * (0.6 + 0.4 * std::cos(h)),
                s.ground.g - drop * (0.6 + 0.4 * std::cos(h - 2.094)),
                s.ground.b - drop * (0.6 + 0.4 * std::cos(h + 2.094))};
    s.families.push_back(f);
  }
  const double dark = rng.Uniform(0.0, 70.0);
  s.inkColour = {dark + rng.Normal() * 6.0, dark + rng.Normal() * 6.0, dark + rng.Normal() * 6.0};
  s.inkOpacity = rng.Chance(0.15) ? rng.Uniform(0.35, 0.75) : rng.Uniform(0.75, 1.0);
  s.labelColour = {rng.Uniform(20.0, 120.0), rng.Uniform(40.0, 140.0), rng.Uniform(120.0, 220.0)};
}

// The printed card: ground lines, then the label ink, then the text ink.
void Print(Scene& s) {
  const std::int32_t W = s.W, H = s.H;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  for (auto& p : s.planes) p.resize(n);
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      Rgb c = s.ground;
      for (const LineFamily& f : s.families) {
        const double u = x * f.cosA + y * f.sinA;
        const double v = -x * f.sinA + y * f.cosA;
        const double phase =
            (v + f.amplitude * std::sin(2.0 * kPi * u / f.wavelength + f.phase)) / f.period;
        const double d = std::fabs(phase - std::floor(phase + 0.5)) * f.period;
        const double q = d / (2.5 * f.sigma);
        if (q >= 1.0) continue;
        const double wgt = f.opacity * (1.0 - q * q) * (1.0 - q * q);
        c.r += (f.colour.r - c.r) * wgt;
        c.g += (f.colour.g - c.g) * wgt;
        c.b += (f.colour.b - c.b) * wgt;
      }
      const std::size_t i = static_cast<std::size_t>(y) * W + x;
      if (s.labelDrawn) {
        const double l = s.labelLayer.v[i];
        c.r += (s.labelColour.r - c.r) * l;
        c.g += (s.labelColour.g - c.g) * l;
        c.b += (s.labelColour.b - c.b) * l;
      }
      const double t = 1.0 - (1.0 - s.glyphLayer.v[i]) * (1.0 - s.neighbourLayer.v[i]);
      const double o = t * s.inkOpacity;
      s.planes[0][i] = static_cast<float>(c.r + (s.inkColour.r - c.r) * o);
      s.planes[1][i] = static_cast<float>(c.g + (s.inkColour.g - c.g) * o);
      s.planes[2][i] = static_cast<float>(c.b + (s.inkColour.b - c.b) * o);
    }
  }
}

// How a phone camera renders a small glyph beyond blur and noise: optics
// that blur linear light, and sharpening. Drawn on a stream of its own, so
// that a request without it gives the pages of before.
struct SensorLook {
  bool linearLight = false;
  double sharpen = 0.0, sharpenSigma = 1.0;
};

SensorLook DrawSensorLook(const SceneRequest& request, double em) {
  SensorLook look;
  if (request.cameraShare <= 0.0 || em >= 22.0 * (request.digit ? 1.28 : 1.0)) return look;
  SampleRng rng(MixBits(request.seed ^ 0x63616D6572614C6Bull));
  if (!rng.Chance(request.cameraShare)) return look;
  look.linearLight = rng.Chance(0.7);
  const bool sharpen = rng.Chance(0.6);
  const double amount = rng.Uniform(0.3, 1.2);
  const double radius = rng.Uniform(0.6, 1.3);
  if (sharpen) {
    look.sharpen = amount;
    look.sharpenSigma = radius;
  }
  return look;
}

// The camera: optics blur (more for small glyphs, which come from whole
// cards taken at a low resolution), uneven light, noise, JPEG.
void Photograph(SampleRng& rng, Scene& s) {
  const std::int32_t W = s.W, H = s.H;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  s.rgb.resize(n * 3);
  // The sensor and demosaicing blur about half a pixel whatever the scale;
  // defocus blurs in proportion to the glyph's size in the image.
  const double sigma =
      rng.Uniform(0.15, 0.7) + (rng.Chance(0.3) ? s.em * rng.Uniform(0.0, 0.03) : 0.0);
  const SensorLook look = DrawSensorLook(*s.request, s.em);
  if (look.linearLight) {
    // The optics blur light, not the encoded values: dark strokes on a light
    // ground come out thinner and paler than a blur of the encoded image.
    for (auto& p : s.planes)
      for (float& v : p)
        v = static_cast<float>(255.0 * std::pow(std::clamp(v / 255.0, 0.0, 1.0), 2.2));
  }
  for (auto& p : s.planes) BlurPlane(p.data(), W, H, sigma);
  if (look.linearLight) {
    for (auto& p : s.planes)
      for (float& v : p)
        v = static_cast<float>(255.0 * std::pow(std::clamp(v / 255.0, 0.0, 1.0), 1.0 / 2.2));
  }
  if (look.sharpen > 0.0) {
    // The camera's sharpening: an unsharp mask with its light and dark halos.
    for (auto& p : s.planes) {
      std::vector<float> soft = p;
      BlurPlane(soft.data(), W, H, look.sharpenSigma);
      for (std::size_t i = 0; i < p.size(); ++i)
        p[i] += static_cast<float>(look.sharpen * (p[i] - soft[i]));
    }
  }
  const double exposure = rng.Uniform(0.8, 1.12);
  const double gx = rng.Chance(0.6) ? rng.Uniform(-0.3, 0.3) : 0.0;
  const double gy = rng.Chance(0.6) ? rng.Uniform(-0.3, 0.3) : 0.0;
  const bool shadow = rng.Chance(0.1);
  const double sa = rng.Uniform(0.0, 2.0 * kPi);
  const double sOff = rng.Uniform(-0.4, 0.4);
  const double sDepth = rng.Uniform(0.55, 0.9);
  const double sWidth = rng.Uniform(0.05, 0.3);
  const double noise = rng.Uniform(0.0, 7.0);
  const bool lumaNoise = rng.Chance(0.4);
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      const double fx = (x + 0.5) / W - 0.5;
      const double fy = (y + 0.5) / H - 0.5;
      double light = exposure * (1.0 + gx * fx + gy * fy);
      if (shadow) {
        const double sh = (fx * std::cos(sa) + fy * std::sin(sa) - sOff) / sWidth;
        light *= 1.0 - (1.0 - sDepth) / (1.0 + std::exp(-4.0 * sh));
      }
      const std::size_t i = static_cast<std::size_t>(y) * W + x;
      const double common = lumaNoise ? rng.Normal() * noise : 0.0;
      for (int ch = 0; ch < 3; ++ch) {
        const double e = lumaNoise ? common : rng.Normal() * noise;
        const double v = s.planes[ch][i] * light + e;
        s.rgb[i * 3 + ch] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
      }
    }
  }
  if (rng.Chance(0.55)) {
    const std::int32_t quality = rng.Int(30, 92);
    JpegRoundTrip(s.rgb, W, H, 3, quality);
  }
}

// A clean page: the printed card as it is.
void Scan(Scene& s) {
  const std::size_t n = static_cast<std::size_t>(s.W) * s.H;
  s.rgb.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 3; ++ch)
      s.rgb[i * 3 + ch] =
          static_cast<std::uint8_t>(std::clamp(std::lround(s.planes[ch][i]), 0l, 255l));
}

// To grey as hosts do: mostly the integer luma, sometimes the plain mean.
void ToGrey(SampleRng& rng, Scene& s, ScenePage* page) {
  const bool mean = !s.clean && rng.Chance(0.15);
  const std::int32_t W = s.W, H = s.H;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  page->width = W;
  page->height = H;
  page->pixels.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t r = s.rgb[i * 3], g = s.rgb[i * 3 + 1], b = s.rgb[i * 3 + 2];
    page->pixels[i] = static_cast<std::uint8_t>(mean ? (r + g + b + 1) / 3
                                                     : (77 * r + 150 * g + 29 * b + 128) >> 8);
  }
  page->rows.resize(static_cast<std::size_t>(H));
  for (std::int32_t y = 0; y < H; ++y)
    page->rows[y] = page->pixels.data() + static_cast<std::size_t>(y) * W;
}

// The segmenter's box: the character's own ink, with a margin of 0 to 2
// pixels on each side.
bool FindBox(SampleRng& rng, const Scene& s, ScenePage* page) {
  InkBox box;
  box.x0 = s.W;
  box.y0 = s.H;
  for (std::int32_t y = 0; y < s.H; ++y)
    for (std::int32_t x = 0; x < s.W; ++x)
      if (s.glyphLayer.v[static_cast<std::size_t>(y) * s.W + x] > 0.35f) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x + 1);
        box.y1 = std::max(box.y1, y + 1);
      }
  if (box.empty()) return false;
  const std::int32_t mL = s.clean ? 1 : rng.Int(0, 2);
  const std::int32_t mR = s.clean ? 1 : rng.Int(0, 2);
  const std::int32_t mT = s.clean ? 1 : rng.Int(0, 2);
  const std::int32_t mB = s.clean ? 1 : rng.Int(0, 2);
  page->left = std::max(0, box.x0 - mL);
  page->top = std::max(0, box.y0 - mT);
  page->right = std::min(s.W, box.x1 + mR);
  page->bottom = std::min(s.H, box.y1 + mB);
  page->emPixels = s.em;
  // Tiny print: the ink's height as the photograph had it.
  page->inkHeight = s.tinyFactor > 0.0
                        ? static_cast<std::int32_t>(std::lround((box.y1 - box.y0) / s.tinyFactor))
                        : box.y1 - box.y0;
  return true;
}

}  // namespace

bool RenderScene(FaceCache& cache, const SceneRequest& request, ScenePage* page) {
  SampleRng rng(request.seed);
  Scene s;
  s.request = &request;
  s.clean = request.clean;
  DrawGlyphStyle(rng, s);
  if (!s.clean && request.tinyShare > 0.0 && request.emPixels <= 0.0) DrawTinyPrint(request, s);
  if (!s.clean && request.augmentShare > 0.0) {
    // A stream of its own, so that the rest of the page is drawn as without it.
    SampleRng augmentRng(MixBits(request.seed ^ 0x6175676D656E7431ull));
    if (augmentRng.Chance(request.augmentShare))
      s.augment = DrawGlyphAugment(augmentRng, request.digit, &s.style);
  }
  if (!s.clean && request.dotShare > 0.0) {
    SampleRng dotRng(MixBits(request.seed ^ 0x646F747332737472ull));
    s.reshapeDots = dotRng.Chance(request.dotShare);
    s.dotSeed = dotRng.NextBits();
  }
  if (!PlaceGlyph(cache, rng, s)) return false;
  if (!s.clean) {
    AddLineNeighbours(cache, rng, s);
    AddColumnNeighbours(cache, rng, s);
    SpreadInk(rng, s);
    DrawGround(rng, s);
  }
  Print(s);
  if (s.tinyFactor > 0.0) SampleDown(s);
  if (s.clean)
    Scan(s);
  else
    Photograph(rng, s);
  if (s.tinyFactor > 0.0) SampleUp(s);
  ToGrey(rng, s, page);
  return FindBox(rng, s, page);
}

}  // namespace synth
}  // namespace idchar
