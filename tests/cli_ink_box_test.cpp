// The box the idchar command gives the engine when none is given: Otsu's
// threshold and the bounding box of what lies at or below it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if __has_include("ink_box.h")
#include "ink_box.h"

namespace idchar {
namespace cli {
namespace {

TEST(CliInkBox, OtsuThresholdSeparatesTheTwoPopulations) {
  struct Case {
    std::vector<std::pair<int, std::uint64_t>> bins;  // level, count
    std::int32_t threshold;
  };
  const Case cases[] = {
      {{}, -1},                             // empty image
      {{{128, 50}}, -1},                    // one level: nothing to separate
      {{{0, 10}, {255, 90}}, 0},            // two levels: the lowest t between them
      {{{40, 5}, {41, 5}, {200, 90}}, 41},  // the dark pair stays together
      {{{10, 30}, {100, 40}, {250, 30}}, 100},
      {{{0, 1}, {254, 1}, {255, 1000}}, 0},  // a lone dark pixel is still ink
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bins));
    std::uint64_t histogram[256] = {};
    for (const auto& bin : c.bins) histogram[bin.first] = bin.second;
    EXPECT_EQ(OtsuThreshold(histogram), c.threshold);
  }
}

GreyImage Blank(std::int32_t width, std::int32_t height, std::uint8_t level) {
  GreyImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<std::size_t>(width) * height, level);
  return image;
}

void Paint(GreyImage& image, std::int32_t x, std::int32_t y, std::uint8_t level) {
  image.pixels[static_cast<std::size_t>(y) * image.width + x] = level;
}

TEST(CliInkBox, BoxAroundTheInkWithExclusiveEnds) {
  GreyImage image = Blank(30, 20, 230);
  Paint(image, 5, 3, 20);    // top-left stroke end
  Paint(image, 17, 12, 40);  // bottom-right one
  Paint(image, 9, 7, 25);
  Box box;
  ASSERT_TRUE(FindInkBox(image, &box));
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.top, 3);
  EXPECT_EQ(box.right, 18);
  EXPECT_EQ(box.bottom, 13);
}

TEST(CliInkBox, InkOnTheImageEdgesAndAGreyGround) {
  // A mid-grey ground with a lighter flaw: only the dark ink counts.
  GreyImage image = Blank(12, 9, 150);
  Paint(image, 4, 4, 250);
  Paint(image, 0, 8, 10);
  Paint(image, 11, 0, 10);
  Box box;
  ASSERT_TRUE(FindInkBox(image, &box));
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 12);
  EXPECT_EQ(box.bottom, 9);
}

TEST(CliInkBox, FlatImageHasNoInk) {
  GreyImage image = Blank(8, 8, 255);
  Box box{1, 2, 3, 4};
  EXPECT_FALSE(FindInkBox(image, &box));
  EXPECT_EQ(box.left, 1);  // untouched
  EXPECT_EQ(box.bottom, 4);
}

}  // namespace
}  // namespace cli
}  // namespace idchar

#else
TEST(CliInkBox, NeedsTheIdcharCommand) { GTEST_SKIP() << "the idchar command is not built"; }
#endif
