// Contrast check and stretch: cut levels, the single-precision scale, and
// refusals that leave the image as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "common/cpu.h"
#include "common/row_image.h"
#include "prep/prep.h"
#include "prep/prep_kernels.h"
#include "support/isa_levels.h"

namespace idchar {
namespace {

// Checks how gray levels of an image region are spread over 0 to 255 and when that is refused. The
// path under test runs from a histogram of the region, through a 256-entry table with a low and a
// high cut, to the pixels rewritten in place. Small histograms with known cuts pin the table;
// RegionImage then compares a whole image with that table, or with its own saved copy after a
// refusal. The later tests hold the row kernels of each instruction set, and the combined
// inversion and stretch, to the same bytes.
constexpr std::uint8_t kOutside = 0xEE;  // beyond the region: never counted

// A 100 by 100 image (the working image's size) whose region of `width`
// columns and `height` rows is filled, row by row, with the given levels and
// counts; everything else holds kOutside.
class RegionImage {
 public:
  // The counts in levels must add up to width * height. They are laid out as one run, so with
  // width 5 the pixel numbered 7 falls in row 1, column 2.
  RegionImage(std::int32_t width, std::int32_t height,
              const std::vector<std::pair<std::uint8_t, std::int32_t>>& levels)
      : width_(width), height_(height) {
    EXPECT_TRUE(AllocateRowImage(image_, 100, 100));
    // One memset from rows[0] covers the image because its 100 rows lie end to end in a single
    // block. The snapshot in before_ and the memcmp in Unchanged() rely on the same layout.
    std::memset(image_.rows[0], kOutside, 100 * 100);
    std::int32_t i = 0;
    for (const auto& level : levels) {
      for (std::int32_t n = 0; n < level.second; ++n, ++i) {
        image_.rows[i / width][i % width] = level.first;
      }
    }
    // A list that is too short would leave kOutside pixels inside the region, and they would count
    // in the histogram.
    EXPECT_EQ(i, width * height);
    // The snapshot is taken last, after the region is filled. It is the original that both
    // MappedBy() and Unchanged() compare with.
    std::memcpy(before_, image_.rows[0], sizeof(before_));
  }
  ~RegionImage() { ReleaseRowImage(image_); }
  // The object owns the rows of image_ and releases them in its destructor, so a copy would
  // release the same rows twice.
  RegionImage(const RegionImage&) = delete;
  RegionImage& operator=(const RegionImage&) = delete;

