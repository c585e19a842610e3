// The sample generator: the same seed gives the same page, the box lies in
// the page around the character's ink, and the class list and face
// selection refuse what they cannot use.
#if __has_include("card_scene.h")
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

#include "card_scene.h"
#include "charset_table.h"
#include "feature_batch.h"
#include "font_inventory.h"
#include "glyph_augment.h"
#include "image_codec.h"
#include "support/temp_dir.h"

namespace idchar {
namespace synth {
namespace {

// Fixture with two real faces behind one FaceCache. The tests count on index 0 being the face with
// Chinese glyphs and index 1 the Latin one, and on `chinese_` and `digits_` holding only
// characters those faces can draw.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> unknown;
    fonts_ = SelectFonts({"noto-sans-regular", "dejavu-sans"}, {}, &unknown);
    // A name the font table does not know is an error and fails the test, while a known face whose
    // file is absent only shortens the list and leads to the skip below.
    ASSERT_TRUE(unknown.empty());
    if (fonts_.size() < 2) GTEST_SKIP() << "fonts-noto-cjk or fonts-dejavu not installed";
    cache_.reset(new FaceCache(fonts_));
    ASSERT_TRUE(cache_->ok());
  }
  // Sets up one request from a few choices. A code point below 0x80 counts as a digit and gets
  // digit neighbours, but the face does not follow from it: the caller has to pass font 1 for a
  // character to be drawn in the Latin face.
  bool Render(std::uint32_t cp, std::uint64_t seed, bool clean, ScenePage* page,
              std::size_t font = 0) {
    SceneRequest r;
    r.fontIndex = font;
    r.codepoint = cp;
    r.digit = cp < 0x80;
    // The request only points at the fixture's lists, so they must stay alive and unchanged until
    // RenderScene returns.
    r.neighbours = r.digit ? &digits_ : &chinese_;
    r.seed = seed;
    r.clean = clean;
    return RenderScene(*cache_, r, page);
  }
  // Declared before `cache_`, so it is destroyed after the cache that was built from it.
  std::vector<FontSpec> fonts_;
  std::unique_ptr<FaceCache> cache_;
  std::vector<std::uint32_t> chinese_ = {0x738B, 0x674E, 0x5F20, 0x7701, 0x8DEF};
  std::vector<std::uint32_t> digits_ = {'0', '1', '7', 'X'};
};

TEST_F(SceneTest, SameSeedSamePageOtherSeedOtherPage) {
  ScenePage a, b, c;
  ASSERT_TRUE(Render(0x738B, 42, false, &a));
  ASSERT_TRUE(Render(0x738B, 42, false, &b));
  ASSERT_TRUE(Render(0x738B, 43, false, &c));
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(std::make_tuple(a.left, a.top, a.right, a.bottom),
            std::make_tuple(b.left, b.top, b.right, b.bottom));
  // Without this check a generator that ignored its seed would pass the comparisons above.
  EXPECT_NE(a.pixels, c.pixels);
}

TEST_F(SceneTest, BoxLiesInsideThePageForManySeeds) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    ScenePage p;
    // Every third seed draws '7' in the Latin face and the others walk through the Chinese list,
    // so 300 seeds give 100 digit pages and 200 Chinese ones.
    const std::uint32_t cp = seed % 3 == 0 ? '7' : chinese_[seed % chinese_.size()];
    ASSERT_TRUE(Render(cp, seed, false, &p, cp < 0x80 ? 1 : 0)) << seed;
    ASSERT_EQ(p.pixels.size(), static_cast<std::size_t>(p.width) * p.height);
    ASSERT_EQ(p.rows.size(), static_cast<std::size_t>(p.height));
    EXPECT_GE(p.left, 0);
    EXPECT_GE(p.top, 0);
    EXPECT_LT(p.left, p.right);
    EXPECT_LT(p.top, p.bottom);
    // right and bottom are exclusive, one past the last pixel of the box, so they may equal the
    // page size while left and top may not.
    EXPECT_LE(p.right, p.width);
    EXPECT_LE(p.bottom, p.height);
    EXPECT_GE(p.emPixels, 10.0);
    // Digits are drawn with an em 1.28 times as large, so the common upper limit is 70 * 1.28 =
    // 89.6; the tiny addition absorbs rounding in the product.
    EXPECT_LE(p.emPixels, 70.0 * 1.28 + 1e-9);
  }
}

