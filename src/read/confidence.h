// Confidences in [0, 1] from the engine's distances: how much better the
// chosen candidate scores than its rivals, and how well it scores at all,
// mapped through a table fitted on held-out rendered cards so that 0.9
// means right about nine times in ten.
#pragma once

#include <vector>

#include "cell.h"

namespace idchar {
namespace read {

// The share of the cell's candidates' weight that candidate `k` holds, before
// calibration. -1 (no candidate fits) gives 0.
double RawCandidateScore(const Cell& cell, int k);

// The calibrated confidence of a character from its raw score.
double CalibratedCharConfidence(double raw);
// The calibrated confidence of a field from the product of its characters'
// raw scores.
double CalibratedFieldConfidence(double rawProduct);

// The reliability table in use: bin upper bounds of the raw score and the
// calibrated value at each (for the README and the evaluation).
struct CalibrationPoint {
  double raw;
  double calibrated;
};
const std::vector<CalibrationPoint>& CharCalibration();
const std::vector<CalibrationPoint>& FieldCalibration();

}  // namespace read
}  // namespace idchar
