// Where the fields lie on a rectified card (fractions of its width W and
// height H, top-left origin), and the actual lines found in those regions
// from the rows that carry ink.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace idchar {
namespace read {

struct FieldRegion {
  const char* field;      // read-line field name
  const char* key;        // key in read-card's "fields"
  double x0, y0, x1, y1;  // search region
  int maxLines;           // address: up to 3 lines
};

const std::vector<FieldRegion>& FrontRegions();
const std::vector<FieldRegion>& BackRegions();

// The printed lines inside `region` of the rectified card's ink grey: bands
// of rows with ink, the widest first when only one is wanted, top to bottom
// otherwise. Each rectangle is the band with a margin, over the region's
// width.
std::vector<cv::Rect> FindFieldLines(const cv::Mat& grey, const FieldRegion& region);

// "front" or "back" from the rectified colour card: the back carries the red
// emblem top left and large black title text where the front has its name.
std::string DetectSide(const cv::Mat& card);

}  // namespace read
}  // namespace idchar
