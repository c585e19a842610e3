// Finding a card in a photograph and rectifying it: the card's outline as a
// quadrilateral, then a perspective warp to the card's aspect (85.6 by 54
// mm).
#pragma once

#include <array>
#include <optional>

#include <opencv2/core.hpp>

namespace idchar {
namespace read {

// The rectified card's size, pixels (about 11.7 per mm: the name's
// characters come out about 40 px high).
constexpr int kRectifiedWidth = 1000;
constexpr int kRectifiedHeight = 631;

// Corners top-left, top-right, bottom-right, bottom-left in image pixels, or
// nothing when no card-shaped outline at least 180 px wide is found. A
// picture with the card's own proportions and no outline inside is taken
// as a scan cropped to the card. `image` is BGR or grey.
std::optional<std::array<cv::Point2f, 4>> LocateCard(const cv::Mat& image);

// The card cut out and warped to kRectifiedWidth by kRectifiedHeight.
cv::Mat RectifyCard(const cv::Mat& image, const std::array<cv::Point2f, 4>& corners);

}  // namespace read
}  // namespace idchar
