// Box check, crop and rescale into the working image, and the inversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "common/row_image.h"
#include "prep/prep.h"
#include "support/guarded_page.h"
#include "support/isa_levels.h"

namespace idchar {
namespace {

using idchar_test::GuardedPage;

// Fill level for target images before a call, so a pixel still holding it afterwards counts as not
// written. The uniform tests need a source level that differs from it, such as 77 against 90 here.
constexpr std::uint8_t kUntouched = 0x5A;

// Ties one working image to a scope: the constructor allocates and fills it, the destructor
// releases it. Copying is deleted because two owners would release the same rows twice.
class OwnedImage {
 public:
  OwnedImage(std::int32_t width, std::int32_t height, std::uint8_t fill) {
    EXPECT_TRUE(AllocateRowImage(image_, width, height));
    // A single fill of width * height bytes from rows[0] relies on the rows lying back to back in
    // memory, without padding between them.
    std::memset(image_.rows[0], fill, static_cast<std::size_t>(width) * height);
  }
  ~OwnedImage() { ReleaseRowImage(image_); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  RowImage& get() { return image_; }
  // Takes the column first, although the row table is indexed by row first.
  std::uint8_t at(std::int32_t x, std::int32_t y) const { return image_.rows[y][x]; }

 private:
  RowImage image_;
};

// Builds a box whose fields agree with each other. Here right and bottom are exclusive, one past
// the last column and row, while UpscaleBox and DownscaleBox take the last column and row
// themselves. A box at left 3 with width 4 has right 7, and its last column is 6.
PageBox BoxOn(const GuardedPage& page, std::int32_t left, std::int32_t top, std::int32_t width,
              std::int32_t height) {
  PageBox box;
  box.pageRows = page.rows();
  box.left = left;
  box.top = top;
  box.right = left + width;
  box.bottom = top + height;
  box.width = width;
  box.height = height;
  return box;
}

// ---- BoxIsUsable --------------------------------------------------------------

TEST(BoxIsUsableTest, AcceptsOnlyConsistentPositiveBoxes) {
  // One pixel and a one-entry row table are enough even for the largest box, because the check has
  // to decide from the pointer and the numbers alone. A check that looked at pixels would run past
  // this table.
  const std::uint8_t pixel = 0;
  const std::uint8_t* row = &pixel;
  const std::uint8_t* const* rows = &row;
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    const std::uint8_t* const* pageRows;
    std::int32_t top, bottom, left, right, width, height;
    bool usable;
  };
  // Each rejected row aims at one rule and keeps the other fields consistent where it can. In
  // "negative size", 3 - 6 is -3 and 2 - 4 is -2, so the sizes agree with the bounds and only
  // their sign can reject the box. In "wrapped width", kMin - 1 wraps to kMax, which equals the
  // stated width.
  const Case cases[] = {
      {"plain", rows, 0, 1, 0, 1, 1, 1, true},
      {"offset", rows, 5, 29, 7, 27, 20, 24, true},
      {"no rows", nullptr, 0, 1, 0, 1, 1, 1, false},
      {"negative top", rows, -1, 1, 0, 1, 1, 2, false},
      {"negative left", rows, 0, 1, -1, 1, 2, 1, false},
      {"zero width", rows, 0, 1, 3, 3, 0, 1, false},
      {"zero height", rows, 2, 2, 0, 1, 1, 0, false},
      {"negative size", rows, 4, 2, 6, 3, -3, -2, false},
      {"width disagrees", rows, 0, 4, 0, 5, 4, 4, false},
      {"height disagrees", rows, 0, 4, 0, 5, 5, 3, false},
      // right - left wraps to width in 32 bits; it must not pass.
      {"wrapped width", rows, 0, 1, 1, kMin, kMax, 1, false},
      {"wrapped height", rows, 1, kMin, 0, 1, 1, kMax, false},
      {"largest", rows, 0, kMax, 0, kMax, kMax, kMax, true},
  };
  for (const Case& c : cases) {
    PageBox box;
    box.pageRows = c.pageRows;
    box.top = c.top;
    box.bottom = c.bottom;
    box.left = c.left;
    box.right = c.right;
    box.width = c.width;
    box.height = c.height;
    EXPECT_EQ(BoxIsUsable(box), c.usable) << c.name;
  }
}

// A refused box must leave the target alone and still set both sizes, so a caller that loops over
// the reported size does nothing.
TEST(RescaleBoxTest, UnusableBoxWritesNothingAndReportsZero) {
  GuardedPage page(8, 8, [](std::int32_t, std::int32_t) { return std::uint8_t{9}; });
  OwnedImage target(100, 100, kUntouched);
  PageBox box = BoxOn(page, 0, 0, 4, 4);
  box.width = 5;  // disagrees with the bounds
  // Starting from -1 shows that the zeros were stored by the call and were not there before it.
  std::int32_t w = -1;
  std::int32_t h = -1;
  RescaleBox(box, target.get(), &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  for (std::int32_t y = 0; y < 100; ++y)
    for (std::int32_t x = 0; x < 100; ++x) ASSERT_EQ(target.at(x, y), kUntouched);
}

// ---- Scale choice -----------------------------------------------------------

struct ScaleCase {
  std::int32_t width, height;
  // One scale, picked by the larger side, serves both directions. Enlarging by f gives (n - 1) * f
  // + 1, so 14 by 5 at factor 4 becomes 53 by 17. Reducing by d rounds up, so 199 by 40 at divisor
  // 3 becomes 67 by 14. In the table the factor drops to 3 at 15, 2 at 20 and 1 at 30; divisors
  // start with 2 at 100, then 3 at 150 and 4 at 200.
  std::int32_t scaledWidth, scaledHeight;
};

// Every scale step and its boundaries, square and not.
const ScaleCase kScaleCases[] = {
    {1, 1, 1, 1},       {10, 3, 37, 9},    {14, 14, 53, 53},   {14, 5, 53, 17},
    {15, 15, 43, 43},   {19, 7, 55, 19},   {20, 20, 39, 39},   {12, 20, 23, 39},
    {29, 29, 57, 57},   {30, 30, 30, 30},  {3, 30, 3, 30},     {99, 99, 99, 99},
    {100, 100, 50, 50}, {100, 31, 50, 16}, {149, 149, 75, 75}, {30, 149, 15, 75},
    {150, 150, 50, 50}, {150, 1, 50, 1},   {199, 40, 67, 14},  {200, 200, 50, 50},
    {401, 7, 51, 1},
};

// Carries no state of its own; it exists so that each table row runs as a separate test and fails
// on its own.
class RescaleScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// A uniform box must come out uniform at every scale, at the reported size,
// with nothing outside that size written and nothing outside the box read:
// the box touches the page's edges and the guards hold another level.
TEST_P(RescaleScaleTest, UniformBoxGivesUniformOutputOfReportedSize) {
  const ScaleCase& c = GetParam();
  constexpr std::uint8_t kGrey = 77;
  struct Placement {
    std::int32_t left, top;
  };
  // At row and column 0 of an exactly fitting page, then ending on the
  // last row and column of a larger one.
  for (const Placement& at : {Placement{0, 0}, Placement{3, 2}}) {
    GuardedPage page(
        at.left + c.width, at.top + c.height, [](std::int32_t, std::int32_t) { return kGrey; },
        200);
    // At 100 by 100 the target is larger than each expected size in the table, the largest being
    // 99 by 99, so there is an untouched margin to check in every case.
    OwnedImage target(100, 100, kUntouched);
    std::int32_t w = -1;
    std::int32_t h = -1;
    RescaleBox(BoxOn(page, at.left, at.top, c.width, c.height), target.get(), &w, &h);
    ASSERT_EQ(w, c.scaledWidth) << c.width << "x" << c.height;
    ASSERT_EQ(h, c.scaledHeight) << c.width << "x" << c.height;
    for (std::int32_t y = 0; y < 100; ++y) {
      for (std::int32_t x = 0; x < 100; ++x) {
        // Both coordinates must be inside the reported size; a pixel right of it or below it has
        // to keep the fill.
        const std::uint8_t want = (x < w && y < h) ? kGrey : kUntouched;
        ASSERT_EQ(target.at(x, y), want) << "pixel (" << x << ", " << y << ") of " << c.width << "x"
                                         << c.height << " at " << at.left << "," << at.top;
      }
    }
    EXPECT_TRUE(page.Intact());
  }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, RescaleScaleTest, ::testing::ValuesIn(kScaleCases));

// ---- Enlargement --------------------------------------------------------------

// A 2 by 2 page a b / c d enlarged by `factor`; one output pixel checked.
struct BlendCase {
  const char* name;
  std::uint8_t a, b, c, d;
  std::int32_t factor;
  // The output position fixes the blend weights: column % factor and row % factor, each divided by
  // the factor. With factor 4, column 2 and row 1 the weights are 0.5 across and 0.25 down. The
  // left side falls from 100 to 75, the right from 200 to 150, and halfway between them is 112.5,
  // stored as 112.
  std::int32_t column, row;  // output pixel
  std::uint8_t expected;
};

TEST(UpscaleBoxTest, WorkedBlends) {
  const BlendCase cases[] = {
      {"factor 2 midpoint", 10, 20, 30, 40, 2, 1, 1, 25},
      {"factor 2 along the top row", 10, 20, 30, 40, 2, 1, 0, 15},
      {"factor 2 down the left column", 10, 20, 30, 40, 2, 0, 1, 20},
      {"factor 2 last corner", 10, 20, 30, 40, 2, 2, 2, 40},
      {"factor 4 truncates 112.5", 100, 200, 0, 0, 4, 2, 1, 112},
      // The single-precision row fraction lies just above 1/3: 1.99999997.
      {"factor 3 vertical fall", 3, 3, 0, 0, 3, 0, 1, 1},
      // The double column fraction lies just below 1/3, and 3 - 3 * fx is 2.
      {"factor 3 fall along a row", 3, 0, 3, 0, 3, 1, 0, 2},
      {"factor 3 both fractions", 0, 90, 90, 180, 3, 1, 1, 60},
      {"factor 3 two thirds down", 255, 255, 0, 0, 3, 0, 2, 84},
  };
  for (const BlendCase& bc : cases) {
    const std::uint8_t values[2][2] = {{bc.a, bc.b}, {bc.c, bc.d}};
    GuardedPage page(2, 2, [&](std::int32_t x, std::int32_t y) { return values[y][x]; });
    OwnedImage target(100, 100, kUntouched);
    // The fourth and fifth arguments are the last column and row, so 1, 1 describes the full 2 by
    // 2 page. The output is factor + 1 pixels on a side.
    UpscaleBox(page.rows(), 0, 0, 1, 1, target.get(), bc.factor);
    EXPECT_EQ(target.at(bc.column, bc.row), bc.expected) << bc.name;
    // Source pixels land on multiples of the factor with both weights 0, so the four corners must
    // come out exactly as a, b, c and d.
    const std::int32_t last = bc.factor;  // (2 - 1) * f
    EXPECT_EQ(target.at(0, 0), bc.a) << bc.name;
    EXPECT_EQ(target.at(last, 0), bc.b) << bc.name;
    EXPECT_EQ(target.at(0, last), bc.c) << bc.name;
    EXPECT_EQ(target.at(last, last), bc.d) << bc.name;
    // Output ends at the last source pixel and is not padded to 2 * factor, so the very next
    // column and row must still hold the fill.
    EXPECT_EQ(target.at(last + 1, 0), kUntouched) << bc.name;
    EXPECT_EQ(target.at(0, last + 1), kUntouched) << bc.name;
  }
}

// Each output pixel straight from the formula, reading all four neighbours
// only where their weights are not 0.
std::uint8_t ReferenceBlend(const GuardedPage& page, std::int32_t left, std::int32_t top,
                            std::int32_t f, std::int32_t j, std::int32_t i) {
  // Integer division finds the source pixel up and to the left of the output pixel, and the
  // remainder gives the weight of the next one. At factor 3, column 7 lies between source columns
  // 2 and 3 with weight 1/3.
  const std::int32_t sy = top + i / f;
  const std::int32_t sx = left + j / f;
  // The precisions differ on purpose of matching the result bit for bit: the row fraction is
  // rounded to float, the column fraction stays double. With 3 above 0 at one third down, the
  // float fraction gives 1.99999997 and stores 1, where a double one would give 2.
  const float fy = static_cast<float>(static_cast<double>(i % f) / f);
  const double fx = static_cast<double>(j % f) / f;
  const double a = page.at(sx, sy);
  // On the last output column the remainder is 0, so the pixel to the right is not read. Boxes
  // that end on the page's last column depend on this, as does the row below for the last output
  // row.
  const double b = fx != 0 ? page.at(sx + 1, sy) : 0.0;
  const double c = fy != 0 ? page.at(sx, sy + 1) : 0.0;
  const double d = (fx != 0 && fy != 0) ? page.at(sx + 1, sy + 1) : 0.0;
  // Blending goes down the two columns first and then across between the results. Keep this order
  // and the form (c - a) * fy + a, since another arrangement can round to the other side of a
  // whole number and change the truncated byte.
  const double l = fy != 0 ? (c - a) * static_cast<double>(fy) + a : a;
  const double r = fy != 0 ? (d - b) * static_cast<double>(fy) + b : b;
  double v = fx != 0 ? l + fx * (r - l) : l;
  v = std::min(255.0, std::max(0.0, v));
  // The cast drops the fraction and does not round, so 84.999995 becomes 84.
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

TEST(UpscaleBoxTest, MatchesPerPixelFormulaOnNoise) {
  // A fixed seed gives the same noise on each run, so a reported pixel can be reproduced.
  std::mt19937 random(12345);
  std::vector<std::uint8_t> noise(40 * 40);
  for (std::uint8_t& v : noise) v = static_cast<std::uint8_t>(random());
  GuardedPage page(40, 40, [&](std::int32_t x, std::int32_t y) { return noise[y * 40 + x]; });
  struct Box {
    std::int32_t left, top, width, height, factor;
  };
  // Factor 3 at widths around the vector kernel's four-column steps too.
  const Box boxes[] = {{0, 0, 14, 14, 4},   {26, 31, 14, 9, 4}, {3, 5, 19, 17, 3},
                       {21, 23, 19, 17, 3}, {0, 0, 1, 5, 3},    {0, 0, 2, 3, 3},
                       {4, 4, 4, 4, 3},     {4, 4, 5, 6, 3},    {7, 1, 6, 9, 3},
                       {30, 2, 9, 33, 3},   {0, 0, 33, 33, 3},  {0, 11, 29, 29, 2},
                       {11, 0, 29, 1, 2},   {39, 2, 1, 29, 2},  {5, 5, 35, 35, 1}};
  idchar_test::MissingLevels missing;
  // The same expectations hold for each instruction set level, so the vector kernels must agree
  // with the scalar one to the byte. Levels that cannot run are passed over and dealt with after
  // the loop.
  for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
    if (!missing.Runs(level)) continue;
    for (const Box& bx : boxes) {
      OwnedImage target(100, 100, kUntouched);
      UpscaleBox(page.rows(), bx.left, bx.top, bx.left + bx.width - 1, bx.top + bx.height - 1,
                 target.get(), bx.factor, PrepKernelsFor(level));
      // A box one pixel wide gives one output column whatever the factor, since (1 - 1) * f + 1 is
      // 1.
      const std::int32_t w = (bx.width - 1) * bx.factor + 1;
      const std::int32_t h = (bx.height - 1) * bx.factor + 1;
      for (std::int32_t i = 0; i < 100; ++i) {
        for (std::int32_t j = 0; j < 100; ++j) {
          const std::uint8_t want = (i < h && j < w)
                                        ? ReferenceBlend(page, bx.left, bx.top, bx.factor, j, i)
                                        : kUntouched;
          ASSERT_EQ(target.at(j, i), want)
              << "output (" << j << ", " << i << ") of box at " << bx.left << "," << bx.top
              << " factor " << bx.factor << " at " << IsaName(level);
        }
      }
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
  EXPECT_TRUE(page.Intact());
}

// Factor 3 at every level on a page whose rows step by every odd amount
// (mod 256), so the boxes hold every difference between neighbours, across
// and down, and the blends' truncations meet exact thirds.
TEST(UpscaleBoxTest, FactorThreeGivesTheFormulaForEveryNeighbourDifference) {
  GuardedPage page(257, 256, [](std::int32_t x, std::int32_t y) {
    // The step along row y is 2 * y + 1, which is odd, so 256 neighbouring columns run through all
    // 256 levels. Going down one row changes column x by 2 * x + 7, again modulo 256.
    return static_cast<std::uint8_t>((x * (2 * y + 1) + 7 * y) & 0xFF);
  });
  idchar_test::MissingLevels missing;
  for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
    if (!missing.Runs(level)) continue;
    // Boxes are 12 rows by 33 columns but advance by 11 and 32, sharing their edge row and column.
    // Without that overlap the pair of neighbours across each seam would never be blended. The
    // last box to the right starts at column 224 and ends on column 256.
    for (std::int32_t top = 0; top + 12 <= 256; top += 11) {
      for (std::int32_t left = 0; left + 33 <= 257; left += 32) {
        OwnedImage target(100, 100, kUntouched);
        UpscaleBox(page.rows(), left, top, left + 32, top + 11, target.get(), 3,
                   PrepKernelsFor(level));
        // 12 rows give 11 * 3 + 1 = 34 output rows, and 33 columns give 32 * 3 + 1 = 97, which
        // leaves column 97 as the first one not written.
        for (std::int32_t i = 0; i < 34; ++i) {
          for (std::int32_t j = 0; j < 97; ++j) {
            ASSERT_EQ(target.at(j, i), ReferenceBlend(page, left, top, 3, j, i))
                << "output (" << j << ", " << i << ") of box at " << left << "," << top << " at "
                << IsaName(level);
          }
        }
        ASSERT_EQ(target.at(97, 0), kUntouched);
      }
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
  EXPECT_TRUE(page.Intact());
}

// ---- Reduction ----------------------------------------------------------------

std::uint8_t PageNoise(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint8_t>((x * 37 + y * 101 + (x * y) % 13) & 0xFF);
}

// Which blocks are averaged: those with two more box rows below and two more
// box columns to the right; every other block copies its top-left pixel.
TEST(DownscaleBoxTest, AveragesOnlyBlocksWellInsideTheBox) {
  struct Case {
    std::int32_t width, height;
    std::int32_t scaledWidth, scaledHeight;
    std::int32_t averagedColumns, averagedRows;
  };
  // 101 wide: blocks 0 to 48 averaged, 49 (column 98, one column follows)
  // and 50 (column 100, cut short) copied. 100 wide: block 49 copied.
  const Case cases[] = {{101, 6, 51, 3, 49, 2}, {100, 7, 50, 4, 49, 2}, {6, 101, 3, 51, 2, 49}};
  for (const Case& c : cases) {
    constexpr std::int32_t kLeft = 4;
    constexpr std::int32_t kTop = 3;
    // The page continues for two pixels past the box on the right and below. Reading there hits
    // ordinary noise and no guard, so a block averaged by mistake has to show up through its
    // value.
    GuardedPage page(kLeft + c.width + 2, kTop + c.height + 2, PageNoise);
    OwnedImage target(100, 100, kUntouched);
    std::int32_t w = 0;
    std::int32_t h = 0;
    RescaleBox(BoxOn(page, kLeft, kTop, c.width, c.height), target.get(), &w, &h);
    ASSERT_EQ(w, c.scaledWidth);
    ASSERT_EQ(h, c.scaledHeight);
    for (std::int32_t q = 0; q < h; ++q) {
      for (std::int32_t k = 0; k < w; ++k) {
        const std::int32_t x = kLeft + 2 * k;
        const std::int32_t y = kTop + 2 * q;
        std::int32_t want = page.at(x, y);
        if (k < c.averagedColumns && q < c.averagedRows) {
          want =
              (page.at(x, y) + page.at(x + 1, y) + page.at(x, y + 1) + page.at(x + 1, y + 1)) / 4;
        }
        ASSERT_EQ(target.at(k, q), want)
            << c.width << "x" << c.height << " block " << k << "," << q;
      }
      EXPECT_EQ(target.at(w, q), kUntouched);
    }
    EXPECT_EQ(target.at(0, h), kUntouched);
    EXPECT_TRUE(page.Intact());
  }
}

// Divisors beyond 2, spans of columns summed in pieces, blocks too wide for
// the 32-bit sums: each output against the plain block average.
TEST(DownscaleBoxTest, MatchesPlainBlockAverageOnNoise) {
  struct Case {
    std::int32_t width, height, divisor;
  };
  const Case cases[] = {{37, 29, 3}, {50, 50, 5},    {61, 40, 7},       {200, 140, 65},
                        {300, 9, 4}, {1100, 30, 22}, {2300, 1103, 1100}};
  auto noise = [](std::int32_t x, std::int32_t y) {
    std::uint32_t v =
        static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
    return static_cast<std::uint8_t>((v ^ (v >> 15)) & 0xFF);
  };
  for (const Case& c : cases) {
    constexpr std::int32_t kLeft = 1;
    constexpr std::int32_t kTop = 2;
    GuardedPage page(kLeft + c.width, kTop + c.height, noise);
    OwnedImage target(100, 100, kUntouched);
    const std::int32_t lastColumn = kLeft + c.width - 1;
    const std::int32_t lastRow = kTop + c.height - 1;
    // Calls the reduction directly because RescaleBox picks its own divisor from the box size; a
    // 37 by 29 box would not be reduced by 3 there.
    DownscaleBox(page.rows(), kLeft, kTop, lastColumn, lastRow, target.get(), c.divisor);
    // Rounds up so that a partial block at the end still gets an output pixel: 37 columns at
    // divisor 3 give 13.
    const std::int32_t w = (c.width + c.divisor - 1) / c.divisor;
    const std::int32_t h = (c.height + c.divisor - 1) / c.divisor;
    std::int32_t averaged = 0;
    for (std::int32_t q = 0; q < 100; ++q) {
      for (std::int32_t k = 0; k < 100; ++k) {
        if (q >= h || k >= w) {
          ASSERT_EQ(target.at(k, q), kUntouched);
          continue;
        }
        const std::int32_t x = kLeft + k * c.divisor;
        const std::int32_t y = kTop + q * c.divisor;
        std::int64_t want = page.at(x, y);
        // The comparison is strict and made against the last row and column, so even a complete
        // block may be copied. With 9 rows and divisor 4, the block at offset 4 covers offsets 4
        // to 7, but 4 + 4 < 8 is false, so only the first block row is averaged.
        if (y + c.divisor < lastRow && x + c.divisor < lastColumn) {
          std::int64_t sum = 0;
          for (std::int32_t yy = y; yy < y + c.divisor; ++yy)
            for (std::int32_t xx = x; xx < x + c.divisor; ++xx) sum += page.at(xx, yy);
          want = sum / (static_cast<std::int64_t>(c.divisor) * c.divisor);
          ++averaged;
        }
        ASSERT_EQ(target.at(k, q), want)
            << c.width << "x" << c.height << " / " << c.divisor << " block " << k << "," << q;
      }
    }
    // Without this, a case whose blocks were all copied would pass and say nothing about
    // averaging.
    EXPECT_GT(averaged, 0) << c.width << "x" << c.height << " / " << c.divisor;
  }
}

TEST(DownscaleBoxTest, AverageTruncates) {
  const std::uint8_t values[4][4] = {{10, 11, 1, 2}, {12, 13, 3, 4}, {5, 6, 7, 8}, {9, 1, 2, 3}};
  GuardedPage page(4, 4, [&](std::int32_t x, std::int32_t y) { return values[y][x]; });
  OwnedImage target(100, 100, kUntouched);
  DownscaleBox(page.rows(), 0, 0, 3, 3, target.get(), 2);
  EXPECT_EQ(target.at(0, 0), 11);  // 46 / 4
  // The block holds 1, 2, 3 and 4, whose average would be stored as 2, so the 1 shows a copy.
  EXPECT_EQ(target.at(1, 0), 1);   // last block column: copied
  EXPECT_EQ(target.at(0, 1), 5);   // last block row: copied
  EXPECT_EQ(target.at(1, 1), 7);
  EXPECT_EQ(target.at(2, 0), kUntouched);
  EXPECT_EQ(target.at(0, 2), kUntouched);
}

TEST(DownscaleBoxTest, LargerDivisorAveragesWholeBlocks) {
  // 203 by 203 gives divisor 4 and 51 by 51 blocks; the level of each block
  // is its own, so an average mixing blocks would show.
  auto blockLevel = [](std::int32_t x, std::int32_t y) {
    // Blocks next to each other differ by 5 across and 3 down. The level is constant within a
    // block, so averaged and copied blocks give the same value and one expectation covers both,
    // including the last blocks, which are only 3 pixels wide or high.
    return static_cast<std::uint8_t>(((x / 4) * 5 + (y / 4) * 3) & 0xFF);
  };
  GuardedPage page(203, 203, blockLevel);
  OwnedImage target(100, 100, kUntouched);
  std::int32_t w = 0;
  std::int32_t h = 0;
  RescaleBox(BoxOn(page, 0, 0, 203, 203), target.get(), &w, &h);
  ASSERT_EQ(w, 51);
  ASSERT_EQ(h, 51);
  for (std::int32_t q = 0; q < h; ++q)
    for (std::int32_t k = 0; k < w; ++k) ASSERT_EQ(target.at(k, q), blockLevel(4 * k, 4 * q));
}

// ---- Inversion ----------------------------------------------------------------

TEST(InvertRegionTest, ComplementsOnlyTheRegion) {
  OwnedImage image(10, 10, kUntouched);
  for (std::int32_t y = 0; y < 10; ++y)
    for (std::int32_t x = 0; x < 10; ++x)
      image.get().rows[y][x] = static_cast<std::uint8_t>(x * 25 + y);
  InvertRegion(image.get(), 7, 3);
  for (std::int32_t y = 0; y < 10; ++y) {
    for (std::int32_t x = 0; x < 10; ++x) {
      const std::uint8_t original = static_cast<std::uint8_t>(x * 25 + y);
      // The region is 7 columns by 3 rows from the top left corner. Pixel (6, 2) goes from 152 to
      // 103, while (7, 2) stays 177. As 255 is odd, no level is its own complement, so a skipped
      // pixel cannot pass.
      const std::uint8_t want =
          (x < 7 && y < 3) ? static_cast<std::uint8_t>(255 - original) : original;
      ASSERT_EQ(image.at(x, y), want) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace idchar
