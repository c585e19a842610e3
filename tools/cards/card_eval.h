// The reader measured on rendered cards: per field the exact-match rate and
// the character accuracy, the reliability of the confidences, and speed.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace idchar {
namespace cards {

struct EvalOptions {
  std::uint32_t count = 200;
  std::uint64_t seed = 1000;
  std::string side = "both";
  std::string modelDirectory;  // default: the engine's own directory
  std::string dataDirectory;
  int minWidth = 400;
  int maxWidth = 4000;
  int threads = 1;
  bool verbose = false;
  std::string calibrationOut;    // write the fitted calibration table here
  std::string misreadDirectory;  // save the photographs of cards with a field read wrong
};

void AddEvalOptions(CLI::App* app, EvalOptions* options);
int RunCardEval(const EvalOptions& options);

}  // namespace cards
}  // namespace idchar
