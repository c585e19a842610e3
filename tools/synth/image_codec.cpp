#include "image_codec.h"

#include <cstring>

// Kept to this file, so that other users of stb in the same program do not clash.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace idchar {
namespace synth {
namespace {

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
  int w = 0;
  int h = 0;
  int comp = 0;
  stbi_uc* decoded = stbi_load_from_memory(encoded.data(), static_cast<int>(encoded.size()), &w,
                                           &h, &comp, channels);
  if (decoded == nullptr) return false;
  const bool same = w == width && h == height;
  if (same) std::memcpy(pixels.data(), decoded, pixels.size());
  stbi_image_free(decoded);
  return same;
}

bool WriteGrayPng(const std::string& path, const std::uint8_t* pixels, std::int32_t width,
                  std::int32_t height) {
  return stbi_write_png(path.c_str(), width, height, 1, pixels, width) != 0;
}

bool ReadGrayImage(const std::string& path, std::vector<std::uint8_t>* pixels,
                   std::int32_t* width, std::int32_t* height) {
  int w = 0;
  int h = 0;
  int comp = 0;
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &comp, 1);
  if (data == nullptr) return false;
  pixels->assign(data, data + static_cast<std::size_t>(w) * h);
  stbi_image_free(data);
  *width = w;
  *height = h;
  return true;
}

}  // namespace synth
}  // namespace idchar
