/*
 * Turns a directory name into a ready recognition context, reporting on stderr which step failed.
 */
#include "read_model.h"

#include <cstdio>

namespace idchar {
namespace cli {

bool OpenReadContext(const std::string& directory, const char* program,
                     std::unique_ptr<RecognitionContext>* context) {
  const std::string dir = directory.empty() ? RecognitionModel::DefaultDirectory() : directory;
  const ModelLoad load = RecognitionModel::Load(dir);
  if (!load.model) {
    std::fprintf(stderr, "%s: the model did not load from %s: %s\n", program, dir.c_str(), load.error.c_str());
    return false;
  }
  *context = std::make_unique<RecognitionContext>(load.model);
  // The context object exists even when it is not usable, so callers must go by the return value
  // and not by a null test.
  if (!(*context)->ok()) {
    std::fprintf(stderr, "%s: no memory for a recognition context\n", program);
    return false;
  }
  return true;
}

}  // namespace cli
}  // namespace idchar
