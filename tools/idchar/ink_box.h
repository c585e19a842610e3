// The box around the ink of a whole image, when the caller gives none.
#pragma once

#include <cstdint>

#include "image_input.h"
#include "recognise_options.h"

namespace idchar {
namespace cli {

using tools::GreyImage;

// Otsu's threshold of a 256-bin histogram: the level t for which "dark"
// (v <= t) against "light" (v > t) has the largest between-class variance;
// the lowest such t. -1 when fewer than two levels occur.
std::int32_t OtsuThreshold(const std::uint64_t histogram[256]);

// The bounding box of the pixels at or below the Otsu threshold. False (box
// untouched) when the image has a single grey level, so there is no ink.
bool FindInkBox(const GreyImage& image, Box* box);

}  // namespace cli
}  // namespace idchar
