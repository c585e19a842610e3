// Image input for every tool: a file (or `-`, standard input) read as one
// grey byte per pixel. The only decoder in the tools (PNG, JPEG and BMP by
// stb_image, the Netpbm maps by a reader of our own) and the only grey
// conversion. Sizes are checked from the header before anything is decoded,
// and reading a stream stops at the byte limit, so no input can make a tool
// take more than a bounded amount of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace idchar {
namespace tools {

// Documented in the README and idchar.1: larger inputs are refused.
constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{256} << 20;  // 256 MiB
constexpr std::uint64_t kMaxImagePixels = 100000000;                    // 100 megapixels

struct GreyImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // row y at y * width
};

enum class ImageReadResult {
  kRead,
  kMissing,     // cannot be opened (absent, no permission, a directory)
  kUnreadable,  // not a PNG, JPEG, BMP or Netpbm image, damaged, or a read error
  kTooLarge,    // over kMaxImageFileBytes or kMaxImagePixels
};

// Reads `path` ("-" is standard input). Colour becomes luma (ITU-R BT.601
// weights); transparent pixels are laid on white, as a page shows them. On
// failure `error` says why, always with a reason.
ImageReadResult ReadGreyImage(const std::string& path, GreyImage* image, std::string* error);

// The same from bytes already in memory (`name` is used in messages only).
ImageReadResult DecodeGreyImage(const std::uint8_t* bytes, std::size_t size,
                                const std::string& name, GreyImage* image, std::string* error);

// The grey level of one pixel of `channels` (1 grey, 2 grey+alpha, 3 RGB,
// 4 RGBA) bytes.
std::uint8_t GreyOfPixel(const std::uint8_t* pixel, int channels);

// Decodes a PNG, JPEG or BMP held in memory to exactly `channels` bytes per
// pixel (1 or 3), as stb_image converts them: for the generator's JPEG round
// trip, which must keep the decoder's own colour handling. False on failure.
bool DecodeToChannels(const std::uint8_t* bytes, std::size_t size, int channels,
                      std::vector<std::uint8_t>* pixels, std::int32_t* width, std::int32_t* height);

}  // namespace tools
}  // namespace idchar
