// What the reader's tests share: the trained model when one is at hand (the
// tests that need it skip otherwise), and rendered card text.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "idchar/recognition.hpp"

namespace idchar {
namespace read_test {

// IDCHAR_MODEL_DIR, else the build's bin/ (where scripts/setup.sh puts the
// trained model); null when neither holds one.
inline std::shared_ptr<const RecognitionModel> TrainedModel() {
  static const std::shared_ptr<const RecognitionModel> model = [] {
    const char* env = std::getenv("IDCHAR_MODEL_DIR");
    const std::string dir = env != nullptr ? env : std::string(IDCHAR_BINARY_DIR) + "/bin";
    ModelLoad load = RecognitionModel::Load(dir);
    // A model that does not look trained (tests' synthetic ones) cannot read.
    if (!load.warnings.empty()) return std::shared_ptr<const RecognitionModel>();
    return load.model;
  }();
  return model;
}

}  // namespace read_test
}  // namespace idchar
