// A character cell of a line and the engine's candidates for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "idchar/recognition.hpp"

namespace idchar {
namespace read {

struct Candidate {
  std::string text;  // the character (UTF-8)
  std::int32_t classIndex = -1;
  float distance = 0.0f;              // the classifier's score, smaller is better
  std::int32_t reportedDistance = 0;  // as the exports report it
};

struct Cell {
  CharBox box;                        // page coordinates, right and bottom exclusive
  std::vector<Candidate> candidates;  // best first; empty when the engine refused the box
  double confidence = 0.0;            // of the best candidate, [0, 1]
};

}  // namespace read
}  // namespace idchar
