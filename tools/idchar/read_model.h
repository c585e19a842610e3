// The model for the read commands: --model, or the default directory.
#pragma once

#include <memory>
#include <string>

#include "idchar/recognition.hpp"

namespace idchar {
namespace cli {

// Loads the model and makes one context; prints the reason and returns
// false when that fails. `program` prefixes the messages.
bool OpenReadContext(const std::string& directory, const char* program,
                     std::unique_ptr<RecognitionContext>* context);

}  // namespace cli
}  // namespace idchar