// A clean render is black on white with a one-pixel margin: the box's outer
// ring is ground, and each side next to it holds ink.
TEST_F(SceneTest, CleanBoxHasOnePixelMarginAroundTheInk) {
  ScenePage p;
  ASSERT_TRUE(Render(0x738B, 1, true, &p));
  auto dark = [&](std::int32_t x, std::int32_t y) {
    // Black ink on white gives 255 * (1 - coverage), and a coverage of 0.35 gives 165.75, so
    // values up to 165 count as ink. Fainter edge pixels may lie in the margin.
    return p.rows[y][x] < 166;
  };  // coverage above 0.35
  auto anyDarkInRow = [&](std::int32_t y) {
    for (std::int32_t x = p.left; x < p.right; ++x)
      if (dark(x, y)) return true;
    return false;
  };
  auto anyDarkInColumn = [&](std::int32_t x) {
    for (std::int32_t y = p.top; y < p.bottom; ++y)
      if (dark(x, y)) return true;
    return false;
  };
  // The ring must be free of ink on all four sides, which fails when the box is too tight. The
  // next ring, checked below, must hold ink on each side, which fails when the box is too loose.
  // Together they fix the margin at exactly one pixel.
  EXPECT_FALSE(anyDarkInRow(p.top));
  EXPECT_FALSE(anyDarkInRow(p.bottom - 1));
  EXPECT_FALSE(anyDarkInColumn(p.left));
  EXPECT_FALSE(anyDarkInColumn(p.right - 1));
  EXPECT_TRUE(anyDarkInRow(p.top + 1));
  EXPECT_TRUE(anyDarkInRow(p.bottom - 2));
  EXPECT_TRUE(anyDarkInColumn(p.left + 1));
  EXPECT_TRUE(anyDarkInColumn(p.right - 2));
  // A clean page has pure white ground right up to its corner, with no shading or noise.
  EXPECT_EQ(p.rows[0][0], 255);
}

// Augmented glyphs grow their bitmap for the distortion: the box must
// still lie in the page around ink, and a seed still fixes the page.
TEST_F(SceneTest, AugmentedGlyphsKeepTheBoxAndTheSeed) {
  std::int32_t changed = 0;
  for (std::uint64_t seed = 0; seed < 120; ++seed) {
    SceneRequest r;
    // Odd seeds draw '8' in the Latin face and even seeds a Chinese character. The even seeds
    // still reach all five entries, since 0, 2, 4, 6 and 8 leave 0, 2, 4, 1 and 3 when divided by
    // 5.
    r.fontIndex = seed % 2;
    r.codepoint = r.fontIndex == 1 ? '8' : chinese_[seed % chinese_.size()];
    r.digit = r.fontIndex == 1;
    r.neighbours = r.digit ? &digits_ : &chinese_;
    r.seed = seed;
    ScenePage plain, a, b;
    ASSERT_TRUE(RenderScene(*cache_, r, &plain)) << seed;
    // Only the share changes between the renders, so a difference from `plain` comes from the
    // augmentation and not from the seed.
    r.augmentShare = 1.0;
    ASSERT_TRUE(RenderScene(*cache_, r, &a)) << seed;
    ASSERT_TRUE(RenderScene(*cache_, r, &b)) << seed;
    EXPECT_EQ(a.pixels, b.pixels) << seed;
    changed += a.pixels != plain.pixels;
    EXPECT_GE(a.left, 0);
    EXPECT_GE(a.top, 0);
    EXPECT_LT(a.left, a.right);
    EXPECT_LT(a.top, a.bottom);
    EXPECT_LE(a.right, a.width);
    EXPECT_LE(a.bottom, a.height);
  }
  // Guards against an augmentation that does nothing, which would pass all the checks in the loop.
  // The limit of 100 out of 120 leaves room for seeds whose page happens to stay the same.
  EXPECT_GT(changed, 100);
}

