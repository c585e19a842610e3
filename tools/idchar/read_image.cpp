/*
 * Reads an image file into memory, decodes it with OpenCV and hands it on as RGB, or as a view
 * that borrows the pixels.
 */
#include "read_image.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace idchar {
namespace cli {

ImageLoad LoadReadImage(const std::string& path, cv::Mat* image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ImageLoad::kCannotOpen;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // A file that opens but yields no bytes counts as undecodable.
  if (bytes.empty()) return ImageLoad::kCannotDecode;
  // The Mat only wraps the bytes without copying them, so they must outlive the decoding.
  cv::Mat decoded = cv::imdecode(
      cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())),
      cv::IMREAD_COLOR);
  if (decoded.empty()) return ImageLoad::kCannotDecode;
  // OpenCV decodes to BGR, while callers are promised RGB.
  cv::cvtColor(decoded, *image, cv::COLOR_BGR2RGB);
  return ImageLoad::kOk;
}

// Meant for failures only: kOk would get the decoding message.
const char* ImageLoadReason(ImageLoad load) {
  return load == ImageLoad::kCannotOpen ? "cannot open the file"
                                        : "not a PNG, JPEG or BMP image, or damaged";
}

read::ImageView ViewOf(const cv::Mat& image) {
  read::ImageView view;
  view.pixels = image.data;
  view.width = image.cols;
  view.height = image.rows;
  view.channels = image.channels();
  // Bytes from one row to the next, which can exceed width times channels.
  view.stride = static_cast<std::ptrdiff_t>(image.step);
  return view;
}

}  // namespace cli
}  // namespace idchar
