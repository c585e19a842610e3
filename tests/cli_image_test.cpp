// Image files as the idchar command reads them: every format gives the same
// grey pixels, colour becomes luma, transparency lies on white, and missing
// or damaged files are told apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#if __has_include(<stb/stb_image_write.h>)
#define IDCHAR_HAVE_STB 1
#include "../tools/idchar/grey_image.cpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#endif

namespace idchar {
namespace cli {
namespace {

#if defined(IDCHAR_HAVE_STB)

TEST(CliImage, GreyOfPixel) {
  struct Case {
    std::vector<std::uint8_t> pixel;
    std::uint8_t grey;
  };
  const Case cases[] = {
      {{0}, 0},
      {{173}, 173},
      {{255, 0, 0}, 77},   // 0.299 * 255 = 76.2, rounded in 1/256 steps
      {{0, 255, 0}, 149},  // 0.587 * 255
      {{0, 0, 255}, 29},   // 0.114 * 255
      {{255, 255, 255}, 255},
      {{40, 40, 40}, 40},  // grey stays grey
      {{0, 255}, 0},       // opaque black
      {{0, 0}, 255},       // transparent: the white ground
      {{0, 128}, 127},     // half-covered black
      {{0, 0, 0, 0}, 255},
      {{255, 0, 0, 255}, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pixel));
    EXPECT_EQ(GreyOfPixel(c.pixel.data(), static_cast<int>(c.pixel.size())), c.grey);
  }
}

class CliImageFiles : public ::testing::Test {
 protected:
  static constexpr int kWidth = 7;
  static constexpr int kHeight = 5;

  // A pattern with every row and column different, so a flip, a transposition
  // or a wrong stride shows.
  static std::vector<std::uint8_t> Pattern() {
    std::vector<std::uint8_t> p(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        p[y * kWidth + x] = static_cast<std::uint8_t>(30 * x + 7 * y);
    return p;
  }

  GreyImage Read(const std::string& path) {
    GreyImage image;
    std::string error;
    EXPECT_EQ(ReadGreyImage(path, &image, &error), ImageReadResult::kRead) << error;
    return image;
  }

  idchar_test::TempDir dir_;
};

TEST_F(CliImageFiles, EveryFormatGivesThePattern) {
  const std::vector<std::uint8_t> grey = Pattern();
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t v : grey) rgb.insert(rgb.end(), {v, v, v});

  std::string pgm = "P5\n# comment\n7 5\n255\n";
  pgm.append(grey.begin(), grey.end());
  idchar_test::WriteFileBytes(dir_.File("a.pgm"),
                              std::vector<std::uint8_t>(pgm.begin(), pgm.end()));
  ASSERT_TRUE(
      stbi_write_png(dir_.File("grey.png").c_str(), kWidth, kHeight, 1, grey.data(), kWidth));
  ASSERT_TRUE(
      stbi_write_png(dir_.File("rgb.png").c_str(), kWidth, kHeight, 3, rgb.data(), 3 * kWidth));
  ASSERT_TRUE(stbi_write_bmp(dir_.File("rgb.bmp").c_str(), kWidth, kHeight, 3, rgb.data()));
  for (const char* name : {"a.pgm", "grey.png", "rgb.png", "rgb.bmp"}) {
    SCOPED_TRACE(name);
    const GreyImage image = Read(dir_.File(name));
    EXPECT_EQ(image.width, kWidth);
    EXPECT_EQ(image.height, kHeight);
    EXPECT_EQ(image.pixels, grey);
  }
}

TEST_F(CliImageFiles, JpegIsCloseToThePattern) {
  // A flat field with one dark block: lossy, so compared within a tolerance.
  std::vector<std::uint8_t> grey(64 * 64, 220);
  for (int y = 16; y < 48; ++y)
    for (int x = 16; x < 48; ++x) grey[y * 64 + x] = 20;
  ASSERT_TRUE(stbi_write_jpg(dir_.File("a.jpg").c_str(), 64, 64, 1, grey.data(), 100));
  const GreyImage image = Read(dir_.File("a.jpg"));
  ASSERT_EQ(image.pixels.size(), grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    ASSERT_NEAR(image.pixels[i], grey[i], 12) << "pixel " << i;
  }
}

TEST_F(CliImageFiles, ColourAndTransparency) {
  // Red, green, blue, white on one row; then the same with alpha 0, 128, 255, 255.
  const std::uint8_t rgba[] = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 0, 0, 0, 255};
  ASSERT_TRUE(stbi_write_png(dir_.File("rgba.png").c_str(), 4, 1, 4, rgba, 16));
  const GreyImage image = Read(dir_.File("rgba.png"));
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{255, 202, 29, 0}));
}