// The camera look is for small glyphs only and is fixed by the seed.
TEST_F(SceneTest, CameraLookChangesSmallGlyphsOnly) {
  std::int32_t changed = 0;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    SceneRequest r;
    r.codepoint = 0x738B;
    r.neighbours = &chinese_;
    r.seed = seed;
    // A fixed em size takes the size out of the seed's hands, so each seed is tried once on the
    // small side and once on the large side.
    r.emPixels = 16.0;
    ScenePage plain, a, b, large, largeCamera;
    ASSERT_TRUE(RenderScene(*cache_, r, &plain));
    r.cameraShare = 1.0;
    ASSERT_TRUE(RenderScene(*cache_, r, &a));
    ASSERT_TRUE(RenderScene(*cache_, r, &b));
    EXPECT_EQ(a.pixels, b.pixels) << seed;
    changed += a.pixels != plain.pixels;
    // cameraShare is still 1.0 here, so the first large page asks for the camera look and the
    // second, after the reset to 0.0, does not.
    r.emPixels = 40.0;
    ASSERT_TRUE(RenderScene(*cache_, r, &largeCamera));
    r.cameraShare = 0.0;
    ASSERT_TRUE(RenderScene(*cache_, r, &large));
    // The pages must match byte for byte, so the look may not disturb a large page even
    // indirectly, for instance by using up a random number that a later step would have drawn.
    EXPECT_EQ(large.pixels, largeCamera.pixels) << seed;
  }
  EXPECT_GT(changed, 20);
}

// Dots reshaped on a whole scene: fixed by the seed, and only the pages of
// glyphs that have dots change (王 has none, 主 and 冷 have).
TEST_F(SceneTest, DotReshapingChangesGlyphsWithDotsOnly) {
  std::int32_t changed = 0;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    // The first character has no dots and serves as the control; the other two feed `changed`,
    // which can therefore reach 60 over the 30 seeds.
    for (std::uint32_t cp : {0x738Bu, 0x4E3Bu, 0x51B7u}) {
      SceneRequest r;
      r.codepoint = cp;
      r.neighbours = &chinese_;
      r.seed = seed;
      r.emPixels = 40.0;
      ScenePage plain, a, b;
      ASSERT_TRUE(RenderScene(*cache_, r, &plain));
      r.dotShare = 1.0;
      ASSERT_TRUE(RenderScene(*cache_, r, &a));
      ASSERT_TRUE(RenderScene(*cache_, r, &b));
      EXPECT_EQ(a.pixels, b.pixels) << seed;
      // Even with a share of 1.0 a glyph without dots must give the very same page, so looking for
      // dots may not alter the rest of the scene.
      if (cp == 0x738B)
        EXPECT_EQ(a.pixels, plain.pixels) << seed;
      else
        changed += a.pixels != plain.pixels;
    }
  }
  EXPECT_GT(changed, 20);
}

// Tiny print replaces small glyphs only in the training mix (the others
// keep their pages), every glyph in the uniform mix, and is fixed by the
// seed. Its page is enlarged again as a rectified card is, so the box is
// several times the ink height the photograph had, and it holds the ink.
TEST_F(SceneTest, TinyPrintReplacesTheSmallGlyphsAndKeepsTheBox) {
  struct Case {
    SizeMix sizes;
    std::uint32_t cp;
  } cases[] = {
      {SizeMix::kTraining, 0x738B}, {SizeMix::kTraining, '7'}, {SizeMix::kUniform, 0x674E}};
  for (const Case& c : cases) {
    // The size limits below are stated for Chinese glyphs, and digits use an em 1.28 times larger,
    // so every limit is scaled: 22 becomes 28.16 for '7'.
    const double scale = c.cp < 0x80 ? 1.28 : 1.0;
    std::int32_t tiny = 0, kept = 0;
    for (std::uint64_t seed = 0; seed < 60; ++seed) {
      SceneRequest r;
      r.fontIndex = c.cp < 0x80 ? 1 : 0;
      r.codepoint = c.cp;
      r.digit = c.cp < 0x80;
      r.neighbours = r.digit ? &digits_ : &chinese_;
      r.seed = seed;
      r.sizes = c.sizes;
      ScenePage plain, a, b;
      ASSERT_TRUE(RenderScene(*cache_, r, &plain));
      r.tinyShare = 1.0;
      ASSERT_TRUE(RenderScene(*cache_, r, &a));
      ASSERT_TRUE(RenderScene(*cache_, r, &b));
      EXPECT_EQ(a.pixels, b.pixels) << seed;
      // The size of the plain page decides, because it is the size this seed draws when tiny print
      // is off. In the uniform mix the test is false for every seed, so all 60 pages go on to the
      // tiny checks.
      if (c.sizes == SizeMix::kTraining && plain.emPixels >= 22.0 * scale) {
        EXPECT_EQ(a.pixels, plain.pixels) << seed;
        ++kept;
        continue;
      }
      ++tiny;
      EXPECT_GE(a.emPixels, 7.0 * scale) << seed;
      EXPECT_LT(a.emPixels, 10.5 * scale) << seed;
      EXPECT_GE(a.left, 0);
      EXPECT_GE(a.top, 0);
      EXPECT_LT(a.left, a.right);
      EXPECT_LT(a.top, a.bottom);
      EXPECT_LE(a.right, a.width);
      EXPECT_LE(a.bottom, a.height);
      // The box is measured on the enlarged page but inkHeight in the photograph before
      // enlargement, hence the wide ratio: an ink height of 8 allows a box of 16 to 45 pixels.
      const std::int32_t boxHeight = a.bottom - a.top;
      EXPECT_GE(a.inkHeight, 3) << seed;
      EXPECT_LE(a.inkHeight, 14) << seed;
      EXPECT_GE(boxHeight, 2 * a.inkHeight) << seed;
      EXPECT_LE(boxHeight, 5 * a.inkHeight + 5) << seed;
      // The darkest pixel of the page lies in the box or next to it (a
      // neighbour may touch), not far away in the ground.
      std::uint8_t inBox = 255, outside = 255;
      for (std::int32_t y = 0; y < a.height; ++y)
        for (std::int32_t x = 0; x < a.width; ++x) {
          const bool in = x >= a.left && x < a.right && y >= a.top && y < a.bottom;
          (in ? inBox : outside) = std::min(in ? inBox : outside, a.rows[y][x]);
        }
      // The sum is done in int and cannot wrap at 255. The 40 grey levels allow for a neighbour
      // that came out somewhat darker than the character itself.
      EXPECT_LE(inBox, outside + 40) << seed;
    }
    // Both branches of the loop must have been taken often enough, or the checks inside them would
    // prove nothing.
    EXPECT_GT(tiny, 10);
    if (c.sizes == SizeMix::kTraining) {
      EXPECT_GT(kept, 10);
    }
  }
}

