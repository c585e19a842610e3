// An image file for the read commands: colour kept (the reader drops the
// blue labels by colour), with the reason when it cannot be read.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "reader.h"

namespace idchar {
namespace cli {

enum class ImageLoad { kOk, kCannotOpen, kCannotDecode };

// RGB (or grey) pixels of `path` into *image.
ImageLoad LoadReadImage(const std::string& path, cv::Mat* image);
// Why an image did not load, for messages and error objects.
const char* ImageLoadReason(ImageLoad load);
// The reader's view of a decoded image (which must outlive it).
read::ImageView ViewOf(const cv::Mat& image);

}  // namespace cli
}  // namespace idchar
