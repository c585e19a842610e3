/*
 * Builds a repeatable set of pages, boxes and class ranges, and writes the data files of the
 * models they are run against. Each page is filled with seeded noise and mostly gets a drawn
 * glyph; the cases then refer to it by its index in the set, so a page has to be added before its
 * cases. Pixels come from integer arithmetic and fixed seeds, which keeps them identical across
 * platforms. A change to a seed, or to the order in which random numbers are drawn, changes the
 * pixels and with them the results.
 */
#include "support/golden_cases.h"

#include <cstdio>
#include <limits>

#include "support/synthetic_data.h"

namespace idchar_test {
namespace {

// A SplitMix64 generator, whose unsigned arithmetic wraps the same way everywhere. The standard
// library's distributions may differ between implementations, so they would not give the same
// pages.
struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n has to be positive, since zero would divide by zero; DrawGlyph passes the
  // box's width and height, so neither may be 0.
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
};

// The returned pointer stays good while more pages are added, because the vector holds owners and
// growing it does not move the pages. Pixels lie between ground - 23 and ground, so ground 235
// gives 212 to 235; a ground below 23 would wrap round.
GoldenPage* AddPage(GoldenSet& set, int width, int height, std::uint64_t seed, int ground) {
  auto page = std::make_unique<GoldenPage>();
  page->width = width;
  page->height = height;
  page->pixels.resize(static_cast<std::size_t>(width) * height);
  Rng rng{seed};
  for (auto& p : page->pixels) p = static_cast<std::uint8_t>(ground - rng.Below(24));
  // The rows point into the pixel buffer, so it must keep its size from here on.
  page->rows.resize(height);
  for (int y = 0; y < height; ++y)
    page->rows[y] = page->pixels.data() + static_cast<std::size_t>(y) * width;
  set.pages.push_back(std::move(page));
  return set.pages.back().get();
}

// A few dark strokes (horizontal, vertical, diagonal) inside the box, drawn
// with integer arithmetic only.
void DrawGlyph(GoldenPage& page, int left, int top, int width, int height, std::uint64_t seed) {
  Rng rng{seed};
  int strokes = 3 + rng.Below(5);
  // Strokes grow with the box: 24 by 24 gives 1 + 48 / 24 = 3 pixels, 230 by 301 gives 1 + 531 /
  // 24 = 23.
  int thickness = 1 + (width + height) / 24;
  for (int s = 0; s < strokes; ++s) {
    int x0 = rng.Below(width), y0 = rng.Below(height);
    int x1 = rng.Below(width), y1 = rng.Below(height);
    // Kind 0 levels the stroke, kind 1 makes it upright, and kind 2 leaves both ends as drawn. All
    // four coordinates are drawn in each case, so the kind does not shift the numbers that follow.
    int kind = rng.Below(3);
    if (kind == 0) y1 = y0;
    if (kind == 1) x1 = x0;
    // The distance along both axes plus one, so it is at least 1 and the divisions below hold even
    // for a single point. From (2,3) to (5,1) it is 3 + 2 + 1 = 6, and t = 3 lands on (3,2).
    int steps = (x1 > x0 ? x1 - x0 : x0 - x1) + (y1 > y0 ? y1 - y0 : y0 - y1) + 1;
    // Ink is 10 to 69, well below the lightest strokes' surroundings: the darkest ground drawn on
    // is 220 - 23 = 197.
    int ink = 10 + rng.Below(60);
    for (int t = 0; t <= steps; ++t) {
      int x = x0 + (x1 - x0) * t / steps;
      int y = y0 + (y1 - y0) * t / steps;
      for (int dy = 0; dy < thickness; ++dy) {
        for (int dx = 0; dx < thickness; ++dx) {
          int px = left + x + dx, py = top + y + dy;
          // A thick stroke can run over the right and bottom sides and is clipped there. The
          // offsets are never negative, so the left and top sides need no test.
          if (px < left + width && py < top + height)
            page.rows[py][px] = static_cast<std::uint8_t>(ink);
        }
      }
    }
  }
}

// Works out right and bottom from the size, so its boxes always agree with themselves; a box that
// contradicts itself has to be filled in by hand.
void AddCase(GoldenSet& set, const std::string& name, int page, int left, int top, int width,
             int height, std::int32_t first, std::int32_t last) {
  GoldenCase c;
  c.name = name;
  c.page = page;
  c.left = left;
  c.top = top;
  c.right = left + width;
  c.bottom = top + height;
  c.width = width;
  c.height = height;
  c.first = first;
  c.last = last;
  set.cases.push_back(c);
}

}  // namespace

