#include "read_model.h"

#include <cstdio>

#include "model_directory.h"

namespace idchar {
namespace cli {

bool OpenReadContext(const std::string& directory, const char* program,
                     std::unique_ptr<RecognitionContext>* context) {
  // The same model directory as every other tool: --model-dir, then
  // IDCHAR_MODEL_DIR, then the build's or the installed data.
  const std::string dir = tools::ChooseModelDirectory(directory);
  std::string error;
  const std::shared_ptr<const RecognitionModel> model = tools::LoadModel(dir, program, &error);
  if (!model) {
    std::fprintf(stderr, "%s: the model did not load: %s\n", program, error.c_str());
    return false;
  }
  *context = std::make_unique<RecognitionContext>(model);
  if (!(*context)->ok()) {
    std::fprintf(stderr, "%s: no memory for a recognition context\n", program);
    return false;
  }
  return true;
}

}  // namespace cli
}  // namespace idchar
