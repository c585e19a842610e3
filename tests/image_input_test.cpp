// Image files as every tool reads them: every format gives the same grey
// pixels, colour becomes luma, transparency lies on white, missing, damaged
// and oversized files are told apart, and no input (a huge header, a sparse
// file, an endless stream) is read or decoded beyond the documented limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#if __has_include("image_input.h") && __has_include(<stb_image_write.h>)
#define IDCHAR_HAVE_STB 1
#include "image_input.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#endif

namespace idchar {
namespace tools {
namespace {

#if defined(IDCHAR_HAVE_STB)

TEST(ImageInput, GreyOfPixel) {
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

class ImageInputFiles : public ::testing::Test {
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

TEST_F(ImageInputFiles, EveryFormatGivesThePattern) {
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

// A 16 by 16 JPEG (stb_image_write, quality 90): a ground of 220 with a block
// of 20 at columns and rows 4..11. Kept as bytes, as the JPEG writer trips the
// undefined-behaviour checker.
const unsigned char kJpeg[] = {
    0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x84, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0A, 0x07,
    0x07, 0x06, 0x08, 0x0C, 0x0A, 0x0C, 0x0C, 0x0B, 0x0A, 0x0B, 0x0B, 0x0D, 0x0E, 0x12, 0x10, 0x0D,
    0x0E, 0x11, 0x0E, 0x0B, 0x0B, 0x10, 0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0C, 0x0F,
    0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14, 0x15, 0x14, 0x01, 0x03, 0x04, 0x04, 0x05, 0x04, 0x05,
    0x09, 0x05, 0x05, 0x09, 0x14, 0x0D, 0x0B, 0x0D, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00,
    0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xC4, 0x01,
    0xA2, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10, 0x00,
    0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01,
    0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24,
    0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29,
    0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
    0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
    0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
    0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0xFA, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x11, 0x00,
    0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00,
    0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15,
    0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27,
    0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
    0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4,
    0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0xFA, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0xF7,
    0x0F, 0xDA, 0xD7, 0xF6, 0xB5, 0xFF, 0x00, 0x86, 0x5B, 0xFF, 0x00, 0x84, 0x57, 0xFE, 0x29, 0x5F,
    0xF8, 0x49, 0xBF, 0xB7, 0x7E, 0xD7, 0xFF, 0x00, 0x31, 0x1F, 0xB2, 0x79, 0x1E, 0x4F, 0x93, 0xFF,
    0x00, 0x4C, 0xA4, 0xDD, 0xBB, 0xCE, 0xF6, 0xC6, 0xDE, 0xF9, 0xE0, 0xFD, 0x92, 0xBF, 0x6B, 0x5F,
    0xF8, 0x6A, 0x4F, 0xF8, 0x4A, 0xBF, 0xE2, 0x95, 0xFF, 0x00, 0x84, 0x67, 0xFB, 0x0B, 0xEC, 0x9F,
    0xF3, 0x11, 0xFB, 0x5F, 0x9F, 0xE7, 0x79, 0xDF, 0xF4, 0xCA, 0x3D, 0xBB, 0x7C, 0x9F, 0x7C, 0xEE,
    0xED, 0x8E, 0x4F, 0xDA, 0xD7, 0xF6, 0x4A, 0xFF, 0x00, 0x86, 0xA4, 0xFF, 0x00, 0x84, 0x57, 0xFE,
    0x2A, 0xAF, 0xF8, 0x46, 0x7F, 0xB0, 0xBE, 0xD7, 0xFF, 0x00, 0x30, 0xEF, 0xB5, 0xF9, 0xFE, 0x77,
    0x93, 0xFF, 0x00, 0x4D, 0x63, 0xDB, 0xB7, 0xC9, 0xF7, 0xCE, 0xEE, 0xD8, 0xE4, 0xFD, 0x92, 0xBF,
    0x64, 0xAF, 0xF8, 0x65, 0xBF, 0xF8, 0x4A, 0xBF, 0xE2, 0xAA, 0xFF, 0x00, 0x84, 0x9B, 0xFB, 0x77,
    0xEC, 0x9F, 0xF3, 0x0E, 0xFB, 0x27, 0x91, 0xE4, 0xF9, 0xDF, 0xF4, 0xD6, 0x4D, 0xDB, 0xBC, 0xEF,
    0x6C, 0x6D, 0xEF, 0x9E, 0x00, 0x3F, 0xFF, 0xD9,
};

TEST_F(ImageInputFiles, OldBmpHeaderSizesAreRead) {
  // A 2 by 1 BMP with the 12-byte OS/2 header (16-bit width and height),
  // 24 bits per pixel: the size check must not read it as the newer header.
  const std::vector<std::uint8_t> bmp = {
      'B', 'M', 32, 0,   0,   0,   0, 0, 0, 0, 26, 0, 0, 0,  // file header, pixels at 26
      12,  0,   0,  0,   2,   0,   1, 0, 1, 0, 24, 0,        // core header: 2 x 1, 24 bits
      0,   0,   0,  255, 255, 255, 0, 0};                    // black, white, row padding
  idchar_test::WriteFileBytes(dir_.File("old.bmp"), bmp);
  const GreyImage image = Read(dir_.File("old.bmp"));
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{0, 255}));
}

TEST_F(ImageInputFiles, JpegIsCloseToThePattern) {
  idchar_test::WriteFileBytes(dir_.File("a.jpg"),
                              std::vector<std::uint8_t>(kJpeg, kJpeg + sizeof kJpeg));
  const GreyImage image = Read(dir_.File("a.jpg"));
  ASSERT_EQ(image.width, 16);
  ASSERT_EQ(image.height, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool block = x >= 4 && x < 12 && y >= 4 && y < 12;
      ASSERT_NEAR(image.pixels[y * 16 + x], block ? 20 : 220, 16) << x << "," << y;
    }
  }
}

TEST_F(ImageInputFiles, ColourAndTransparency) {
  // Red, green, blue, white on one row; then the same with alpha 0, 128, 255, 255.
  const std::uint8_t rgba[] = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 0, 0, 0, 255};
  ASSERT_TRUE(stbi_write_png(dir_.File("rgba.png").c_str(), 4, 1, 4, rgba, 16));
  const GreyImage image = Read(dir_.File("rgba.png"));
  EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{255, 202, 29, 0}));
}

