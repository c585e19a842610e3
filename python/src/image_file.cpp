#include "image_file.h"

#include "errors.h"
#include "grey_image.h"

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

}  // namespace python
}  // namespace idchar