  RowImage& get() { return image_; }
  // StretchContrast takes the height before the width, the reverse of this class's constructor.
  bool Stretch() { return StretchContrast(image_, height_, width_); }
  bool Unchanged() const { return std::memcmp(before_, image_.rows[0], sizeof(before_)) == 0; }
  // Every pixel of the region now holds map(original), the rest is as before.
  ::testing::AssertionResult MappedBy(const std::int32_t* map) const {
    for (std::int32_t y = 0; y < 100; ++y) {
      for (std::int32_t x = 0; x < 100; ++x) {
        const std::uint8_t was = before_[y * 100 + x];
        // The region starts at the image's top left corner, so two upper bounds are enough to tell
        // inside from outside.
        const bool inside = x < width_ && y < height_;
        const std::int32_t want = inside ? map[was] : was;
        if (image_.rows[y][x] != want) {
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") from " << int{was} << " is "
                 << int{image_.rows[y][x]} << ", expected " << want;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  RowImage image_;
  std::int32_t width_;
  std::int32_t height_;
  std::uint8_t before_[100 * 100];
};

// Builds the histogram straight from level counts, without an image, and applies the 5 percent
// tail share. Callers must check ok before they trust the entries.
std::vector<std::int32_t> TableFor(
    std::initializer_list<std::pair<std::uint8_t, std::int32_t>> levels, bool* ok) {
  std::int32_t histogram[256] = {};
  std::int32_t pixels = 0;
  for (const auto& level : levels) {
    // Adding rather than assigning lets a level appear more than once in the list.
    histogram[level.first] += level.second;
    pixels += level.second;
  }
  // No gray level is -1, so an entry that was never written cannot pass for a result.
  std::vector<std::int32_t> table(256, -1);
  *ok = FindStretchTable(histogram, table.data(), pixels, 0.05f);
  return table;
}

TEST(StretchContrastTest, WorkedExample) {
  // 4 rows by 5 columns: T = 1, L = 20, H = 250, scale = float(255 / 230).
  RegionImage image(5, 4, {{10, 1}, {20, 2}, {30, 10}, {200, 5}, {250, 2}});
  // Left uninitialised on purpose of the check: the counts come out right only if GrayHistogram
  // clears all 256 entries itself.
  std::int32_t histogram[256];
  GrayHistogram(image.get(), 0, 0, 5, 4, histogram);
  EXPECT_EQ(histogram[30], 10);
  EXPECT_EQ(histogram[kOutside], 0);
  std::int32_t table[256];
  ASSERT_TRUE(FindStretchTable(histogram, table, 20, 0.05f));
  // Entries between the cuts are (k - L) * scale, truncated: level 200 gives 180 * 1.1087 =
  // 199.57, so 199, and level 249 gives 253.89, so 253. Levels at or below 20 are held at 0, those
  // from 250 up at 255.
  const std::pair<std::int32_t, std::int32_t> mapped[] = {
      {0, 0}, {10, 0}, {20, 0}, {21, 1}, {30, 11}, {200, 199}, {249, 253}, {250, 255}, {255, 255}};
  for (const auto& m : mapped) EXPECT_EQ(table[m.first], m.second) << "level " << m.first;
  for (std::int32_t k = 1; k < 256; ++k) ASSERT_GE(table[k], table[k - 1]) << k;

  // Stretch() is given no tail share, so matching this table also fixes its built-in share to the
  // cuts that 0.05 gives here.
  ASSERT_TRUE(image.Stretch());
  EXPECT_TRUE(image.MappedBy(table));
}

TEST(FindStretchTableTest, ScaleIsRoundedToSinglePrecision) {
  // H - L = 45: the float scale lies just below 255 / 45, so 3 * scale is
  // just below 17.
  bool ok = false;
  const std::vector<std::int32_t> table = TableFor({{100, 10}, {145, 10}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(table[100], 0);
  EXPECT_EQ(table[103], 16);
  // 44 * 5.6667 = 249.33, truncated to 249. The level just below the high cut can therefore lie
  // well short of 255.
  EXPECT_EQ(table[144], 249);
  EXPECT_EQ(table[145], 255);
  EXPECT_EQ(table[99], 0);
  EXPECT_EQ(table[200], 255);
}

TEST(FindStretchTableTest, CutLevelsFromTheTails) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::int32_t>> levels;
    bool ok;
    std::int32_t low, high;  // when ok: table[low] = 0, table[high] = 255
  };
  // T is 5 percent of the pixels, truncated, and a cut is the first level, counted from its own
  // end, where the running sum exceeds T. With 95 dark and 5 bright pixels T = 5: the downward sum
  // is only 5 at level 255, so H drops to 0, meets L and the stretch is refused. A sixth bright
  // pixel keeps H at 255.
  const Case cases[] = {
      {"uniform", {{128, 100}}, false, 0, 0},
      {"uniform black", {{0, 100}}, false, 0, 0},
      {"uniform white", {{255, 100}}, false, 0, 0},
      {"95 dark, 5 bright", {{0, 95}, {255, 5}}, false, 0, 0},
      {"94 dark, 6 bright", {{0, 94}, {255, 6}}, true, 0, 255},
      {"two levels, enough of each", {{80, 50}, {255, 50}}, true, 80, 255},
      // The upward sum first exceeds 5 at level 255: L = 255.
      {"five at the low level", {{80, 5}, {255, 95}}, false, 0, 0},
      // 19 pixels: T = 0, a single pixel sets each cut.
      {"19 pixels", {{40, 1}, {100, 17}, {200, 1}}, true, 40, 200},
      // 20 pixels: T = 1, the single outliers no longer count.
      {"20 pixels", {{40, 1}, {100, 18}, {200, 1}}, false, 0, 0},
      {"20 pixels, two outliers each side", {{40, 2}, {100, 16}, {200, 2}}, true, 40, 200},
  };
  for (const Case& c : cases) {
    std::int32_t histogram[256] = {};
    std::int32_t pixels = 0;
    for (const auto& level : c.levels) {
      histogram[level.first] += level.second;
      pixels += level.second;
    }
    std::int32_t table[256];
    ASSERT_EQ(FindStretchTable(histogram, table, pixels, 0.05f), c.ok) << c.name;
    if (!c.ok) continue;
    for (std::int32_t k = 0; k <= c.low; ++k) ASSERT_EQ(table[k], 0) << c.name << " level " << k;
    for (std::int32_t k = c.high; k < 256; ++k)
      ASSERT_EQ(table[k], 255) << c.name << " level " << k;
    // Strictly between the cuts neither end value may appear, so 0 and 255 are reached only by
    // clipping at a cut.
    for (std::int32_t k = c.low + 1; k < c.high; ++k) {
      ASSERT_GT(table[k], 0) << c.name << " level " << k;
      ASSERT_LT(table[k], 255) << c.name << " level " << k;
    }
  }
}

TEST(FindStretchTableTest, FullRangeIsTheIdentity) {
  bool ok = false;
  // T = 5 leaves the cuts at 0 and 255, so the scale is exactly 1 and truncation loses nothing.
  const std::vector<std::int32_t> table = TableFor({{0, 94}, {255, 6}}, &ok);
  ASSERT_TRUE(ok);
  for (std::int32_t k = 0; k < 256; ++k) ASSERT_EQ(table[k], k);
}

TEST(FindStretchTableTest, NoPixelsGiveAnAllZeroTable) {
  const std::int32_t histogram[256] = {};
  std::int32_t table[256];
  // Every entry starts as 0x7F7F7F7F, so a zero afterwards shows that it was really written. An
  // empty histogram counts as success, unlike a uniform one.
  std::memset(table, 0x7F, sizeof(table));
  ASSERT_TRUE(FindStretchTable(histogram, table, 0, 0.05f));
  for (std::int32_t k = 0; k < 256; ++k) ASSERT_EQ(table[k], 0);
}

TEST(StretchContrastTest, RefusalLeavesTheImageUntouched) {
  const std::vector<std::pair<std::uint8_t, std::int32_t>> flat[] = {
      {{128, 12 * 7}},
      {{0, 95}, {255, 5}},
      {{80, 5}, {255, 95}},
      {{40, 1}, {100, 18}, {200, 1}},
  };
  // Each size must hold exactly the pixels of the list at the same index, for example 12 * 7 = 84
  // for the first and 25 * 4 = 100 for the third.
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{12, 7}, {10, 10}, {25, 4}, {5, 4}};
  for (std::size_t i = 0; i < 4; ++i) {
    RegionImage image(sizes[i].first, sizes[i].second, flat[i]);
    EXPECT_FALSE(image.Stretch()) << i;
    EXPECT_TRUE(image.Unchanged()) << i;
  }
}

TEST(StretchContrastTest, StretchesOnlyTheRegion) {
  // Rows of 99: the region is not one block in memory, and pixels beside it
  // (kOutside) would move the high cut if they were counted.
  std::vector<std::pair<std::uint8_t, std::int32_t>> levels;
  // The levels run from 20 to 169 and then start again. With 297 pixels T = 14, which puts the
  // cuts at 27 and 161.
  for (std::int32_t v = 0; v < 99 * 3; ++v)
    levels.push_back({static_cast<std::uint8_t>(20 + v % 150), 1});
  RegionImage image(99, 3, levels);
  std::int32_t histogram[256];
  GrayHistogram(image.get(), 0, 0, 99, 3, histogram);
  std::int32_t table[256];
  ASSERT_TRUE(FindStretchTable(histogram, table, 99 * 3, 0.05f));
  ASSERT_TRUE(image.Stretch());
  EXPECT_TRUE(image.MappedBy(table));
  // kOutside is 238, above the high cut, and would become 255. A write beside the region therefore
  // changes the pixel, and MappedBy() above would report it.
  EXPECT_EQ(table[kOutside], 255);
}

TEST(StretchContrastTest, EmptyOrOversizedRegionIsRefused) {
  RegionImage image(4, 1, {{0, 2}, {255, 2}});
  EXPECT_FALSE(StretchContrast(image.get(), 0, 4));
  EXPECT_FALSE(StretchContrast(image.get(), 1, 0));
  // The product of -2 and -3 is a plausible 6 pixels, so each side has to be checked by itself.
  EXPECT_FALSE(StretchContrast(image.get(), -2, -3));
  // The first number is the height: 101 rows are one more than the image has.
  EXPECT_FALSE(StretchContrast(image.get(), 101, 4));
  EXPECT_TRUE(image.Unchanged());
}

// A level's row stretch against the table, for every pair of cuts and
// every pixel value; the rows' lengths around the sixteen-pixel steps, since
// the last step overlaps the one before and the stretch is in place.
TEST(StretchRowTest, EveryCutPairGivesTheTableBytes) {
  const PrepKernels& kernels = PrepKernelsFor(DetectIsa());
  // A level may have no row kernel, shown by a null pointer, which must be tested before the call.
  if (kernels.stretchRows == nullptr) GTEST_SKIP() << "no row stretch at " << IsaName(DetectIsa());
  std::vector<std::uint8_t> ramp(256);
  for (std::int32_t k = 0; k < 256; ++k) ramp[k] = static_cast<std::uint8_t>(k);
  for (std::int32_t low = 0; low < 255; ++low) {
    // Starting at low + 1 keeps the cuts apart, so the scale never divides by zero.
    for (std::int32_t high = low + 1; high <= 255; ++high) {
      std::int32_t table[256];
      FillStretchTable(low, high, table);
      // And of 255 - k, the inverted pixels.
      for (std::uint8_t flip : {0x00, 0xFF}) {
        // The kernel overwrites its input, so each pair of cuts and each flip needs a fresh ramp.
        std::vector<std::uint8_t> row = ramp;
        StretchLine line = StretchLineOf(low, high);
        line.flip = flip;
        std::uint8_t* rows[1] = {row.data()};
        kernels.stretchRows(rows, 1, 256, line);
        // The pixel at index k started as k, and k ^ 0xFF equals 255 - k, so the same table serves
        // both flips.
        for (std::int32_t k = 0; k < 256; ++k)
          ASSERT_EQ(row[k], table[k ^ flip])
              << "cuts " << low << ", " << high << ", level " << k << ", flip " << int{flip};
      }
    }
  }
  const StretchLine line = StretchLineOf(20, 250);
  std::int32_t table[256];
  FillStretchTable(20, 250, table);
  // Three rows of different pixels, each one byte longer than the count.
  for (std::int32_t count : {1, 15, 16, 17, 31, 32, 33, 47, 99}) {
    // The extra byte of 7 after each row is a sentinel, checked once the kernel has run.
    std::vector<std::vector<std::uint8_t>> lines(3, std::vector<std::uint8_t>(count + 1, 7));
    std::uint8_t* rows[3];
    for (std::int32_t y = 0; y < 3; ++y) {
      for (std::int32_t x = 0; x < count; ++x)
        lines[y][x] = static_cast<std::uint8_t>(x * 37 + 11 + 91 * y);
      rows[y] = lines[y].data();
    }
    // The rows are stretched in place, so the expected bytes have to be looked up from a copy of
    // the originals. A pixel mapped twice by overlapping steps would differ from its single
    // lookup.
    const std::vector<std::vector<std::uint8_t>> before = lines;
    kernels.stretchRows(rows, 3, count, line);
    for (std::int32_t y = 0; y < 3; ++y) {
      for (std::int32_t x = 0; x < count; ++x)
        ASSERT_EQ(lines[y][x], table[before[y][x]])
            << "count " << count << ", row " << y << ", column " << x;
      EXPECT_EQ(lines[y][count], 7) << "count " << count;  // nothing past the row
    }
  }
}

// The whole stretch at every level: the same image.
TEST(StretchContrastTest, EveryLevelStretchesAlike) {
  std::vector<std::pair<std::uint8_t, std::int32_t>> levels;
  // 251 is prime and does not divide 7919, so any 251 pixels in a row take every level from 0 to
  // 250 once, in scattered order.
  for (std::int32_t v = 0; v < 99 * 61; ++v)
    levels.push_back({static_cast<std::uint8_t>((v * 7919) % 251), 1});
  RegionImage plain(99, 61, levels);
  // The scalar kernels give the reference that the wide levels must match.
  ASSERT_TRUE(StretchContrast(plain.get(), 61, 99, PrepKernelsFor(Isa::kScalar)));
  idchar_test::MissingLevels missing;
  for (Isa level : {Isa::kSse2, Isa::kAvx2}) {
    if (!missing.Runs(level)) continue;
    RegionImage wide(99, 61, levels);
    ASSERT_TRUE(StretchContrast(wide.get(), 61, 99, PrepKernelsFor(level)));
    // All 100 rows are compared at full width, so pixels beside and below the region count too.
    for (std::int32_t y = 0; y < 100; ++y)
      ASSERT_EQ(std::memcmp(wide.get().rows[y], plain.get().rows[y], 100), 0)
          << IsaName(level) << " row " << y;
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

// The inversion and the stretch in one step against the two one after the
// other, at every level: stretched images, refusals (the region then as it
// was), regions beside other pixels.
TEST(StretchContrastTest, InvertedStretchIsInversionThenStretch) {
  struct Case {
    const char* what;
    std::int32_t width, height;
    std::vector<std::pair<std::uint8_t, std::int32_t>> levels;
  };
  // The first, second and fourth cases are refused, the others stretched. In "two levels" 30 and
  // 200 invert to 225 and 55, which become the cuts, so the pixels end as 255 and 0.
  std::vector<Case> cases = {
      {"flat", 12, 7, {{128, 12 * 7}}},
      {"one tail only", 10, 10, {{0, 95}, {255, 5}}},
      {"two levels", 10, 2, {{30, 10}, {200, 10}}},
      {"ink and paper", 5, 4, {{40, 1}, {100, 18}, {200, 1}}},
  };
  std::vector<std::pair<std::uint8_t, std::int32_t>> spread;
  for (std::int32_t v = 0; v < 99 * 61; ++v)
    spread.push_back({static_cast<std::uint8_t>((v * 7919) % 251), 1});
  cases.push_back({"spread", 99, 61, spread});
  std::vector<std::pair<std::uint8_t, std::int32_t>> ramp;
  for (std::int32_t v = 0; v < 33 * 3; ++v) ramp.push_back({static_cast<std::uint8_t>(v * 2), 1});
  cases.push_back({"ramp", 33, 3, ramp});
  idchar_test::MissingLevels missing;
  for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
    if (!missing.Runs(level)) continue;
    const PrepKernels& kernels = PrepKernelsFor(level);
    for (const Case& c : cases) {
      RegionImage apart(c.width, c.height, c.levels), together(c.width, c.height, c.levels);
      // InvertRegion takes the width first, while both stretch functions take the height first.
      InvertRegion(apart.get(), c.width, c.height);
      const bool stretched = StretchContrast(apart.get(), c.height, c.width, kernels);
      ASSERT_EQ(InvertAndStretchContrast(together.get(), c.height, c.width, kernels), stretched)
          << c.what << " at " << IsaName(level);
      // On a refusal apart has already been inverted, so the two images differ. The combined step
      // has to match its own original instead.
      if (!stretched) {
        EXPECT_TRUE(together.Unchanged()) << c.what << " at " << IsaName(level);
        continue;
      }
      for (std::int32_t y = 0; y < 100; ++y)
        ASSERT_EQ(std::memcmp(together.get().rows[y], apart.get().rows[y], 100), 0)
            << c.what << " at " << IsaName(level) << ", row " << y;
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

TEST(ApplyGrayTableTest, MapsOnlyTheGivenRegion) {
  RegionImage image(10, 10, {{7, 100}});
  std::int32_t table[256];
  for (std::int32_t k = 0; k < 256; ++k) table[k] = 255 - k;
  // The corners are given as x, y pairs with the second one exclusive: columns 2 to 5 and rows 3
  // to 4 change from 7 to 255 - 7 = 248.
  ApplyGrayTable(image.get(), 2, 3, 6, 5, table);
  for (std::int32_t y = 0; y < 10; ++y) {
    for (std::int32_t x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      ASSERT_EQ(image.get().rows[y][x], inside ? 248 : 7) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace idchar
