// Cutting one printed line into character cells. The line is over-segmented
// into atoms (runs of ink columns, wide runs cut again at projection
// minima); a dynamic programme over spans of atoms then picks the cells
// whose recognition scores, plus a shape cost, add up to the least.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "cell.h"

namespace idchar {
namespace read {

enum class CellShape {
  kSquare,  // Chinese characters: about as wide as the line is high
  kNarrow,  // digits and X
  kMixed,   // Chinese characters with digits among them (addresses)
};

// Recognises one candidate cell; false when the engine refuses the box.
// The cost the cell adds to a path is Cell::candidates[0].distance.
using CellScorer = std::function<bool(const CharBox& box, Cell* cell)>;

struct LineInk {
  cv::Mat mask;              // 255 = ink, the line's own pixels (specks removed)
  std::int32_t originX = 0;  // page position of mask pixel (0, 0)
  std::int32_t originY = 0;
  std::int32_t height = 0;      // character height, pixels
  std::int32_t bandTop = 0;     // rows of the line inside the mask
  std::int32_t bandBottom = 0;  // exclusive
};

// The line's ink inside `grey` (the crop of the line), with the components
// that are specks, or parts of neighbouring lines, removed. With
// `punctuation`, dots and dashes (the validity's 2015.03.02-2025.03.02) go
// too: the engine has no classes for them.
LineInk FindLineInk(const cv::Mat& grey, std::int32_t originX, std::int32_t originY,
                    CellShape shape, bool punctuation = false);

// Cells of the line, left to right. `expectedCells` > 0 (the number field's
// 18) makes paths with that many cells preferred.
std::vector<Cell> SegmentLine(const LineInk& ink, CellShape shape, const CellScorer& score,
                              std::int32_t expectedCells = 0);

}  // namespace read
}  // namespace idchar
