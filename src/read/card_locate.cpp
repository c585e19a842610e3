#include "card_locate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace idchar {
namespace read {
namespace {

constexpr double kAspect = 85.6 / 54.0;
constexpr double kMinCardWidth = 180.0;
// Lightness spread (standard deviation, 0..255) below which a picture holds
// no print at all.
constexpr double kMinScanSpread = 6.0;
// How far inside an edge (as found, then dilated by 5 by 5) the region it
// encloses begins, in pixels of the reduced picture.
constexpr double kEdgeInset = 3.0;

double Distance(const cv::Point2f& a, const cv::Point2f& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// TL, TR, BR, BL with the long sides horizontal.
std::array<cv::Point2f, 4> Order(const std::vector<cv::Point2f>& quad) {
  cv::Point2f centre(0, 0);
  for (const cv::Point2f& p : quad) centre += p * 0.25f;
  std::vector<cv::Point2f> q = quad;
  std::sort(q.begin(), q.end(), [&](const cv::Point2f& a, const cv::Point2f& b) {
    return std::atan2(a.y - centre.y, a.x - centre.x) < std::atan2(b.y - centre.y, b.x - centre.x);
  });
  // By angle from -pi: roughly TL, TR, BR, BL for a card turned less than
  // 45 degrees.
  std::array<cv::Point2f, 4> out = {q[0], q[1], q[2], q[3]};
  if (Distance(out[0], out[1]) + Distance(out[2], out[3]) <
      Distance(out[1], out[2]) + Distance(out[3], out[0])) {
    // A card standing on its side: the long side becomes the top.
    out = {q[3], q[0], q[1], q[2]};
  }
  return out;
}

// How card-like a quadrilateral is: its area, if its sides have the card's
// proportions and its angles are near right angles; 0 otherwise.
double Score(const std::array<cv::Point2f, 4>& q, double imageArea) {
  std::vector<cv::Point2f> poly(q.begin(), q.end());
  if (!cv::isContourConvex(poly)) return 0.0;
  const double area = cv::contourArea(poly);
  if (area < 0.04 * imageArea || area > 0.98 * imageArea) return 0.0;
  const double top = Distance(q[0], q[1]), bottom = Distance(q[3], q[2]);
  const double left = Distance(q[0], q[3]), right = Distance(q[1], q[2]);
  const double aspect = (top + bottom) / (left + right);
  if (aspect < kAspect * 0.75 || aspect > kAspect * 1.3) return 0.0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f a = q[static_cast<std::size_t>((i + 3) % 4)] - q[static_cast<std::size_t>(i)];
    const cv::Point2f b = q[static_cast<std::size_t>((i + 1) % 4)] - q[static_cast<std::size_t>(i)];
    const double cosine = (a.x * b.x + a.y * b.y) / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y));
    if (std::fabs(cosine) > 0.26) return 0.0;  // more than 15 degrees from square
  }
  return area;
}