GoldenSet MakeGoldenSet() {
  GoldenSet set;
  // Every scale step of the rescaling, each on its own page with a margin.
  struct Size {
    int width, height;
  };
  // The place in this list sets the seeds, so a size put in the middle redraws all the later ones;
  // a size added at the end leaves them alone.
  const Size sizes[] = {{1, 1},   {3, 5},    {8, 10},    {14, 12},   {15, 11},
                        {19, 17}, {20, 24},  {29, 22},   {30, 34},   {48, 64},
                        {99, 80}, {100, 73}, {149, 120}, {150, 150}, {230, 301}};
  int index = 0;
  for (const Size& s : sizes) {
    int margin = 6;
    // The margin keeps other pixels around the box: 20 by 24 gets a page of 32 by 36, with noise
    // seed 1006 and glyph seed 2006.
    GoldenPage* page = AddPage(set, s.width + 2 * margin, s.height + 2 * margin, 1000 + index, 235);
    DrawGlyph(*page, margin, margin, s.width, s.height, 2000 + index);
    int p = static_cast<int>(set.pages.size()) - 1;
    std::string name = "size" + std::to_string(s.width) + "x" + std::to_string(s.height);
    AddCase(set, name + "-chinese", p, margin, margin, s.width, s.height, 0, 4398);
    AddCase(set, name + "-surname", p, margin, margin, s.width, s.height, 0, 712);
    AddCase(set, name + "-number", p, margin, margin, s.width, s.height, 4399, 4409);
    ++index;
  }

  // Boxes flush with the page's edges, where a reader that strays outside
  // the box would leave the page.
  {
    GoldenPage* page = AddPage(set, 40, 36, 31, 220);
    DrawGlyph(*page, 0, 0, 40, 36, 32);
    int p = static_cast<int>(set.pages.size()) - 1;
    AddCase(set, "edge-whole-page", p, 0, 0, 40, 36, 0, 4398);
    AddCase(set, "edge-top-left", p, 0, 0, 13, 11, 0, 4398);
    // 22 + 18 = 40 and 19 + 17 = 36, exactly the page's right and bottom limits.
    AddCase(set, "edge-bottom-right", p, 22, 19, 18, 17, 0, 4398);
    AddCase(set, "edge-bottom-row", p, 5, 30, 25, 6, 0, 4398);
  }

  // Ranges: all classes, a custom window, ranges shorter than ten, refused ones.
  {
    GoldenPage* page = AddPage(set, 32, 32, 41, 230);
    DrawGlyph(*page, 4, 4, 24, 24, 42);
    int p = static_cast<int>(set.pages.size()) - 1;
    AddCase(set, "range-all", p, 4, 4, 24, 24, 0, 4409);
    AddCase(set, "range-window", p, 4, 4, 24, 24, 1000, 1009);
    // Twenty classes and then nineteen, with 100 and 101 further down, so that a limit at either
    // number is tried from both sides.
    AddCase(set, "range-twenty", p, 4, 4, 24, 24, 2000, 2019);
    AddCase(set, "range-nineteen", p, 4, 4, 24, 24, 2000, 2018);
    AddCase(set, "range-hundred", p, 4, 4, 24, 24, 3000, 3099);
    AddCase(set, "range-hundred-one", p, 4, 4, 24, 24, 3000, 3100);
    AddCase(set, "range-three", p, 4, 4, 24, 24, 5, 7);
    AddCase(set, "range-one", p, 4, 4, 24, 24, 4409, 4409);
    AddCase(set, "range-inverted", p, 4, 4, 24, 24, 9, 3);
    AddCase(set, "range-negative", p, 4, 4, 24, 24, -1, 20);
    // Class 4410 is one past the last.
    AddCase(set, "range-beyond", p, 4, 4, 24, 24, 4400, 4410);
  }

  // Boxes that must be refused: flat, nearly flat, unusable.
  {
    GoldenPage* flat = AddPage(set, 30, 30, 51, 200);
    for (auto& v : flat->pixels) v = 200;
    int p = static_cast<int>(set.pages.size()) - 1;
    AddCase(set, "flat", p, 2, 2, 25, 25, 0, 4398);
    flat->rows[10][10] = 0;  // one dark pixel among 625: below the 5% tail
    AddCase(set, "nearly-flat", p, 2, 2, 25, 25, 0, 4398);
    AddCase(set, "empty-box", p, 5, 5, 0, 0, 0, 4398);
    // These boxes are filled in by hand, and the one object is reused: a field not set again keeps
    // its value, so the later two still have top 2, bottom 12 and height 10.
    GoldenCase c;
    c.name = "width-disagrees";
    c.page = p;
    c.left = 2, c.top = 2, c.right = 12, c.bottom = 12, c.width = 30, c.height = 10;
    c.first = 0, c.last = 4398;
    set.cases.push_back(c);
    c.name = "negative-left";
    // The width agrees with the bounds, 7 - (-3) = 10, so the negative edge is the only thing
    // wrong.
    c.left = -3, c.right = 7, c.width = 10;
    set.cases.push_back(c);
    c.name = "null-page";
    c.page = -1;
    c.left = 0, c.right = 10, c.width = 10;
    set.cases.push_back(c);
  }
  return set;
}

