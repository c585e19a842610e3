/*
 * Turns a flat card image into a synthetic photograph. It draws a size, angle and position, warps
 * the card by a perspective transform and pastes it through an equally warped mask onto a
 * generated background; light, blur, noise and JPEG loss may follow. The corner points that define
 * the warp are also returned as ground truth, so labels and pixels share the same numbers.
 * OpenCV's generator is reseeded from the caller's, so the order of draws is part of the result:
 * adding or moving one changes the pictures that a seed gives.
 */
#include "card_photo.h"

#include <cmath>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace idchar {
namespace cards {
namespace {

// Wood, cloth or a desk: smooth colour, a grain of lines, some clutter.
cv::Mat Background(int width, int height, synth::SampleRng& rng) {
  const cv::Scalar base(rng.Uniform(30, 200), rng.Uniform(30, 200), rng.Uniform(30, 200));
  cv::Mat bg(height, width, CV_8UC3, base);
  const int lines = rng.Int(10, 60);
  for (int i = 0; i < lines; ++i) {
    const cv::Scalar c = base + cv::Scalar::all(rng.Uniform(-40, 40));
    const cv::Point a(rng.Int(0, width), rng.Int(0, height));
    // The end point may lie a full width sideways but only a quarter of the height up or down, so
    // the grain tends to run across. Parts outside the picture are clipped by cv::line.
    const cv::Point b(a.x + rng.Int(-width, width), a.y + rng.Int(-height / 4, height / 4));
    cv::line(bg, a, b, c, std::max(1, rng.Int(1, width / 100 + 1)), cv::LINE_AA);
  }
  const int blobs = rng.Int(0, 5);
  for (int i = 0; i < blobs; ++i) {
    const cv::Scalar c(rng.Uniform(0, 255), rng.Uniform(0, 255), rng.Uniform(0, 255));
    cv::rectangle(bg,
                  cv::Rect(rng.Int(0, width), rng.Int(0, height), rng.Int(width / 20, width / 4),
                           rng.Int(height / 20, height / 4)),
                  c, cv::FILLED);
  }
  cv::Mat noise(height, width, CV_8UC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(8));
  cv::add(bg, noise, bg, cv::noArray(), CV_8UC3);
  return bg;
}

}  // namespace

Photo Photograph(const cv::Mat& card, const PhotoOptions& options, synth::SampleRng& rng) {
  Photo photo;
  // OpenCV's own generator draws the noise: seed it from ours.
  cv::theRNG().state = rng.NextBits() | 1;
  const int width = rng.Int(options.minWidth, options.maxWidth);
  const int height = static_cast<int>(width * rng.Uniform(0.7, 1.0));
  // The card fills 55 to 80% of the picture's width, turned about its centre.
  const double cardWidth = width * rng.Uniform(0.55, 0.8);
  // Photograph pixels per card pixel: a 1000 pixel picture with a draw of 0.6 gives a 600 pixel
  // card, so a 1200 column face has scale 0.5 and hw 300.
  const double scale = cardWidth / card.cols;
  // Drawn even when fixedRotation replaces it, so the later draws keep their place in the
  // sequence.
  photo.rotation = rng.Uniform(-options.maxRotation, options.maxRotation);
  if (options.fixedRotation) photo.rotation = options.rotation;
  const double a = photo.rotation * 3.141592653589793 / 180.0;
  const double hw = card.cols * scale / 2, hh = card.rows * scale / 2;
  const cv::Point2f centre(static_cast<float>(width / 2.0 + rng.Uniform(-0.05, 0.05) * width),
                           static_cast<float>(height / 2.0 + rng.Uniform(-0.05, 0.05) * height));
  // Offsets from the centre in the order TL, TR, BR, BL; src and photo.corners must keep the same
  // order, or the warp would twist the card.
  const double local[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  std::vector<cv::Point2f> src = {{0, 0},
                                  {static_cast<float>(card.cols), 0},
                                  {static_cast<float>(card.cols), static_cast<float>(card.rows)},
                                  {0, static_cast<float>(card.rows)}};
  std::vector<cv::Point2f> dst;
  for (int i = 0; i < 4; ++i) {
    // Mild perspective: each corner moved by up to 3% of the card's width.
    const double px = local[i][0] + rng.Uniform(-0.03, 0.03) * 2 * hw;
    const double py = local[i][1] + rng.Uniform(-0.03, 0.03) * 2 * hw;
    // Image y runs downwards, so a positive angle turns the card clockwise as seen.
    dst.emplace_back(static_cast<float>(centre.x + px * std::cos(a) - py * std::sin(a)),
                     static_cast<float>(centre.y + px * std::sin(a) + py * std::cos(a)));
    photo.corners[static_cast<std::size_t>(i)] = dst.back();
  }
  const cv::Mat warp = cv::getPerspectiveTransform(src, dst);
  photo.image = Background(width, height, rng);
  cv::Mat mask(card.rows, card.cols, CV_8U, cv::Scalar(255));
  // Rounded corners, as on a real card.
  const int r = card.cols / 30;
  for (const cv::Point c : {cv::Point(0, 0), cv::Point(card.cols - 1, 0),
                            cv::Point(card.cols - 1, card.rows - 1), cv::Point(0, card.rows - 1)}) {
    const int sx = c.x == 0 ? 1 : -1, sy = c.y == 0 ? 1 : -1;
    // Clear an r + 1 square at the corner, then let a disc of radius r, centred r pixels inwards,
    // restore all but the rounded tip. With 1200 columns r is 40: at the right edge sx is -1, the
    // square covers columns 1159 to 1199 and the disc is centred on column 1159.
    cv::rectangle(mask,
                  cv::Rect(std::min(c.x, c.x + sx * r), std::min(c.y, c.y + sy * r), r + 1, r + 1),
                  0, cv::FILLED);
    cv::circle(mask, cv::Point(c.x + sx * r, c.y + sy * r), r, 255, cv::FILLED);
  }
  cv::Mat warped, warpedMask;
  cv::warpPerspective(card, warped, warp, photo.image.size(), cv::INTER_AREA, cv::BORDER_CONSTANT);
  cv::warpPerspective(mask, warpedMask, warp, photo.image.size(), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT);
  // The threshold makes the interpolated mask edge all or nothing. The card must be CV_8UC3 like
  // the background, since copyTo reallocates a destination of another type and the background
  // would be lost.
  warped.copyTo(photo.image, warpedMask > 127);
  if (!options.degrade) return photo;

  // Uneven light: a gradient across the picture and sometimes a glare spot.
  cv::Mat light(photo.image.size(), CV_32F);
  // The light is a factor of base at the centre; gx of 0.2 takes 0.1 off at the left edge and adds
  // about 0.1 at the right.
  const double gx = rng.Uniform(-0.25, 0.25), gy = rng.Uniform(-0.25, 0.25),
               base = rng.Uniform(0.8, 1.05);
  for (int y = 0; y < light.rows; ++y)
    for (int x = 0; x < light.cols; ++x)
      light.at<float>(y, x) =
          static_cast<float>(base + gx * (x / static_cast<double>(width) - 0.5) +
                             gy * (y / static_cast<double>(height) - 0.5));
  if (rng.Chance(0.3)) {
    cv::Mat glare = cv::Mat::zeros(light.size(), CV_32F);
    cv::circle(glare, cv::Point(rng.Int(0, width), rng.Int(0, height)),
               rng.Int(width / 20, width / 6), rng.Uniform(0.1, 0.3), cv::FILLED);
    cv::GaussianBlur(glare, glare, cv::Size(0, 0), width / 30.0);
    light += glare;
  }
  // Work in float so that values above 255 or below 0 survive until the last convertTo, which
  // rounds and clips once. The planes are split because light has a single channel.
  cv::Mat f;
  photo.image.convertTo(f, CV_32FC3);
  std::vector<cv::Mat> planes;
  cv::split(f, planes);
  for (cv::Mat& p : planes) p = p.mul(light);
  cv::merge(planes, f);
  // Up to 1200 pixels wide the blur stays below about 1 pixel; at 3600 it may reach 3. Noise is
  // added after the blur, which would otherwise smooth it away.
  const double sigma = rng.Uniform(0.0, 1.0) * std::max(1.0, width / 1200.0);
  if (sigma > 0.3) cv::GaussianBlur(f, f, cv::Size(0, 0), sigma);
  cv::Mat noise(f.size(), CV_32FC3);
  cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(rng.Uniform(1, 6)));
  f += noise;
  f.convertTo(photo.image, CV_8UC3);
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", photo.image, jpeg, {cv::IMWRITE_JPEG_QUALITY, rng.Int(60, 95)});
  photo.image = cv::imdecode(jpeg, cv::IMREAD_COLOR);
  return photo;
}

}  // namespace cards
}  // namespace idchar
