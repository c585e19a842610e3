// One field line through the segmenter and the engine: the cells with the
// ten candidates of each, the class range chosen by the field and the
// cell's shape.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "cell.h"
#include "idchar/recognition.hpp"
#include "segment.h"

namespace idchar {
namespace read {

// The engine's ranked answers appended to the cell's candidates, best first.
void AppendCandidates(const Recognition& r, Cell* cell);

// How a field's line is cut and which classes its cells search.
struct FieldProfile {
  CellShape shape = CellShape::kSquare;
  Classes classes = Classes::Chinese();
  std::int32_t expectedCells = 0;
};
FieldProfile ProfileOf(const std::string& field);

// `grey` is the whole page (ink dark); `line` the rectangle of the line;
// `photoScale` the photograph's pixels per pixel of `grey` (a rectified card
// is sampled from a photograph of its own size). Where small print's doubtful
// cells were read again from several samplings (cell_looks.h), `plain` gets
// the cells as first read, one for one; otherwise it is left empty.
std::vector<Cell> ReadCells(RecognitionContext& context, const cv::Mat& grey, const cv::Rect& line,
                            const std::string& field, double photoScale = 1.0,
                            std::vector<Cell>* plain = nullptr);

// A number before its unit in an address that the segmenter took for one
// Chinese character (87号 read as 幻号, 12组 as 口组): the cell is cut into
// two or three digits, each searched over the digits alone, and the digits
// replace it when they read better, on average, than it does as one
// character; between two units (号15栋 read as 号巧栋), where only a number
// can stand, a little worse will do. `cells` are the field's cells, its lines joined; those before
// `from` (the division names) are left as they are.
void SplitNumbersBeforeUnits(RecognitionContext& context, const cv::Mat& grey,
                             std::vector<Cell>* cells, std::size_t from = 0);

// Addresses and authorities start with division names: where the cells
// hold all but one character of a name there, that character's own score
// at its cell joins the cell's candidates, so that the decoder can weigh
// the name although the engine's ten best missed one of its characters.
// The words of addresses (街道 社区) and authorities (公安局 分局) get the
// same where all but one of their characters are read.
// `cells` are the field's cells, its lines joined. Addresses then have
// their numbers after the division names split (SplitNumbersBeforeUnits).
void AddDivisionCandidates(RecognitionContext& context, const cv::Mat& grey,
                           const std::string& field, std::vector<Cell>* cells);

}  // namespace read
}  // namespace idchar
