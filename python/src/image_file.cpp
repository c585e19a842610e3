#include "image_file.h"

#include <algorithm>

#include "errors.h"
#include "grey_image.h"

#ifdef IDCHAR_HAVE_READER
#include "read_image.h"
#endif

namespace idchar {
namespace python {

Pixels LoadImageFile(const std::string& path) {
  cli::GreyImage image;
  std::string error;
  switch (cli::ReadGreyImage(path, &image, &error)) {
    case cli::ImageReadResult::kRead: break;
    case cli::ImageReadResult::kMissing: throw ImageFileError(error);
    case cli::ImageReadResult::kUnreadable: throw ImageError(error);
  }
  Pixels p;
  p.width = image.width;
  p.height = image.height;
  p.channels = 1;
  p.stride = image.width;
  p.owned = std::move(image.pixels);
  p.data = p.owned.data();
  return p;
}

#ifdef IDCHAR_HAVE_READER
Pixels LoadReadImageFile(const std::string& path) {
  cv::Mat image;
  switch (cli::LoadReadImage(path, &image)) {
    case cli::ImageLoad::kOk: break;
    case cli::ImageLoad::kCannotOpen: throw ImageFileError(path + ": cannot open the file");
    case cli::ImageLoad::kCannotDecode:
      throw ImageError(path + ": not a PNG, JPEG or BMP image, or damaged");
  }
  Pixels p;
  p.width = image.cols;
  p.height = image.rows;
  p.channels = image.channels();
  p.stride = static_cast<std::ptrdiff_t>(p.width) * p.channels;
  const std::size_t rowBytes = static_cast<std::size_t>(p.stride);
  p.owned.resize(rowBytes * static_cast<std::size_t>(p.height));
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(y);
    std::copy(row, row + rowBytes, p.owned.begin() + static_cast<std::ptrdiff_t>(y * rowBytes));
  }
  p.data = p.owned.data();
  return p;
}
#endif

}  // namespace python
}  // namespace idchar
