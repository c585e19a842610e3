/*
 * Passes pixels through an in-memory JPEG to pick up its compression losses, and writes gray
 * images as PNG files. The stb encoder is compiled into this file with static linkage, while
 * decoding goes through the tools' shared image module.
 */
#include "image_codec.h"

#include <cstring>

#include "image_input.h"

// The encoder only: decoding is the tools' one image module (image_input).
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace idchar {
namespace synth {
namespace {

// The encoder hands over its output in pieces, so each call must append to the vector behind
// `context`.
void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool JpegRoundTrip(std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t height,
                   std::int32_t channels, std::int32_t quality) {
  std::vector<std::uint8_t> encoded;
  encoded.reserve(static_cast<std::size_t>(width) * height);
  if (stbi_write_jpg_to_func(AppendBytes, &encoded, width, height, channels, pixels.data(),
                             quality) == 0) {
    return false;
  }
  // Decoded into a separate buffer, so `pixels` keeps its old contents on every failure path.
  std::vector<std::uint8_t> decoded;
  std::int32_t w = 0;
  std::int32_t h = 0;
  if (!tools::DecodeToChannels(encoded.data(), encoded.size(), channels, &decoded, &w, &h))
    return false;
  // The size test also catches a `pixels` vector that does not hold exactly width * height *
  // channels bytes.
  const bool same = w == width && h == height && decoded.size() == pixels.size();
  if (same) std::memcpy(pixels.data(), decoded.data(), pixels.size());
  return same;
}

bool WriteGrayPng(const std::string& path, const std::uint8_t* pixels, std::int32_t width,
                  std::int32_t height) {
  // One channel, with a stride of `width`: the rows must follow each other without padding.
  return stbi_write_png(path.c_str(), width, height, 1, pixels, width) != 0;
}

}  // namespace synth
}  // namespace idchar
