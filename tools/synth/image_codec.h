// Image encoding for the generator: the JPEG round trip a camera or scanner
// and its host put a page through, and PNG output for sample images. Reading
// images is image_input's (tools/common).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace idchar {
namespace synth {

// Encodes `pixels` (width * height * channels bytes, channels 1 or 3) as a
// baseline JPEG of `quality` 1..100 and decodes it back in place.
bool JpegRoundTrip(std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t height,
                   std::int32_t channels, std::int32_t quality);

bool WriteGrayPng(const std::string& path, const std::uint8_t* pixels, std::int32_t width,
                  std::int32_t height);

}  // namespace synth
}  // namespace idchar