TEST_F(ImageInputFiles, NetpbmVariants) {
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

TEST_F(ImageInputFiles, DamagedNetpbmIsRefused) {
  const std::string cases[] = {
      std::string("P5 3 1 255\n") + std::string("\x00\x80", 2),           // one sample short
      std::string("P5 3 1 4095\n") + std::string("\x00\x00\x08\x00", 4),  // 16-bit, short
      "P2 3 1 255 0 128",                                                 // plain, short
      "P2 3 1 100 0 50 101",                                              // a sample above maxval
      "P5 3 x 255\n...",                                                  // damaged header
      "P5 0 1 255\n",                                                     // no pixels
      "P5 3 1 0\n...",                                                    // maxval 0
      "P5 3 1 65536\n......",                                             // maxval too large
      // A short plain header claiming 81 megapixels: refused by the data it
      // lacks before anything is allocated for it.
      "P2 9000 9000 255\n",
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

TEST_F(ImageInputFiles, MissingAndDamagedFilesAreToldApart) {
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
    EXPECT_NE(error.find(": "), std::string::npos) << error;    // and gives a reason
  }
  GreyImage image;
  std::string error;
  EXPECT_EQ(ReadGreyImage(dir_.path(), &image, &error), ImageReadResult::kMissing);
  EXPECT_NE(error.find("a directory"), std::string::npos) << error;
}

// A valid small PNG whose header claims width x height: the decoder would
// allocate for the claim before finding the data short.
std::vector<std::uint8_t> PngClaiming(const std::string& path, std::uint32_t width,
                                      std::uint32_t height) {
  const std::uint8_t pixels[4] = {0, 50, 100, 150};
  EXPECT_TRUE(stbi_write_png(path.c_str(), 2, 2, 1, pixels, 2));
  std::vector<std::uint8_t> png = idchar_test::ReadFileBytes(path);
  for (int i = 0; i < 4; ++i) {  // IHDR width and height, big-endian, after the 16 leading bytes
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return png;
}

TEST_F(ImageInputFiles, SizeLimitsComeBeforeDecoding) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    ImageReadResult result;
    const char* message;
  };
  const std::string pnmHuge = "P5 20000 20000 255\n";
  const Case cases[] = {
      {"huge.png", PngClaiming(dir_.File("tmp.png"), 32000, 32000), ImageReadResult::kTooLarge,
       "32000x32000 pixels (1024.0 megapixels) is over the limit of 100.0 megapixels"},
      {"wide.png", PngClaiming(dir_.File("tmp.png"), 100001, 1000), ImageReadResult::kTooLarge,
       "megapixels"},
      {"huge.pgm", std::vector<std::uint8_t>(pnmHuge.begin(), pnmHuge.end()),
       ImageReadResult::kTooLarge, "20000x20000 pixels"},
      // Just within the limit: it is the missing data that fails.
      {"big.png", PngClaiming(dir_.File("tmp.png"), 10000, 10000), ImageReadResult::kUnreadable,
       "not a readable image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idchar_test::WriteFileBytes(dir_.File(c.name), c.bytes);
    GreyImage image;
    std::string error;
    EXPECT_EQ(ReadGreyImage(dir_.File(c.name), &image, &error), c.result);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(image.pixels.empty());
  }
}

#if !defined(_WIN32)
TEST_F(ImageInputFiles, ASparseFileOverTheByteLimitIsNotRead) {
  // 300 MiB that take no disk space; a read of them would take seconds.
  const std::string path = dir_.File("sparse.png");
  std::vector<std::uint8_t> png = PngClaiming(dir_.File("tmp.png"), 2, 2);
  idchar_test::WriteFileBytes(path, png);
  ASSERT_EQ(truncate(path.c_str(), 300L << 20), 0);
  GreyImage image;
  std::string error;
  EXPECT_EQ(ReadGreyImage(path, &image, &error), ImageReadResult::kTooLarge);
  EXPECT_NE(error.find("larger than the limit of 256 MiB"), std::string::npos) << error;
}

TEST_F(ImageInputFiles, StreamsAreReadWithinTheLimits) {
  // An endless device: refused by its first bytes, not read to the end.
  GreyImage image;
  std::string error;
  EXPECT_EQ(ReadGreyImage("/dev/zero", &image, &error), ImageReadResult::kUnreadable);
  EXPECT_NE(error.find("not a PNG, JPEG, BMP or PNM image"), std::string::npos) << error;

  // A FIFO delivering a header that claims a huge image, then endless data.
  const std::string fifo = dir_.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::uint8_t> png = PngClaiming(dir_.File("tmp.png"), 40000, 40000);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    if (out == nullptr) _exit(1);
    std::fwrite(png.data(), 1, png.size(), out);
    std::vector<std::uint8_t> filler(65536, 0x55);
    while (std::fwrite(filler.data(), 1, filler.size(), out) == filler.size()) {
    }
    _exit(0);  // the reader closed the pipe
  }
  EXPECT_EQ(ReadGreyImage(fifo, &image, &error), ImageReadResult::kTooLarge);
  EXPECT_NE(error.find("40000x40000 pixels"), std::string::npos) << error;
  int status = 0;
  waitpid(writer, &status, 0);
}
#endif

#else

TEST(ImageInput, NeedsStb) {
  GTEST_SKIP() << "the tools or the stb headers are not part of this build";
}

#endif

}  // namespace
}  // namespace tools
}  // namespace idchar
