// Instruction-set versions of the spectral layer's hot stages.
#pragma once

#include <cstdint>

#include "features/spectral.h"

namespace idchar {

// The row stage of the inverse transform for all 64 rows: from the column
// transforms cr/ci[v * 64 + y] of the occupied half-plane columns, the
// values / 4096 rounded to float (the lower end of each value's margin).
// Positions y * 64 + x whose margin straddles a rounding boundary go to
// `flagged` (up to 4096); returns their number.
int InverseRowsAvx2(const SpectralPlan& plan, const double* cr, const double* ci, const bool* occupied,
                    double margin, float* image, std::uint16_t* flagged);

}  // namespace idchar