// A quadrilateral around a contour: the polygon approximation with four
// corners, its sides then refitted to the contour's points so that rounded
// corners do not pull them in.
bool QuadOf(const std::vector<cv::Point>& contour, std::array<cv::Point2f, 4>* quad) {
  std::vector<cv::Point> hull;
  cv::convexHull(contour, hull);
  const double perimeter = cv::arcLength(hull, true);
  std::vector<cv::Point> approx;
  for (double eps = 0.01; eps < 0.1; eps += 0.005) {
    cv::approxPolyDP(hull, approx, eps * perimeter, true);
    if (approx.size() <= 4) break;
  }
  std::vector<cv::Point2f> corners(approx.begin(), approx.end());
  if (approx.size() != 4) {
    // No clean four-cornered outline: the rotated bounding rectangle.
    cv::Point2f pts[4];
    cv::minAreaRect(contour).points(pts);
    corners.assign(pts, pts + 4);
  }
  std::array<cv::Point2f, 4> q = Order(corners);
  // Refit each side to the contour points along its middle.
  std::array<cv::Vec4f, 4> lines;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f a = q[static_cast<std::size_t>(i)],
                      b = q[static_cast<std::size_t>((i + 1) % 4)];
    const double len = Distance(a, b);
    std::vector<cv::Point2f> near;
    for (const cv::Point& p : contour) {
      const cv::Point2f pf(static_cast<float>(p.x), static_cast<float>(p.y));
      const double t = ((pf - a).dot(b - a)) / (len * len);
      if (t < 0.12 || t > 0.88) continue;
      const double d = std::fabs((b - a).cross(pf - a)) / len;
      if (d < std::max(3.0, 0.03 * len)) near.push_back(pf);
    }
    if (near.size() < 0.3 * len) {
      // Too little of the side is straight outline (something lies over
      // it): keep the approximated side.
      const cv::Point2f dir = (b - a) * static_cast<float>(1.0 / len);
      lines[static_cast<std::size_t>(i)] = cv::Vec4f(dir.x, dir.y, a.x, a.y);
      continue;
    }
    cv::fitLine(near, lines[static_cast<std::size_t>(i)], cv::DIST_HUBER, 0, 0.01, 0.01);
  }
  for (int i = 0; i < 4; ++i) {
    const cv::Vec4f& l1 = lines[static_cast<std::size_t>((i + 3) % 4)];
    const cv::Vec4f& l2 = lines[static_cast<std::size_t>(i)];
    const double det = l1[0] * l2[1] - l1[1] * l2[0];
    if (std::fabs(det) < 1e-6) return false;
    const double t = ((l2[2] - l1[2]) * l2[1] - (l2[3] - l1[3]) * l2[0]) / det;
    (*quad)[static_cast<std::size_t>(i)] =
        cv::Point2f(static_cast<float>(l1[2] + t * l1[0]), static_cast<float>(l1[3] + t * l1[1]));
  }
  return true;
}

// How much of the quadrilateral's outline lies on image edges (the card's
// border is an edge all round; a quadrilateral around a card merged with a
// light object behind it is not).
double EdgeSupport(const std::array<cv::Point2f, 4>& q, const cv::Mat& edges) {
  int on = 0, total = 0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f a = q[static_cast<std::size_t>(i)],
                      b = q[static_cast<std::size_t>((i + 1) % 4)];
    const int steps = std::max(8, static_cast<int>(Distance(a, b) / 3));
    for (int k = 1; k < steps; ++k) {
      const cv::Point2f p = a + (b - a) * (static_cast<float>(k) / steps);
      const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
      ++total;
      if (x < 0 || y < 0 || x >= edges.cols || y >= edges.rows) continue;
      on += edges.at<std::uint8_t>(y, x) != 0;
    }
  }
  return total == 0 ? 0.0 : static_cast<double>(on) / total;
}

// The quadrilateral with each side moved outward by `by` pixels.
std::array<cv::Point2f, 4> Grow(const std::array<cv::Point2f, 4>& q, double by) {
  std::array<cv::Point2f, 4> out = q;
  if (by == 0.0) return out;
  cv::Point2f centre(0, 0);
  for (const cv::Point2f& p : q) centre += p * 0.25f;
  std::array<cv::Vec4f, 4> lines;  // direction, point
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f a = q[static_cast<std::size_t>(i)],
                      b = q[static_cast<std::size_t>((i + 1) % 4)];
    const cv::Point2f dir = (b - a) * static_cast<float>(1.0 / std::max(1e-6, Distance(a, b)));
    cv::Point2f normal(-dir.y, dir.x);
    if (normal.dot(a - centre) < 0) normal = -normal;
    const cv::Point2f moved = a + normal * static_cast<float>(by);
    lines[static_cast<std::size_t>(i)] = cv::Vec4f(dir.x, dir.y, moved.x, moved.y);
  }
  for (int i = 0; i < 4; ++i) {
    const cv::Vec4f& l1 = lines[static_cast<std::size_t>((i + 3) % 4)];
    const cv::Vec4f& l2 = lines[static_cast<std::size_t>(i)];
    const double det = l1[0] * l2[1] - l1[1] * l2[0];
    if (std::fabs(det) < 1e-6) return q;
    const double t = ((l2[2] - l1[2]) * l2[1] - (l2[3] - l1[3]) * l2[0]) / det;
    out[static_cast<std::size_t>(i)] =
        cv::Point2f(static_cast<float>(l1[2] + t * l1[0]), static_cast<float>(l1[3] + t * l1[1]));
  }
  return out;
}

