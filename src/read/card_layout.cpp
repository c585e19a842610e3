#include "card_layout.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "binarise.h"

namespace idchar {
namespace read {
namespace {

cv::Rect RegionRect(const FieldRegion& r, const cv::Size& size) {
  const int x0 = static_cast<int>(r.x0 * size.width), x1 = static_cast<int>(r.x1 * size.width);
  const int y0 = static_cast<int>(r.y0 * size.height), y1 = static_cast<int>(r.y1 * size.height);
  return cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, size.width, size.height);
}

}  // namespace

const std::vector<FieldRegion>& FrontRegions() {
  // The labels (blue) are gone in the ink grey, so a region may start over
  // them; the ethnic value starts at about 0.40 W, the photo at 0.62 W.
  static const std::vector<FieldRegion> regions = {
      {"name", "name", 0.17, 0.09, 0.61, 0.26, 1},
      {"sex", "sex", 0.17, 0.26, 0.37, 0.39, 1},
      {"ethnic", "ethnic", 0.37, 0.26, 0.61, 0.39, 1},
      {"birth", "birth", 0.17, 0.38, 0.61, 0.53, 1},
      {"address", "address", 0.17, 0.52, 0.615, 0.815, 3},
      {"number", "id_number", 0.32, 0.80, 0.93, 0.95, 1},
  };
  return regions;
}

const std::vector<FieldRegion>& BackRegions() {
  // A long authority runs up to the card's right edge.
  static const std::vector<FieldRegion> regions = {
      {"authority", "authority", 0.37, 0.67, 0.99, 0.80, 1},
      {"validity", "validity", 0.37, 0.80, 0.97, 0.94, 1},
  };
  return regions;
}

std::vector<cv::Rect> FindFieldLines(const cv::Mat& grey, const FieldRegion& region) {
  std::vector<cv::Rect> lines;
  const cv::Rect area = RegionRect(region, grey.size());
  if (area.empty()) return lines;
  const cv::Mat mask = InkMask(grey(area), static_cast<int>(0.05 * grey.cols));
  // Rows with ink: at least a few pixels, so that specks do not make bands.
  std::vector<int> rows(static_cast<std::size_t>(area.height), 0);
  for (int y = 0; y < area.height; ++y)
    rows[static_cast<std::size_t>(y)] = cv::countNonZero(mask.row(y));
  const int minInk = std::max(2, area.width / 200);
  struct Band {
    int top, bottom;
    long ink;
  };
  std::vector<Band> bands;
  for (int y = 0; y < area.height;) {
    if (rows[static_cast<std::size_t>(y)] < minInk) {
      ++y;
      continue;
    }
    Band b{y, y, 0};
    int gap = 0;
    int end = y;
    // Chinese characters have gaps between strokes (二 三): small gaps join.
    const int joinGap = std::max(2, grey.cols / 250);
    for (; end < area.height; ++end) {
      if (rows[static_cast<std::size_t>(end)] >= minInk) {
        gap = 0;
        b.bottom = end + 1;
        b.ink += rows[static_cast<std::size_t>(end)];
      } else if (++gap > joinGap) {
        break;
      }
    }
    bands.push_back(b);
    y = end + 1;
  }
  // Bands too thin for characters are ground or noise.
  const int minHeight = std::max(4, grey.cols / 100);
  bands.erase(std::remove_if(bands.begin(), bands.end(),
                             [&](const Band& b) { return b.bottom - b.top < minHeight; }),
              bands.end());
  if (bands.empty()) return lines;
  if (region.maxLines == 1) {
    const Band best = *std::max_element(bands.begin(), bands.end(),
                                        [](const Band& a, const Band& b) { return a.ink < b.ink; });
    bands = {best};
  } else {
    std::sort(bands.begin(), bands.end(),
              [](const Band& a, const Band& b) { return a.ink > b.ink; });
    if (bands.size() > static_cast<std::size_t>(region.maxLines))
      bands.resize(static_cast<std::size_t>(region.maxLines));
    std::sort(bands.begin(), bands.end(),
              [](const Band& a, const Band& b) { return a.top < b.top; });
  }
  for (const Band& b : bands) {
    const int margin = std::max(2, (b.bottom - b.top) / 4);
    const int top = std::max(0, area.y + b.top - margin);
    const int bottom = std::min(grey.rows, area.y + b.bottom + margin);
    lines.emplace_back(area.x, top, area.width, bottom - top);
  }
  return lines;
}

std::string DetectSide(const cv::Mat& card) {
  if (card.channels() != 3) return "front";
  // The emblem's red: red well above green and blue.
  const cv::Rect emblem(static_cast<int>(0.05 * card.cols), static_cast<int>(0.05 * card.rows),
                        static_cast<int>(0.20 * card.cols), static_cast<int>(0.37 * card.rows));
  std::vector<cv::Mat> bgr;
  cv::split(card(emblem), bgr);
  cv::Mat redness = bgr[2] - cv::max(bgr[0], bgr[1]);
  cv::Mat red = redness > 60;
  const double share = cv::countNonZero(red) / static_cast<double>(emblem.area());
  return share > 0.12 ? "back" : "front";
}

}  // namespace read
}  // namespace idchar
