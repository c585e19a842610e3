// Reading an image file as one grey byte per pixel (PNG, JPEG, BMP, PGM and
// the other formats stb_image knows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace idchar {
namespace cli {

struct GreyImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // row y at y * width
};

enum class ImageReadResult { kRead, kMissing, kUnreadable };

// Colour becomes luma (ITU-R BT.601 weights); transparent pixels are laid on
// white, as a page shows them. On failure `error` says why.
ImageReadResult ReadGreyImage(const std::string& path, GreyImage* image, std::string* error);

// The grey level of one pixel of `channels` (1 grey, 2 grey+alpha, 3 RGB,
// 4 RGBA) bytes.
std::uint8_t GreyOfPixel(const std::uint8_t* pixel, int channels);

}  // namespace cli
}  // namespace idchar