TEST_F(SceneTest, CharacterMissingFromTheFaceIsRefused) {
  ScenePage p;
  EXPECT_FALSE(Render(0x738B, 1, false, &p, 1));  // a Latin face has no Chinese glyphs
  EXPECT_FALSE(cache_->Covers(1, 0x738B));
  // The same face does cover '7', so the refusal depends on the character and not on a face that
  // failed to load.
  EXPECT_TRUE(cache_->Covers(1, '7'));
}

// Spread of the ink of `g` inside a window: the ratio of the principal
// second moments (1 for a round mark) and the ink sum.
std::pair<double, double> MarkShape(const GlyphBitmap& g, std::int32_t x0, std::int32_t y0,
                                    std::int32_t x1, std::int32_t y1) {
  // Collects the sums for the moments in one pass, each pixel weighted by its coverage. The window
  // must contain some ink, since the sums are divided by `n` afterwards.
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (std::int32_t y = y0; y < y1; ++y)
    for (std::int32_t x = x0; x < x1; ++x) {
      const double c = g.coverage[static_cast<std::size_t>(y) * g.width + x];
      n += c;
      sx += c * x;
      sy += c * y;
      sxx += c * x * x;
      syy += c * y * y;
      sxy += c * x * y;
    }
  const double cx = sx / n, cy = sy / n;
  // Taking off the squared centre turns the raw sums into moments about the centroid, so the place
  // of the mark in the window does not affect its shape.
  const double vxx = sxx / n - cx * cx, vyy = syy / n - cy * cy, vxy = sxy / n - cx * cy;
  // The two principal moments are tr/2 + d and tr/2 - d. A filled 2 x 6 stroke has variances 0.25
  // and about 2.92, a ratio near 11.7. A mark one pixel thick along an axis has no spread across
  // it, which makes the divisor zero.
  const double tr = vxx + vyy, d = std::sqrt(0.25 * tr * tr - (vxx * vyy - vxy * vxy));
  return {(0.5 * tr + d) / (0.5 * tr - d), n};
}