void Consider(const std::vector<std::vector<cv::Point>>& contours, double imageArea,
              const cv::Mat& edges, std::array<cv::Point2f, 4>* best, double* bestScore,
              double grow = 0.0) {
  for (const std::vector<cv::Point>& c : contours) {
    const double contourArea = cv::contourArea(c);
    if (contourArea < 0.04 * imageArea) continue;
    std::array<cv::Point2f, 4> q;
    if (!QuadOf(c, &q)) continue;
    q = Grow(q, grow);
    const double area = Score(q, imageArea);
    if (area == 0.0) continue;
    // A card fills its quadrilateral and has edges all along it.
    const double fill = std::min(1.0, contourArea / area);
    const double s = area * fill * fill * EdgeSupport(q, edges);
    if (s > *bestScore) {
      *bestScore = s;
      *best = q;
    }
  }
}

// A light object lying under the card's edge joins the card's paper at
// every level, and the edge between them is too faint to cut along. The
// union is not convex: where the object meets the card's sides the outline
// turns in. Cutting between those inward corners leaves the card whole.
void ConsiderSplit(const std::vector<std::vector<cv::Point>>& contours, cv::Size size,
                   double imageArea, const cv::Mat& edges, std::array<cv::Point2f, 4>* best,
                   double* bestScore) {
  for (const std::vector<cv::Point>& c : contours) {
    if (cv::contourArea(c) < 0.04 * imageArea) continue;
    // Only outlines that are not card-shaped themselves.
    std::array<cv::Point2f, 4> whole;
    if (QuadOf(c, &whole) && Score(whole, imageArea) > 0.0) continue;
    std::vector<int> hull;
    cv::convexHull(c, hull, false, false);
    if (hull.size() < 4) continue;
    std::vector<cv::Vec4i> defects;
    try {
      cv::convexityDefects(c, hull, defects);
    } catch (const cv::Exception&) {
      continue;  // a self-touching outline: nothing to split
    }
    const double deep = 0.03 * std::sqrt(cv::contourArea(c));
    std::vector<cv::Point> inward;
    for (const cv::Vec4i& d : defects)
      if (d[3] / 256.0 > deep) inward.push_back(c[static_cast<std::size_t>(d[2])]);
    if (inward.size() < 2 || inward.size() > 6) continue;
    cv::Mat piece = cv::Mat::zeros(size, CV_8U);
    cv::drawContours(piece, std::vector<std::vector<cv::Point>>{c}, 0, 255, cv::FILLED);
    for (std::size_t i = 0; i < inward.size(); ++i)
      for (std::size_t j = i + 1; j < inward.size(); ++j)
        cv::line(piece, inward[i], inward[j], 0, 3);
    std::vector<std::vector<cv::Point>> parts;
    cv::findContours(piece, parts, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    Consider(parts, imageArea, edges, best, bestScore);
  }
}

// How much of a side shows the card's border: the share of points along its
// middle where the paper just inside is clearly lighter than what lies just
// outside. Points whose test pixels fall outside the picture do not count
// (a card cut by the picture's edge); a side mostly outside scores 0.
double BorderSupport(const cv::Mat& lightness, const cv::Point2f& a, const cv::Point2f& b,
                     const cv::Point2f& outward) {
  constexpr int kSamples = 64;
  constexpr double kStep = 8.0;  // lightness units, blurred
  int in = 0, on = 0;
  for (int k = 0; k < kSamples; ++k) {
    const cv::Point2f p = a + (b - a) * static_cast<float>(0.1 + 0.8 * k / (kSamples - 1));
    const cv::Point2f pi = p - outward * 3.0f, po = p + outward * 3.0f;
    const int xi = static_cast<int>(std::lround(pi.x)), yi = static_cast<int>(std::lround(pi.y));
    const int xo = static_cast<int>(std::lround(po.x)), yo = static_cast<int>(std::lround(po.y));
    if (xi < 0 || yi < 0 || xi >= lightness.cols || yi >= lightness.rows || xo < 0 || yo < 0 ||
        xo >= lightness.cols || yo >= lightness.rows)
      continue;
    ++in;
    on += lightness.at<std::uint8_t>(yi, xi) - lightness.at<std::uint8_t>(yo, xo) > kStep;
  }
  return in < kSamples * 3 / 10 ? 0.0 : static_cast<double>(on) / in;
}

// A side that a light object under the card (or the picture's edge) pulled
// off the border is moved onto it: each side's ends are shifted along its
// normal, by up to a third of the card's other dimension, to where the
// border shows best. A side is moved only when the border shows along it
// clearly better than along the side as found, so outlines that fit stay
// exactly as they were.
std::array<cv::Point2f, 4> RefineSides(const std::array<cv::Point2f, 4>& quad,
                                       const cv::Mat& lightness, double imageArea) {
  std::array<cv::Point2f, 4> q = quad;
  cv::Point2f centre(0, 0);
  for (const cv::Point2f& p : q) centre += p * 0.25f;
  // Each side as two points on its line.
  std::array<std::pair<cv::Point2f, cv::Point2f>, 4> sides;
  bool moved = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const cv::Point2f a = q[i], b = q[(i + 1) % 4];
    sides[i] = {a, b};
    const double len = Distance(a, b);
    if (len < 1.0) return quad;
    const cv::Point2f dir = (b - a) * static_cast<float>(1.0 / len);
    cv::Point2f n(-dir.y, dir.x);
    if (n.dot(a - centre) < 0) n = -n;
    const double found = BorderSupport(lightness, a, b, n);
    if (found >= 0.8) continue;
    const double across = 0.5 * (Distance(q[(i + 3) % 4], a) + Distance(b, q[(i + 2) % 4]));
    const int range = static_cast<int>(0.35 * across);
    const int step = std::max(1, range / 16);
    double best = found;
    int bestA = 0, bestB = 0;
    auto tryShift = [&](int da, int db) {
      const double s = BorderSupport(lightness, a + n * static_cast<float>(da),
                                     b + n * static_cast<float>(db), n);
      if (s > best) best = s, bestA = da, bestB = db;
    };
    for (int da = -range; da <= range; da += step)
      for (int db = -range; db <= range; db += step) tryShift(da, db);
    const int coarseA = bestA, coarseB = bestB;
    for (int da = coarseA - step + 1; da < coarseA + step; ++da)
      for (int db = coarseB - step + 1; db < coarseB + step; ++db) tryShift(da, db);
    if (best < 0.75 || best < found + 0.2) continue;
    sides[i] = {a + n * static_cast<float>(bestA), b + n * static_cast<float>(bestB)};
    moved = true;
  }
  if (!moved) return quad;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& l1 = sides[(i + 3) % 4];
    const auto& l2 = sides[i];
    const cv::Point2f d1 = l1.second - l1.first, d2 = l2.second - l2.first;
    const double det = d1.x * d2.y - d1.y * d2.x;
    if (std::fabs(det) < 1e-6) return quad;
    const cv::Point2f w = l2.first - l1.first;
    const double t = (w.x * d2.y - w.y * d2.x) / det;
    q[i] = l1.first + d1 * static_cast<float>(t);
  }
  return Score(q, imageArea) > 0.0 ? q : quad;
}

}  // namespace

