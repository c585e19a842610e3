// A look at loaded model tables for the signs of a damaged or untrained
// file. The format validates no value and the engine accepts any (results
// are then the failure distances or arbitrary), so this only reports.
#pragma once

#include <cstdint>

#include "classify/classifier.h"
#include "idchar/recognition.hpp"

namespace idchar {

// The counts and verdict are those of the C++ interface's ModelCheck.
ModelCheck CheckModelTables(const ModelTables& tables);

}  // namespace idchar
