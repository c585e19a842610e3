/*
 * Decodes an image file into a Pixels that owns its bytes, as one grey channel or, when the reader
 * is built in, as packed RGB. Failures leave as exceptions, so a returned value holds a decoded
 * image. No Python object is touched, which lets the callers run both loaders with the GIL
 * released.
 */
#include "image_file.h"

#include <algorithm>

#include "errors.h"
#include "image_input.h"

#ifdef IDCHAR_HAVE_READER
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace idchar {
namespace python {

Pixels LoadImageFile(const std::string& path) {
  tools::GreyImage image;
  std::string error;
  switch (tools::ReadGreyImage(path, &image, &error)) {
    case tools::ImageReadResult::kRead:
      break;
    case tools::ImageReadResult::kMissing:
      throw ImageFileError(error);
    case tools::ImageReadResult::kUnreadable:
    case tools::ImageReadResult::kTooLarge:
      throw ImageError(error);
  }
  Pixels p;
  p.width = image.width;
  p.height = image.height;
  p.channels = 1;
  p.stride = image.width;
  p.owned = std::move(image.pixels);
  // Taken after the move, so that it addresses the buffer p now owns; a copy of p would still
  // point into the original's buffer.
  p.data = p.owned.data();
  return p;
}

#ifdef IDCHAR_HAVE_READER
Pixels LoadReadImageFile(const std::string& path) {
  // As the read commands decode: OpenCV's colour decoder, turned to RGB.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageFileError(path + ": cannot open the file");
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  cv::Mat decoded;
  if (!bytes.empty()) {
    decoded = cv::imdecode(
        cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())),
        cv::IMREAD_COLOR);
  }
  // An empty file skips the decoder and ends here too, with the same error as a failed decode.
  if (decoded.empty()) throw ImageError(path + ": not a PNG, JPEG or BMP image, or damaged");
  Pixels p;
  p.width = decoded.cols;
  p.height = decoded.rows;
  p.channels = 3;
  p.stride = static_cast<std::ptrdiff_t>(p.width) * 3;
  p.owned.resize(static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(p.height));
  // A header over p.owned, not a new buffer: size and type already match what cvtColor produces,
  // so it writes straight into p.owned.
  cv::Mat rgb(decoded.rows, decoded.cols, CV_8UC3, p.owned.data(),
              static_cast<std::size_t>(p.stride));
  cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
  p.data = p.owned.data();
  return p;
}
#endif

}  // namespace python
}  // namespace idchar