std::optional<std::array<cv::Point2f, 4>> LocateCard(const cv::Mat& image) {
  if (image.empty()) return std::nullopt;
  // Work at about 800 px: enough for the outline, cheap at 4000 px.
  const double scale = std::min(1.0, 800.0 / std::max(image.cols, image.rows));
  cv::Mat small;
  cv::resize(image, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::Mat lightness;
  if (small.channels() == 3) {
    std::vector<cv::Mat> planes;
    cv::split(small, planes);
    lightness = cv::min(cv::min(planes[0], planes[1]), planes[2]);
  } else {
    lightness = small;
  }
  cv::GaussianBlur(lightness, lightness, cv::Size(5, 5), 0);
  const double area = static_cast<double>(small.cols) * small.rows;
  std::array<cv::Point2f, 4> best{};
  double bestScore = 0.0;
  const int k =
      std::max(3, static_cast<int>(std::lround(std::max(small.cols, small.rows) * 0.015)) | 1);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
  // Edges (dilated a little so that a blurred border still counts).
  cv::Mat edges;
  cv::Canny(lightness, edges, 30, 90);
  cv::dilate(edges, edges, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
  // The card's paper: light and nearly grey. Several levels from the Otsu
  // level up, since a light object behind the card can join it at the
  // lower ones.
  cv::Mat mask;
  const double otsu = cv::threshold(lightness, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  for (int k = 0; k < 3; ++k) {
    cv::threshold(lightness, mask, otsu + k * (255.0 - otsu) / 5.0, 255, cv::THRESH_BINARY);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    Consider(contours, area, edges, &best, &bestScore);
    ConsiderSplit(contours, mask.size(), area, edges, &best, &bestScore);
    // A light background can join the card's paper along a side where the
    // card's border is still a clear edge: cut along the edges. The pieces
    // lie inside the dilated edges, so they are grown back out onto them.
    cv::Mat cut = mask & ~edges;
    contours.clear();
    cv::findContours(cut, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    Consider(contours, area, edges, &best, &bestScore, kEdgeInset);
  }
  // The border itself, where the background is as light as the card.
  {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    Consider(contours, area, edges, &best, &bestScore);
  }
  for (cv::Point2f& p : best) p *= static_cast<float>(1.0 / scale);
  // Too small to read: a card needs about 180 px across for its smallest
  // printed text.
  if (bestScore > 0.0 && Distance(best[0], best[1]) < kMinCardWidth) bestScore = 0.0;
  // A scan cropped to the card: the picture has the card's shape and a
  // light edge all round, and any outline inside it (the photo area) is
  // much smaller than the picture.
  const double aspect = static_cast<double>(image.cols) / image.rows;
  bool scan = image.cols >= kMinCardWidth && std::fabs(aspect / kAspect - 1.0) < 0.06;
  // A flat sheet of the card's shape carries no print: no card to read.
  if (scan) {
    cv::Scalar mean, spread;
    cv::meanStdDev(lightness, mean, spread);
    scan = spread[0] >= kMinScanSpread;
  }
  if (scan && bestScore > 0.0) {
    const std::vector<cv::Point2f> quad(best.begin(), best.end());
    const int b = std::max(2, lightness.cols / 50);
    cv::Mat inner = cv::Mat::zeros(lightness.size(), CV_8U);
    cv::rectangle(inner, cv::Rect(b, b, lightness.cols - 2 * b, lightness.rows - 2 * b), 255,
                  cv::FILLED);
    const double edgeLight = cv::mean(lightness, ~inner)[0];
    scan = cv::contourArea(quad) < 0.6 * static_cast<double>(image.cols) * image.rows &&
           edgeLight > 150.0;
  }
  if (bestScore == 0.0 || scan) {
    if (scan) {
      const float w = static_cast<float>(image.cols), h = static_cast<float>(image.rows);
      return std::array<cv::Point2f, 4>{cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h),
                                        cv::Point2f(0, h)};
    }
    return std::nullopt;
  }
  // Refined in the reduced picture; an outline left as it was keeps its
  // exact corners.
  std::array<cv::Point2f, 4> reduced = best;
  for (cv::Point2f& p : reduced) p *= static_cast<float>(scale);
  const std::array<cv::Point2f, 4> refined = RefineSides(reduced, lightness, area);
  if (refined != reduced) {
    best = refined;
    for (cv::Point2f& p : best) p *= static_cast<float>(1.0 / scale);
  }
  return best;
}

cv::Mat RectifyCard(const cv::Mat& image, const std::array<cv::Point2f, 4>& corners) {
  const std::vector<cv::Point2f> src(corners.begin(), corners.end());
  const std::vector<cv::Point2f> dst = {
      {0, 0},
      {static_cast<float>(kRectifiedWidth), 0},
      {static_cast<float>(kRectifiedWidth), static_cast<float>(kRectifiedHeight)},
      {0, static_cast<float>(kRectifiedHeight)}};
  cv::Mat out;
  // Area-like sampling when the card is larger than the target.
  const double sourceWidth = Distance(corners[0], corners[1]);
  const int interpolation = sourceWidth > 1.5 * kRectifiedWidth ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::Mat source = image;
  std::vector<cv::Point2f> from = src;
  if (sourceWidth > 1.5 * kRectifiedWidth) {
    // warpPerspective does not average: shrink first so strokes stay whole.
    const double s = 1.2 * kRectifiedWidth / sourceWidth;
    cv::resize(image, source, cv::Size(), s, s, cv::INTER_AREA);
    for (cv::Point2f& p : from) p *= static_cast<float>(s);
  }
  cv::warpPerspective(source, out, cv::getPerspectiveTransform(from, dst),
                      cv::Size(kRectifiedWidth, kRectifiedHeight),
                      interpolation == cv::INTER_AREA ? cv::INTER_LINEAR : interpolation,
                      cv::BORDER_REPLICATE);
  return out;
}

}  // namespace read
}  // namespace idchar