// A round dot becomes a short stroke, a short stroke is pulled toward a
// dot, and a long stroke stays as it was, only moved into the grown bitmap.
TEST(SceneDots, DotsDrawnOutShortStrokesPulledInLongStrokesKept) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    GlyphBitmap g;
    g.width = g.height = 40;
    // Offsets other than zero let the checks below see whether they move together with the growth
    // of the bitmap.
    g.left = 2;
    g.top = -36;
    g.coverage.assign(40 * 40, 0);
    // Fills a half-open rectangle. The fixed stride of 40 holds only until ReshapeDots grows the
    // bitmap; after that the index must use g.width.
    auto fill = [&](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
      for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x)
          g.coverage[static_cast<std::size_t>(y) * 40 + x] = 255;
    };
    fill(2, 32, 38, 35);  // long horizontal stroke
    fill(8, 8, 12, 12);   // round dot, 4 x 4
    fill(28, 4, 30, 10);  // short vertical stroke, 2 x 6
    // ReshapeDots rewrites the bitmap in place, so the original is copied for comparison.
    const GlyphBitmap before = g;
    SampleRng rng(seed);
    ReshapeDots(rng, 40.0, &g);
    // The bitmap grows by the same margin on each side, so `m` is half the added width. The
    // offsets drop by `m`, which leaves the ink at the same place on the page.
    const std::int32_t m = (g.width - before.width) / 2;
    ASSERT_GT(m, 0);
    EXPECT_EQ(g.left, before.left - m);
    EXPECT_EQ(g.top, before.top - m);
    // The long stroke fills rows 32 to 34. The two rows above and below are compared as well, so a
    // reshaped mark that strayed next to it would also fail.
    for (std::int32_t y = 30; y < 37; ++y)
      for (std::int32_t x = 0; x < 40; ++x)
        EXPECT_EQ(g.coverage[static_cast<std::size_t>(y + m) * g.width + x + m],
                  before.coverage[static_cast<std::size_t>(y) * 40 + x])
            << seed << " " << x << "," << y;
    // The window leaves six pixels around the 4 x 4 dot so that the drawn-out form still fits, and
    // it stays clear of the other two marks. The same window moved by `m` is used on the result.
    const auto dotBefore = MarkShape(before, 2, 2, 18, 18);
    const auto dotAfter = MarkShape(g, 2 + m, 2 + m, 18 + m, 18 + m);
    EXPECT_NEAR(dotBefore.first, 1.0, 1e-9);
    EXPECT_GT(dotAfter.first, 1.5) << seed;
    // The ink may change to between 0.9 and 2.1 times the original, so the dot neither fades nor
    // swells into a blot.
    EXPECT_NEAR(dotAfter.second / dotBefore.second, 1.5, 0.6) << seed;
    const auto strokeBefore = MarkShape(before, 22, 0, 36, 18);
    const auto strokeAfter = MarkShape(g, 22 + m, m, 36 + m, 18 + m);
    // The untouched stroke has a ratio near 11.7, so the result must come out below about 8.75.
    EXPECT_LT(strokeAfter.first, 0.75 * strokeBefore.first) << seed;
  }
}

TEST(SceneCodec, JpegRoundTripKeepsSizeAndRoughContent) {
  std::vector<std::uint8_t> img(32 * 24);
  // The left half is dark and the right half light, with the edge at column 16.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = (i % 32) < 16 ? 30 : 220;
  std::vector<std::uint8_t> copy = img;
  ASSERT_TRUE(JpegRoundTrip(copy, 32, 24, 1, 50));
  ASSERT_EQ(copy.size(), img.size());
  // JPEG is lossy, so only loose limits are tested, at columns 4 and 28 of row 5, which lie 12
  // pixels from the edge on either side.
  EXPECT_LT(copy[5 * 32 + 4], 80);
  EXPECT_GT(copy[5 * 32 + 28], 170);
}

TEST(SceneCharset, DecodesUtf8) {
  // Covers sequences of one to four bytes, then input with no complete character, for which 0 is
  // expected: a sequence cut short, a lone continuation byte and an empty string. For E7 8E 8B the
  // payload bits 7, 0E and 0B join to 0x738B.
  struct Case {
    const char* text;
    std::uint32_t cp;
  } cases[] = {{"7", '7'},
               {"X", 'X'},
               {"\xE7\x8E\x8B", 0x738B},
               {"\xC3\xA9", 0xE9},
               {"\xF0\xA0\x80\x80", 0x20000},
               {"\xE7\x8E", 0},
               {"\x80", 0},
               {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.text), c.cp) << c.text;
}

