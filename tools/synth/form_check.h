// Faces made for the traditional or Japanese forms draw many characters
// exactly as the simplified forms and some differently (another component,
// another stroke). A glyph in another form is another shape, so such a face
// is drawn only for the characters whose glyph lies as near the simplified
// reference faces as the face's typical glyph does.
#pragma once

#include <cstdint>
#include <vector>

#include "feature_batch.h"

namespace idchar {
namespace synth {

// Clears u->coverage for the characters of the `check` faces that fail.
// The references are the table's `reference` faces, whichever faces the
// universe holds, so the decision for a face does not depend on the
// selection. Deterministic for any number of threads.
std::vector<FormCheckFigures> CheckFaceForms(SampleUniverse* u, std::int32_t threads);

}  // namespace synth
}  // namespace idchar
