// Neighbourhood smoothing through the zero-bordered padded image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "common/row_image.h"
#include "prep/prep.h"
#include "support/isa_levels.h"

namespace idchar {
namespace {

class OwnedImage {
 public:
  OwnedImage(std::int32_t width, std::int32_t height, std::uint8_t fill) {
    EXPECT_TRUE(AllocateRowImage(image_, width, height));
    std::memset(image_.rows[0], fill, static_cast<std::size_t>(width) * height);
  }
  ~OwnedImage() { ReleaseRowImage(image_); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  RowImage& get() { return image_; }
  std::uint8_t at(std::int32_t x, std::int32_t y) const { return image_.rows[y][x]; }
  void set(std::int32_t x, std::int32_t y, std::uint8_t v) { image_.rows[y][x] = v; }
  std::vector<std::uint8_t> Snapshot() const {
    return std::vector<std::uint8_t>(
        image_.rows[0], image_.rows[0] + static_cast<std::size_t>(image_.width) * image_.height);
  }

 private:
  RowImage image_;
};

// The engine's images: 64 by 64 character, 66 by 66 padded with a zero border.
struct EngineImages {
  explicit EngineImages(std::uint8_t level) : image(64, 64, level), padded(66, 66, 0) {}
  void Smooth(std::int32_t type) {
    SmoothIntoPadded(image.get(), padded.get(), 0, 0, 64, 64, type);
  }
  OwnedImage image;
  OwnedImage padded;
};

// One 3 by 3 neighbourhood (rows NW N NE / W C E / SW S SE) as a 3 by 3 image;
// the result is read at its centre, which every type filters.
struct NeighbourhoodCase {
  const char* name;
  std::uint8_t cells[3][3];
  std::uint8_t binomial, mean, directionalMax;
};

TEST(SmoothIntoPaddedTest, NeighbourhoodExamples) {
  const NeighbourhoodCase cases[] = {
      {"rising diagonal", {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}, 95, 85, 255},
      {"falling diagonal", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, 95, 85, 255},
      {"horizontal", {{0, 0, 0}, {255, 255, 255}, {0, 0, 0}}, 127, 85, 255},
      {"vertical", {{0, 255, 0}, {0, 255, 0}, {0, 255, 0}}, 127, 85, 255},
      {"centre only", {{0, 0, 0}, {0, 255, 0}, {0, 0, 0}}, 63, 28, 127},
      {"north only", {{0, 255, 0}, {0, 0, 0}, {0, 0, 0}}, 31, 28, 63},
      {"corner only", {{0, 0, 0}, {0, 0, 0}, {0, 0, 200}}, 12, 22, 50},
      {"flat", {{90, 90, 90}, {90, 90, 90}, {90, 90, 90}}, 90, 90, 90},
  };
  for (const NeighbourhoodCase& c : cases) {
    const std::int32_t types[3] = {kSmoothBinomial, kSmoothMean, kSmoothDirectionalMax};
    const std::uint8_t expected[3] = {c.binomial, c.mean, c.directionalMax};
    for (std::int32_t t = 0; t < 3; ++t) {
      OwnedImage image(3, 3, 0);
      OwnedImage padded(5, 5, 0);
      for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 3; ++x) image.set(x, y, c.cells[y][x]);
      SmoothIntoPadded(image.get(), padded.get(), 0, 0, 3, 3, types[t]);
      EXPECT_EQ(image.at(1, 1), expected[t]) << c.name << ", type " << types[t];
      EXPECT_EQ(padded.at(2, 2), c.cells[1][1]) << "copy, " << c.name;
    }
  }
}

// A uniform 255 character: inner pixels stay, the zero border pulls down the
// edges by the weight it carries.
TEST(SmoothIntoPaddedTest, UniformImageEdgesAndCorners) {
  struct Case {
    std::int32_t type;
    std::uint8_t corner, firstRow, firstColumn, lastRow, lastColumn, lastCorner;
  };
  const Case cases[] = {
      // The direction along an edge still sums to 4 * 255; the corner has
      // three of its four: 765 / 4.
      {kSmoothDirectionalMax, 191, 255, 255, 255, 255, 255},
      // 12 * 255 / 16 on edges, 9 * 255 / 16 in corners, all four sides.
      {kSmoothBinomial, 143, 191, 191, 191, 191, 143},
      // 6 * 255 / 9 and 4 * 255 / 9; the last row and column are not filtered.
      {kSmoothMean, 113, 170, 170, 255, 255, 255},
  };
  for (const Case& c : cases) {
    EngineImages images(255);
    images.Smooth(c.type);
    const OwnedImage& out = images.image;
    EXPECT_EQ(out.at(0, 0), c.corner) << c.type;
    EXPECT_EQ(out.at(63, 63), c.lastCorner) << c.type;
    for (std::int32_t i = 1; i < 63; ++i) {
      ASSERT_EQ(out.at(i, 0), c.firstRow) << "type " << c.type << " row 0 column " << i;
      ASSERT_EQ(out.at(0, i), c.firstColumn) << "type " << c.type << " column 0 row " << i;
      ASSERT_EQ(out.at(i, 63), c.lastRow) << "type " << c.type << " row 63 column " << i;
      ASSERT_EQ(out.at(63, i), c.lastColumn) << "type " << c.type << " column 63 row " << i;
      for (std::int32_t j = 1; j < 63; ++j) ASSERT_EQ(out.at(i, j), 255) << c.type;
    }
    EXPECT_EQ(out.at(63, 0), c.type == kSmoothBinomial ? 143 : 255) << c.type;
    EXPECT_EQ(out.at(0, 63), c.type == kSmoothBinomial ? 143 : 255) << c.type;
    // The border is only read.
    for (std::int32_t i = 0; i < 66; ++i) {
      ASSERT_EQ(images.padded.at(i, 0), 0);
      ASSERT_EQ(images.padded.at(i, 65), 0);
      ASSERT_EQ(images.padded.at(0, i), 0);
      ASSERT_EQ(images.padded.at(65, i), 0);
    }
  }
}

TEST(SmoothIntoPaddedTest, DirectionalMaxKeepsLastRowAndColumn) {
  std::mt19937 random(3);
  EngineImages images(0);
  for (std::int32_t y = 0; y < 64; ++y)
    for (std::int32_t x = 0; x < 64; ++x)
      images.image.set(x, y, static_cast<std::uint8_t>(random()));
  const std::vector<std::uint8_t> before = images.image.Snapshot();
  images.Smooth(kSmoothDirectionalMax);
  std::int32_t changed = 0;
  for (std::int32_t y = 0; y < 64; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      const std::uint8_t was = before[y * 64 + x];
      if (x == 63 || y == 63) {
        ASSERT_EQ(images.image.at(x, y), was) << x << "," << y;
      } else {
        changed += images.image.at(x, y) != was;
      }
      // The copy is the character as it was, one row and column in.
      ASSERT_EQ(images.padded.at(x + 1, y + 1), was);
    }
  }
  EXPECT_GT(changed, 63 * 63 / 2);  // noise: most filtered pixels move
}

TEST(SmoothIntoPaddedTest, OtherTypesOnlyCopy) {
  for (const std::int32_t type : {0, 4, -1}) {
    EngineImages images(0);
    for (std::int32_t y = 0; y < 64; ++y)
      for (std::int32_t x = 0; x < 64; ++x)
        images.image.set(x, y, static_cast<std::uint8_t>(x * 4 + y));
    const std::vector<std::uint8_t> before = images.image.Snapshot();
    images.Smooth(type);
    EXPECT_EQ(images.image.Snapshot(), before) << type;
    EXPECT_EQ(images.padded.at(64, 64), before[63 * 64 + 63]) << type;
  }
}

TEST(SmoothIntoPaddedTest, NegativeOriginOrEmptyRegionTouchesNothing) {
  struct Region {
    std::int32_t x0, y0, x1, y1;
  };
  const Region regions[] = {{-1, 0, 10, 10}, {0, -1, 10, 10}, {5, 0, 5, 10},
                            {0, 5, 10, 5},   {6, 0, 2, 10},   {0, 0, 100, 10}};
  for (const Region& r : regions) {
    for (const std::int32_t type : {1, 2, 3}) {
      OwnedImage image(64, 64, 200);
      OwnedImage padded(66, 66, 0x77);  // a sentinel border shows any write
      const std::vector<std::uint8_t> imageBefore = image.Snapshot();
      const std::vector<std::uint8_t> paddedBefore = padded.Snapshot();
      SmoothIntoPadded(image.get(), padded.get(), r.x0, r.y0, r.x1, r.y1, type);
      EXPECT_EQ(image.Snapshot(), imageBefore) << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1;
      EXPECT_EQ(padded.Snapshot(), paddedBefore)
          << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1;
    }
  }
}

TEST(SmoothIntoPaddedTest, SingleRowOrColumnUnderMeanAndMaxFiltersNothing) {
  struct Region {
    std::int32_t width, height;
  };
  for (const Region r : {Region{10, 1}, Region{1, 10}}) {
    for (const std::int32_t type : {kSmoothMean, kSmoothDirectionalMax}) {
      OwnedImage image(64, 64, 255);
      OwnedImage padded(66, 66, 0);
      const std::vector<std::uint8_t> before = image.Snapshot();
      SmoothIntoPadded(image.get(), padded.get(), 0, 0, r.width, r.height, type);
      EXPECT_EQ(image.Snapshot(), before) << r.width << "x" << r.height << " type " << type;
    }
    // The binomial filter does filter it: the border lies on both sides.
    OwnedImage image(64, 64, 255);
    OwnedImage padded(66, 66, 0);
    SmoothIntoPadded(image.get(), padded.get(), 0, 0, r.width, r.height, kSmoothBinomial);
    EXPECT_EQ(image.at(r.width / 2, r.height / 2), 127);  // (4 + 2 + 2) * 255 / 16
    EXPECT_EQ(image.at(r.width, r.height), 255);          // beyond the region
  }
}

// An offset, non-square region: results land at the offset, neighbours
// outside the region read the zero border rather than the image, and
// nothing outside the region is written.
TEST(SmoothIntoPaddedTest, OffsetRegionReadsTheBorderNotTheImage) {
  constexpr std::int32_t kX0 = 2, kY0 = 3, kX1 = 9, kY1 = 7;  // 7 wide, 4 high
  for (const std::int32_t type : {1, 2, 3}) {
    OwnedImage image(12, 10, 0);
    for (std::int32_t y = 0; y < 10; ++y)
      for (std::int32_t x = 0; x < 12; ++x) {
        const bool inside = x >= kX0 && x < kX1 && y >= kY0 && y < kY1;
        image.set(x, y, inside ? 255 : static_cast<std::uint8_t>(7 * x + y));
      }
    const std::vector<std::uint8_t> before = image.Snapshot();
    OwnedImage padded(9, 6, 0);  // exactly height + 2 by width + 2
    SmoothIntoPadded(image.get(), padded.get(), kX0, kY0, kX1, kY1, type);
    const std::uint8_t corner = type == 1 ? 143 : type == 2 ? 113 : 191;
    const std::uint8_t edge = type == 1 ? 191 : type == 2 ? 170 : 255;
    EXPECT_EQ(image.at(kX0, kY0), corner) << type;
    EXPECT_EQ(image.at(kX0 + 3, kY0), edge) << type;
    EXPECT_EQ(image.at(kX0, kY0 + 2), edge) << type;
    EXPECT_EQ(image.at(kX0 + 3, kY0 + 2), 255) << type;
    for (std::int32_t y = 0; y < 10; ++y)
      for (std::int32_t x = 0; x < 12; ++x) {
        const bool inside = x >= kX0 && x < kX1 && y >= kY0 && y < kY1;
        if (!inside) {
          ASSERT_EQ(image.at(x, y), before[y * 12 + x]) << type << ": " << x << "," << y;
        }
      }
  }
}

TEST(SmoothIntoPaddedTest, TooSmallPaddedImageIsRefused) {
  OwnedImage image(64, 64, 255);
  OwnedImage padded(65, 66, 0);
  const std::vector<std::uint8_t> before = image.Snapshot();
  SmoothIntoPadded(image.get(), padded.get(), 0, 0, 64, 64, kSmoothBinomial);
  EXPECT_EQ(image.Snapshot(), before);
  EXPECT_EQ(padded.at(1, 1), 0);
}

// The directional maximum at every instruction-set level against its
// definition, on random images of the engine's size and of sizes around the
// vector widths, placed at an offset.
TEST(SmoothIntoPaddedTest, DirectionalMaxAtEveryLevelMatchesTheDefinition) {
  std::mt19937 rng(31);
  struct Size {
    std::int32_t width, height;
  };
  const Size sizes[] = {{64, 64}, {1, 5},  {2, 3},  {8, 8},  {9, 9}, {17, 4},
                        {25, 30}, {33, 6}, {34, 5}, {40, 2}, {97, 7}};
  idchar_test::MissingLevels missing;
  for (const Size& size : sizes) {
    const std::int32_t x0 = 3, y0 = 2;
    OwnedImage original(size.width + x0 + 1, size.height + y0 + 1, 0);
    for (std::int32_t y = 0; y < size.height + y0 + 1; ++y)
      for (std::int32_t x = 0; x < size.width + x0 + 1; ++x)
        original.set(x, y, static_cast<std::uint8_t>(rng()));
    // Strokes at full level too: the largest sums.
    for (std::int32_t x = x0; x < x0 + size.width; ++x) original.set(x, y0 + size.height / 2, 255);
    auto pixel = [&](std::int32_t c, std::int32_t r) -> int {  // region pixel or the zero border
      if (c < 0 || r < 0 || c >= size.width || r >= size.height) return 0;
      return original.at(x0 + c, y0 + r);
    };
    std::vector<std::uint8_t> expected = original.Snapshot();
    const std::int32_t stride = size.width + x0 + 1;
    for (std::int32_t r = 0; r + 1 < size.height; ++r) {
      for (std::int32_t c = 0; c + 1 < size.width; ++c) {
        const int centre = 2 * pixel(c, r);
        const int sums[4] = {pixel(c - 1, r) + centre + pixel(c + 1, r),
                             pixel(c, r - 1) + centre + pixel(c, r + 1),
                             pixel(c - 1, r - 1) + centre + pixel(c + 1, r + 1),
                             pixel(c + 1, r - 1) + centre + pixel(c - 1, r + 1)};
        expected[(y0 + r) * stride + x0 + c] = static_cast<std::uint8_t>(
            std::max(std::max(sums[0], sums[1]), std::max(sums[2], sums[3])) >> 2);
      }
    }
    for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
      if (!missing.Runs(level)) continue;
      OwnedImage image(size.width + x0 + 1, size.height + y0 + 1, 0);
      std::memcpy(image.get().rows[0], original.get().rows[0], expected.size());
      OwnedImage padded(size.width + 2, size.height + 2, 0);
      SmoothIntoPadded(image.get(), padded.get(), x0, y0, x0 + size.width, y0 + size.height,
                       kSmoothDirectionalMax, PrepKernelsFor(level));
      EXPECT_EQ(image.Snapshot(), expected)
          << size.width << " x " << size.height << " at " << IsaName(level);
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

// An image written straight into the padded interior gives the bytes the
// copy through SmoothIntoPadded gives, for every type (their kept last row
// and column included) and at every level; nothing of `image` outside the
// region changes.
TEST(SmoothFromPaddedTest, MatchesTheCopyThroughThePaddedImage) {
  std::mt19937 rng(47);
  struct Size {
    std::int32_t width, height;
  };
  const Size sizes[] = {{64, 64}, {1, 1}, {1, 6}, {6, 1}, {2, 2}, {17, 5}, {33, 34}, {40, 3}};
  const std::int32_t types[] = {kSmoothBinomial, kSmoothMean, kSmoothDirectionalMax, 0};
  idchar_test::MissingLevels missing;
  for (const Size& size : sizes) {
    // One spare row and column around the region of `image`.
    OwnedImage source(size.width, size.height, 0);
    for (std::int32_t y = 0; y < size.height; ++y)
      for (std::int32_t x = 0; x < size.width; ++x)
        source.set(x, y, static_cast<std::uint8_t>(y == size.height / 2 ? 255 : rng()));
    for (std::int32_t type : types) {
      for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
        if (!missing.Runs(level)) continue;
        const PrepKernels& kernels = PrepKernelsFor(level);
        OwnedImage copied(size.width + 1, size.height + 1, 9);
        for (std::int32_t y = 0; y < size.height; ++y)
          std::memcpy(copied.get().rows[y], source.get().rows[y], size.width);
        OwnedImage copiedPadded(size.width + 2, size.height + 2, 0);
        SmoothIntoPadded(copied.get(), copiedPadded.get(), 0, 0, size.width, size.height, type,
                         kernels);
        OwnedImage direct(size.width + 1, size.height + 1, 9);
        OwnedImage padded(size.width + 2, size.height + 2, 0);
        for (std::int32_t y = 0; y < size.height; ++y)
          std::memcpy(padded.get().rows[y + 1] + 1, source.get().rows[y], size.width);
        SmoothFromPadded(direct.get(), padded.get(), size.width, size.height, type, kernels);
        EXPECT_EQ(direct.Snapshot(), copied.Snapshot())
            << size.width << " x " << size.height << ", type " << type << " at " << IsaName(level);
      }
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

}  // namespace
}  // namespace idchar