TEST(SceneCharset, ReadsInOrderAndRefusesGapsAndShortLists) {
  idchar_test::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before ReadCharset opens the file.
    std::ofstream(dir.File(name)) << text;
    return dir.File(name);
  };
  std::vector<CharsetEntry> e;
  std::string error;
  ASSERT_TRUE(ReadCharset(write("ok.tsv", "0\t\xE7\x8E\x8B\tCDF5\tsurname\n1\t7\t37\tnumber\n"), 2,
                          &e, &error))
      << error;
  EXPECT_EQ(e[0].codepoint, 0x738Bu);
  EXPECT_EQ(e[1].group, "number");
  // This list has the two lines asked for, but its numbering jumps from 0 to 2.
  EXPECT_FALSE(ReadCharset(write("gap.tsv", "0\ta\n2\tb\n"), 2, &e, &error));
  EXPECT_FALSE(ReadCharset(write("short.tsv", "0\ta\n"), 2, &e, &error));
  EXPECT_FALSE(ReadCharset(dir.File("missing.tsv"), 2, &e, &error));
}

TEST(SceneFonts, SelectionReportsUnknownNamesAndHonoursExclusions) {
  std::vector<std::string> unknown;
  // An empty first list selects every face, so only the exclusion narrows the result. The loop
  // below holds trivially on a machine where no face is installed.
  const std::vector<FontSpec> some = SelectFonts({}, {"noto-sans-regular"}, &unknown);
  EXPECT_TRUE(unknown.empty());
  for (const FontSpec& f : some) EXPECT_NE(f.name, "noto-sans-regular");
  SelectFonts({"no-such-face"}, {}, &unknown);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0], "no-such-face");
  // Spaces around an item are trimmed and the empty item between two commas is dropped.
  EXPECT_EQ(SplitList("a, b,,c"), (std::vector<std::string>{"a", "b", "c"}));
}

// The nine column names in their required order. The table tests put their rows after it, so a
// change of the format has to be made here too.
constexpr char kFontHeader[] =
    "name\tpackage\tfile\tindex\tstyle\tchinese\tnumbers\tfields\tforms\n";

TEST(SceneFonts, TableReadsEveryColumn) {
  idchar_test::TempDir dir;
  // A comment and a blank line before the header must be skipped. The second row ends in CR LF,
  // and its last column still has to read as a plain "-".
  std::ofstream(dir.File("fonts.tsv"))
      << "# comment\n\n"
      << kFontHeader << "a\tpkg-a\t/x/a.ttc\t2\tsong\t0.7\t0.25\tchinese,numbers\tcheck\n"
      << "b\tpkg-b\t/x/b.otf\t0\tlatin-mono\t0\t1.5\tnumbers\t-\r\n";
  std::vector<FontSpec> f;
  std::string error;
  ASSERT_TRUE(ReadFontTable(dir.File("fonts.tsv"), &f, &error)) << error;
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "a");
  EXPECT_EQ(f[0].package, "pkg-a");
  EXPECT_EQ(f[0].path, "/x/a.ttc");
  EXPECT_EQ(f[0].faceIndex, 2);
  EXPECT_EQ(f[0].style, FontStyle::kSong);
  // Exact comparison of doubles works because the parsed text and the literal must both round to
  // the same nearest value.
  EXPECT_EQ(f[0].chineseWeight, 0.7);
  EXPECT_EQ(f[0].digitWeight, 0.25);
  EXPECT_TRUE(f[0].chinese && f[0].digits);
  EXPECT_EQ(f[0].forms, FontForms::kCheck);
  EXPECT_EQ(f[1].forms, FontForms::kNone);
  EXPECT_EQ(f[1].style, FontStyle::kLatinMono);
  EXPECT_FALSE(f[1].chinese);
  EXPECT_TRUE(f[1].digits);
  EXPECT_EQ(f[1].digitWeight, 1.5);
}

