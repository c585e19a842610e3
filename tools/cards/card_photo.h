// A photograph of a flat card: the card on a textured background, turned,
// in mild perspective, under uneven light and glare, blurred, noisy and
// JPEG-compressed, at a chosen resolution.
#pragma once

#include <array>

#include <opencv2/core.hpp>

#include "synth_rng.h"

namespace idchar {
namespace cards {

struct PhotoOptions {
  int minWidth = 400;  // the photograph's width is drawn from this range
  int maxWidth = 4000;
  double maxRotation = 20.0;   // degrees, either way
  bool fixedRotation = false;  // turn by exactly `rotation` instead
  double rotation = 0.0;
  bool degrade = true;  // light, blur, noise and JPEG
};

struct Photo {
  cv::Mat image;                       // BGR
  std::array<cv::Point2f, 4> corners;  // the card's corners: TL, TR, BR, BL
  double rotation = 0.0;               // degrees
};

Photo Photograph(const cv::Mat& card, const PhotoOptions& options, synth::SampleRng& rng);

}  // namespace cards
}  // namespace idchar