const char* GoldenModelName(GoldenModel model) {
  switch (model) {
    case GoldenModel::kOrdinary:
      return "ordinary";
    case GoldenModel::kNonFinite:
      return "nonfinite";
    case GoldenModel::kZeroDivisor:
      return "zerodivisor";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

bool WriteGoldenDataFiles(const std::string& directory, GoldenModel which) {
  constexpr std::uint64_t kSeed = 20261222;
  // All three models start from the same seed, so they differ only in the values replaced below.
  SyntheticModel model = MakeSyntheticModel(kSeed);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  if (which == GoldenModel::kNonFinite) {
    // Spread over the classes the cases search, so that they reach the
    // ranking: NaN and infinite means, constants and weights, and means so
    // far away that their squares overflow float.
    for (int c = 0; c < 4410; c += 37) model.classMeans[c * 120 + (c % 120)] = nan;
    // A class has 120 means in a row, so class 5 gets its infinity at 5 * 120 + 90 = 690.
    for (int c = 5; c < 4410; c += 41) model.classMeans[c * 120 + 90] = inf;
    // A class has 33 coefficients, and offset 32 is the last; the next loop takes c % 32 and so
    // stays among the first 32.
    for (int c = 11; c < 4410; c += 43) model.classCoefficients[c * 33 + 32] = -inf;
    for (int c = 13; c < 4410; c += 47) model.classCoefficients[c * 33 + (c % 32)] = nan;
    for (int c = 17; c < 4410; c += 53) {
      // The square of 3e25 is 9e50, while a float ends near 3.4e38.
      for (int i = 0; i < 80; ++i) model.classMeans[c * 120 + i] = 3e25f;
    }
    // Reaches 4399, 4402, 4405 and 4408, four of the eleven classes in the number range.
    for (int c = 4399; c < 4410; c += 3) model.classCoefficients[c * 33 + 32] = inf;
  } else if (which == GoldenModel::kZeroDivisor) {
    model.divisor = 0.0f;
  }
  std::string separator = "/";
  // If the code table cannot be written the model is not attempted; true means that both writes
  // succeeded.
  return WriteCodeTableFile(directory + separator + "IdCardCode.dat", MakeSyntheticCodes(kSeed)) &&
         WriteModelFile(directory + separator + "chinese.lib", model);
}

// The 64-bit FNV-1a hash: each byte is mixed in before the multiplication, which wraps. No bytes
// at all give the starting value.
std::uint64_t Fnv1a64(const void* data, std::size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string FormatResultLine(const std::string& name, std::int32_t status,
                             const std::uint16_t codes[10], const std::int32_t distances[10]) {
  std::string line = name + "\t" + std::to_string(status) + "\t";
  char buffer[16];
  for (int k = 0; k < 10; ++k) {
    // A comma, four hex digits and the terminator take 6 of the 16 bytes.
    std::snprintf(buffer, sizeof buffer, "%s%04X", k ? "," : "", static_cast<unsigned>(codes[k]));
    line += buffer;
  }
  line += "\t";
  for (int k = 0; k < 10; ++k) {
    line += (k ? "," : "") + std::to_string(distances[k]);
  }
  return line;
}

}  // namespace idchar_test