TEST(SceneFonts, TableRefusesMalformedLinesNamingTheLine) {
  // A valid line. It is refused without a header and also when it appears twice, while the other
  // cases spoil one column or the number of columns: eight for the missing one, ten for the extra
  // one.
  const std::string good = "a\tp\t/x/a.ttf\t0\thei\t1\t1\tchinese,numbers\tsimplified\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no header", good},
      {"renamed column",
       std::string("name\tpackage\tpath\tindex\tstyle\tchinese\tnumbers\tfields\tforms\n") + good},
      {"missing column", std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t1\t1\tnumbers\n"},
      {"extra column", std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t1\t1\tnumbers\t-\tz\n"},
      {"unknown style", std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\tgothic\t1\t1\tnumbers\t-\n"},
      {"negative weight", std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t-1\t1\tnumbers\t-\n"},
      {"weight with junk",
       std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t1x\t1\tnumbers\t-\n"},
      {"bad index", std::string(kFontHeader) + "a\tp\t/x/a.ttf\t-1\thei\t1\t1\tnumbers\t-\n"},
      {"unknown field", std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t1\t1\tnames\t-\n"},
      {"no field", std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t1\t1\t\t-\n"},
      {"unknown forms",
       std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t1\t1\tchinese\ttraditional\n"},
      {"Chinese face without forms",
       std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\thei\t1\t1\tchinese\t-\n"},
      {"forms on a number face",
       std::string(kFontHeader) + "a\tp\t/x/a.ttf\t0\tocr\t0\t1\tnumbers\tcheck\n"},
      {"repeated name", std::string(kFontHeader) + good + good},
      {"empty file name", std::string(kFontHeader) + "a\tp\t\t0\thei\t1\t1\tnumbers\t-\n"},
  };
  idchar_test::TempDir dir;
  for (const Case& c : cases) {
    // Opening the stream truncates the file, so nothing of the previous case is left in it.
    std::ofstream(dir.File("bad.tsv")) << c.text;
    std::vector<FontSpec> f;
    std::string error;
    EXPECT_FALSE(ReadFontTable(dir.File("bad.tsv"), &f, &error)) << c.what;
    // A refusal must also say which file it is about.
    EXPECT_NE(error.find("bad.tsv"), std::string::npos) << c.what << ": " << error;
  }
  std::vector<FontSpec> f;
  std::string error;
  EXPECT_FALSE(ReadFontTable(dir.File("missing.tsv"), &f, &error));
}

// A face added to the table must be installed by the set-up command, or a
// fresh machine trains another model than this one.
TEST(SceneFonts, EveryPackageOfTheTableIsInstalledBySetup) {
  std::vector<FontSpec> fonts;
  std::string error;
  ASSERT_TRUE(ReadFontTable(DefaultFontTablePath(), &fonts, &error)) << error;
  ASSERT_FALSE(fonts.empty());
  std::ifstream in(std::string(IDCHAR_SOURCE_DIR) + "/scripts/setup.sh");
  ASSERT_TRUE(in);
  // The extra parentheses around the first iterator are needed, or the line would declare a
  // function instead of a string.
  const std::string setup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const FontSpec& f : fonts) {
    // The leading space and the test of the following character make this a whole-word match: a
    // hit on "fonts-noto" inside "fonts-noto-cjk" is followed by a hyphen and does not count. The
    // cast is there because isspace is undefined for negative values.
    const std::string word = " " + f.package;
    const std::size_t at = setup.find(word);
    const bool whole = at != std::string::npos &&
                       (at + word.size() == setup.size() ||
                        std::isspace(static_cast<unsigned char>(setup[at + word.size()])));
    EXPECT_TRUE(whole) << f.name << ": package " << f.package << " is not in scripts/setup.sh";
  }
}

// Two rows for one face would silently double its drawing weight.
TEST(SceneFonts, NoTwoRowsOfTheTableDrawTheSameFace) {
  std::vector<FontSpec> fonts;
  std::string error;
  ASSERT_TRUE(ReadFontTable(DefaultFontTablePath(), &fonts, &error)) << error;
  // The key includes the face index because one collection file can hold several faces, and those
  // may each have a row. insert reports false in `second` when the pair is already present.
  std::set<std::pair<std::string, std::int32_t>> seen;
  for (const FontSpec& f : fonts)
    EXPECT_TRUE(seen.insert({f.path, f.faceIndex}).second)
        << f.name << ": " << f.path << ":" << f.faceIndex << " has another row already";
}

TEST(SceneFonts, StyleNamesSelectWholeGroups) {
  std::vector<FontSpec> all(3);
  all[0].name = "s1";
  all[0].style = FontStyle::kSong;
  all[1].name = "k1";
  all[1].style = FontStyle::kKai;
  all[2].name = "s2";
  all[2].style = FontStyle::kSong;
  // Faces whose file does not exist are left out of a selection, so the made-up entries borrow the
  // path of the font table.
  for (FontSpec& f : all) f.path = DefaultFontTablePath();  // a file that exists
  std::vector<std::string> unknown;
  auto names = [](const std::vector<FontSpec>& fonts) {
    std::vector<std::string> out;
    for (const FontSpec& f : fonts) out.push_back(f.name);
    return out;
  };
  EXPECT_EQ(names(SelectFonts(all, {"song"}, {}, &unknown)),
            (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(names(SelectFonts(all, {}, {"song"}, &unknown)), (std::vector<std::string>{"k1"}));
  // An exclusion wins over a selection, and a style name and a face name can be mixed between the
  // two lists.
  EXPECT_EQ(names(SelectFonts(all, {"song"}, {"s2"}, &unknown)), (std::vector<std::string>{"s1"}));
  EXPECT_TRUE(unknown.empty());
  // With its file gone, the only kai face drops out and the selection is empty, although the style
  // name itself is valid.
  all[1].path = "/no/such/file.ttf";
  EXPECT_EQ(names(SelectFonts(all, {"kai"}, {}, &unknown)), std::vector<std::string>{});
}

// A Japanese face draws 令 with a vertical last stroke, not the simplified
// form's dot: the check must leave that glyph out and keep the common ones.
TEST(SceneForms, JapaneseFormIsLeftOutAndSharedFormsKept) {
  std::vector<std::string> unknown;
  std::vector<FontSpec> fonts = SelectFonts({"hanazono"}, {}, &unknown);
  // Counts the installed reference faces by adding up comparisons. The test is skipped with fewer
  // than two of them or without the face under test.
  std::int32_t references = 0;
  for (const FontSpec& f : SelectFonts({}, {}, &unknown))
    references += f.forms == FontForms::kReference;
  if (fonts.size() != 1 || references < 2)
    GTEST_SKIP() << "fonts-hanazono or the reference faces not installed";
  std::vector<CharsetEntry> charset;
  std::string error;
  ASSERT_TRUE(ReadCharset(DefaultCharsetPath(), kNumberLast + 1, &charset, &error)) << error;
  // Returns the position in the list, which is the class number, or -1 for a character outside it.
  // That is why the uses below assert the result before indexing with it.
  auto classOf = [&](std::uint32_t cp) {
    for (std::size_t c = 0; c < charset.size(); ++c)
      if (charset[c].codepoint == cp) return static_cast<std::int32_t>(c);
    return -1;
  };
  SampleUniverse u;
  BuildUniverse(charset, fonts, &u, 4);
  ASSERT_EQ(u.formChecks.size(), 1u);
  const FormCheckFigures& fig = u.formChecks[0];
  // In integers, 1000 checked glyphs would need at least 901 accepted. The next line demands that
  // at least one was refused, so a check that lets everything through fails.
  EXPECT_GT(fig.accepted, fig.checked * 9 / 10);
  EXPECT_LT(fig.accepted, fig.checked);
  for (std::uint32_t cp : {0x4EE4u /* 令 */, 0x96F6u /* 零 */}) {
    ASSERT_GE(classOf(cp), 0);
    EXPECT_FALSE(u.coverage[0][classOf(cp)]) << std::hex << cp;
  }
  // Two everyday characters as the counterpart: a check that refused too much would lose them.
  for (std::uint32_t cp : {0x738Bu /* 王 */, 0x674Eu /* 李 */}) {
    ASSERT_GE(classOf(cp), 0);
    EXPECT_TRUE(u.coverage[0][classOf(cp)]) << std::hex << cp;
  }
  // The decision is the face's own: the same with another selection.
  std::vector<FontSpec> two = SelectFonts({"hanazono", "noto-sans-regular"}, {}, &unknown);
  SampleUniverse v;
  // The last argument differs from the first call, 1 instead of 4, and the coverage must come out
  // the same regardless.
  BuildUniverse(charset, two, &v, 1);
  ASSERT_EQ(v.fonts.size(), 2u);
  // The position is looked up by name, so the test does not depend on the order of the selected
  // faces.
  const std::size_t h = v.fonts[0].name == "hanazono" ? 0 : 1;
  // Compares the decision for every class, not only for the four characters above.
  EXPECT_EQ(v.coverage[h], u.coverage[0]);
}

}  // namespace
}  // namespace synth
}  // namespace idchar
#else
#include <gtest/gtest.h>
// Stands in when the generator's header cannot be found, so the test run shows a skip with its
// reason instead of no trace of these tests.
TEST(SceneTest, GeneratorNotBuilt) { GTEST_SKIP() << "built without FreeType"; }
#endif
