// Ink from a grey line image: dark strokes on a light ground that carries
// fine wavy lines, uneven light and JPEG noise.
#pragma once

#include <opencv2/core.hpp>

namespace idchar {
namespace read {

// Grey where coloured print (blue labels, the pink and blue ground) turns
// light and black ink stays dark: the largest of the three channels. A
// one-channel image is returned as it is.
cv::Mat InkGrey(const cv::Mat& image);

// 255 where a pixel is ink. `strokeScale` is about the line's character
// height in pixels (the local window follows it).
cv::Mat InkMask(const cv::Mat& grey, int strokeScale);

}  // namespace read
}  // namespace idchar
