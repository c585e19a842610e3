// Small print read from several samplings: a cell whose reading is in doubt
// is read again (its box moved a pixel, the page sampled otherwise), and the
// engine's answers are combined per class, so that what one sampling of a
// few pixels happens to blur does not decide the character alone.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "cell.h"
#include "field_decode.h"
#include "idchar/recognition.hpp"
#include "segment.h"

namespace idchar {
namespace read {

// Whether a cell's reading is in doubt enough to look again: its second
// candidate close behind the best.
bool NeedsMoreLooks(const Cell& cell);

// The looks' candidates combined: each class's mean distance over the looks,
// a class missing from a look's ten taking that look's last distance and a
// margin there; the ten best, best first. `looks` are the same cell's
// readings; the first gives the box. Looks with no candidates are left out.
Cell CombineLooks(const std::vector<Cell>& looks);

// Another reading of a cell, given its box: the box moved, or another
// sampling of the page; `weight` is how many looks it counts as.
struct Look {
  CellScorer read;
  int weight = 1;
};

// Reads `cell` again with each of `looks` and keeps the candidates of all
// the readings combined, the cell's own among them.
void LookAgain(const std::vector<Look>& looks, Cell* cell);

// How many of an address's leading characters its decoded division names
// cover (province, prefecture, county, township).
std::size_t DivisionLength(const FieldValue& value);

// A field's cells decoded, their division candidates added first
// (AddDivisionCandidates). `looked` are the cells with the looks combined,
// `plain` the same cells as first read, or empty where no cell was looked at
// again. Combined distances can knock out a division name that the plain
// candidates supported; where the plain cells match longer division names,
// they stand for those names and the looked cells for the rest.
FieldValue DecodeWithLooks(RecognitionContext& context, const cv::Mat& grey,
                           const std::string& field, const std::vector<Cell>& plain,
                           std::vector<Cell> looked);

}  // namespace read
}  // namespace idchar