TEST_F(CliImageFiles, NetpbmVariants) {
  // (file bytes, grey pixels of the 3 by 1 image)
  struct Case {
    std::string bytes;
    std::vector<std::uint8_t> grey;
  };
  const Case cases[] = {
      {std::string("P5 3 1 255\n") + std::string("\x00\x80\xFF", 3), {0, 128, 255}},
      // maxval 15: samples are scaled to 0..255, rounded
      {std::string("P5\n3 1\n15\n") + std::string("\x00\x07\x0F", 3), {0, 119, 255}},
      // 16-bit samples, most significant byte first; maxval 4095
      {std::string("P5 3 1 4095\n") + std::string("\x00\x00\x08\x00\x0F\xFF", 6), {0, 128, 255}},
      {std::string("P5 3 1 65535\n") + std::string("\x12\x34\xFF\xFF\x80\x00", 6), {18, 255, 128}},
      // plain text, comments anywhere in the header
      {"P2\n# made by hand\n3 # width\n1\n255\n0 128\n255\n", {0, 128, 255}},
      {"P2 3 1 1 0 1 1", {0, 255, 255}},
      // colour maps become luma
      {"P3 3 1 255  255 0 0  0 255 0  0 0 255", {77, 149, 29}},
      {std::string("P6 3 1 255\n") + std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9),
       {77, 149, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    idchar_test::WriteFileBytes(dir_.File("x.pnm"),
                                std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
    const GreyImage image = Read(dir_.File("x.pnm"));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.pixels, c.grey);
  }
}

TEST_F(CliImageFiles, DamagedNetpbmIsRefused) {
  const std::string cases[] = {
      std::string("P5 3 1 255\n") + std::string("\x00\x80", 2),           // one sample short
      std::string("P5 3 1 4095\n") + std::string("\x00\x00\x08\x00", 4),  // 16-bit, short
      "P2 3 1 255 0 128",                                                 // plain, short
      "P2 3 1 100 0 50 101",                                              // a sample above maxval
      "P5 3 x 255\n...",                                                  // damaged header
      "P5 0 1 255\n",                                                     // no pixels
      "P5 3 1 0\n...",                                                    // maxval 0
      "P5 3 1 65536\n......",                                             // maxval too large
      "P5 100000 100000 255\n",                                           // absurd size
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    idchar_test::WriteFileBytes(dir_.File("bad.pgm"),
                                std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    GreyImage image;
    std::string error;
    EXPECT_EQ(ReadGreyImage(dir_.File("bad.pgm"), &image, &error), ImageReadResult::kUnreadable);
    EXPECT_NE(error.find("bad.pgm: not a readable image"), std::string::npos) << error;
  }
}

TEST_F(CliImageFiles, MissingAndDamagedFilesAreToldApart) {
  const std::vector<std::uint8_t> grey = Pattern();
  ASSERT_TRUE(
      stbi_write_png(dir_.File("whole.png").c_str(), kWidth, kHeight, 1, grey.data(), kWidth));
  std::vector<std::uint8_t> png = idchar_test::ReadFileBytes(dir_.File("whole.png"));
  png.resize(png.size() / 2);
  idchar_test::WriteFileBytes(dir_.File("cut.png"), png);
  idchar_test::WriteFileBytes(dir_.File("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
  idchar_test::WriteFileBytes(dir_.File("empty.pgm"), {});
  struct Case {
    std::string name;
    ImageReadResult result;
  };
  const Case cases[] = {
      {"absent.png", ImageReadResult::kMissing},
      {"cut.png", ImageReadResult::kUnreadable},
      {"text.png", ImageReadResult::kUnreadable},
      {"empty.pgm", ImageReadResult::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreyImage image;
    std::string error;
    EXPECT_EQ(ReadGreyImage(dir_.File(c.name), &image, &error), c.result);
    EXPECT_NE(error.find(c.name), std::string::npos) << error;  // the message names the file
  }
}

#else

TEST(CliImage, NeedsStb) { GTEST_SKIP() << "stb headers not available to this build"; }

#endif

}  // namespace
}  // namespace cli
}  // namespace idchar
