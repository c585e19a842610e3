#include "binarise.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace idchar {
namespace read {

cv::Mat InkGrey(const cv::Mat& image) {
  if (image.channels() == 1) return image;
  std::vector<cv::Mat> planes;
  cv::split(image, planes);
  cv::Mat grey = cv::max(planes[0], planes[1]);
  return cv::max(grey, planes[2]);
}

cv::Mat InkMask(const cv::Mat& grey, int strokeScale) {
  // Local test: darker than the neighbourhood mean by a margin, so uneven
  // light and glare do not matter. Global test: darker than the Otsu level of
  // the whole line, so the faint ground lines, which are locally darker than
  // the paper between them, are not ink.
  int block = std::max(15, strokeScale | 1);
  if (block % 2 == 0) ++block;
  cv::Mat local;
  cv::adaptiveThreshold(grey, local, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block,
                        12);
  cv::Mat global;
  const double level = cv::threshold(grey, global, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  // Otsu on a line that is nearly all ground can settle between two shades
  // of ground; the ink is at least somewhat dark in absolute terms too.
  double minGrey = 0, maxGrey = 0;
  cv::minMaxLoc(grey, &minGrey, &maxGrey);
  const double ceiling = minGrey + 0.6 * (maxGrey - minGrey);
  cv::threshold(grey, global, std::min(level, ceiling), 255, cv::THRESH_BINARY_INV);
  cv::Mat mask;
  cv::bitwise_and(local, global, mask);
  return mask;
}

}  // namespace read
}  // namespace idchar
