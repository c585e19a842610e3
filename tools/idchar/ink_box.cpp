/*
 * Picks a dark/light threshold from an image's grey histogram and bounds the dark pixels with it.
 * FindInkBox counts the levels, OtsuThreshold scores the possible splits, and a second pass over
 * the pixels grows the box around the dark ones.
 */
#include "ink_box.h"

namespace idchar {
namespace cli {

std::int32_t OtsuThreshold(const std::uint64_t histogram[256]) {
  double total = 0.0;
  double totalSum = 0.0;
  for (int v = 0; v < 256; ++v) {
    total += static_cast<double>(histogram[v]);
    totalSum += static_cast<double>(histogram[v]) * v;
  }
  std::int32_t best = -1;
  double bestScore = 0.0;
  double dark = 0.0;
  double darkSum = 0.0;
  for (int t = 0; t < 255; ++t) {
    dark += static_cast<double>(histogram[t]);
    darkSum += static_cast<double>(histogram[t]) * t;
    const double light = total - dark;
    // A split with an empty side would divide by zero below; skipping it also leaves best at -1
    // for a flat or empty image.
    if (dark == 0.0 || light == 0.0) continue;
    // Between-class variance times total^2: (S w0 - N s0)^2 / (w0 w1).
    const double d = totalSum * dark - total * darkSum;
    const double score = d * d / (dark * light);
    // Ties keep the earlier level: with 10 pixels at 50 and 10 at 200, t = 50 to 199 all score
    // 2250000, and 50 stays.
    if (score > bestScore) {
      bestScore = score;
      best = t;
    }
  }
  return best;
}

bool FindInkBox(const GreyImage& image, Box* box) {
  std::uint64_t histogram[256] = {};
  for (std::uint8_t v : image.pixels) ++histogram[v];
  const std::int32_t threshold = OtsuThreshold(histogram);
  if (threshold < 0) return false;
  // Starts inside out, so the first ink pixel sets all four edges. A threshold of 0 or more means
  // at least one pixel is dark.
  Box ink{image.width, image.height, -1, -1};
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.width;
    for (std::int32_t x = 0; x < image.width; ++x) {
      if (row[x] > threshold) continue;
      if (x < ink.left) ink.left = x;
      if (x >= ink.right) ink.right = x + 1;
      if (y < ink.top) ink.top = y;
      ink.bottom = y + 1;
    }
  }
  *box = ink;
  return true;
}

}  // namespace cli
}  // namespace idchar
