#include "confidence.h"

#include <algorithm>
#include <cmath>

namespace idchar {
namespace read {
namespace {

// Distance scale of the engine: a right character typically scores 20 to
// 80, its nearest rival 100 to 300 (measured on rendered card lines).
constexpr double kTemperature = 25.0;
// A best distance past this is unlike any printed character.
constexpr double kPlausible = 160.0;

double Interpolate(const std::vector<CalibrationPoint>& table, double raw) {
  if (table.empty()) return raw;
  if (raw <= table.front().raw)
    return table.front().calibrated * raw / std::max(table.front().raw, 1e-9);
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (raw <= table[i].raw && table[i].raw > table[i - 1].raw) {
      const double t = (raw - table[i - 1].raw) / (table[i].raw - table[i - 1].raw);
      return table[i - 1].calibrated + t * (table[i].calibrated - table[i - 1].calibrated);
    }
  }
  return table.back().calibrated;
}

}  // namespace

double RawCandidateScore(const Cell& cell, int k) {
  if (k < 0 || k >= static_cast<int>(cell.candidates.size())) return 0.0;
  const double best = cell.candidates.front().distance;
  double total = 0.0;
  for (const Candidate& c : cell.candidates) total += std::exp(-(c.distance - best) / kTemperature);
  // The classes beyond the ten listed weigh as much as one more rival at the
  // last listed distance.
  total += std::exp(-(cell.candidates.back().distance - best) / kTemperature);
  const double share =
      std::exp(-(cell.candidates[static_cast<std::size_t>(k)].distance - best) / kTemperature) /
      total;
  const double fit = 1.0 / (1.0 + std::exp((best - kPlausible) / 20.0));
  return share * fit;
}

const std::vector<CalibrationPoint>& CharCalibration() {
  static const std::vector<CalibrationPoint> table = {
#include "calibration_chars.inc"
  };
  return table;
}

const std::vector<CalibrationPoint>& FieldCalibration() {
  static const std::vector<CalibrationPoint> table = {
#include "calibration_fields.inc"
  };
  return table;
}

double CalibratedCharConfidence(double raw) {
  return std::clamp(Interpolate(CharCalibration(), raw), 0.0, 1.0);
}

double CalibratedFieldConfidence(double rawProduct) {
  return std::clamp(Interpolate(FieldCalibration(), rawProduct), 0.0, 1.0);
}

}  // namespace read
}  // namespace idchar
