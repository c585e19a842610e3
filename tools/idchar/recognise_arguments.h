// The command line of `idchar recognise`: its options as CLI11 reads them,
// then checked as a whole into RecogniseOptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "recognise_options.h"

namespace idchar {
namespace cli {

// The options as CLI11 reads them, before the checks that need several.
struct RecogniseArguments {
  std::vector<std::string> images;
  std::vector<std::string> boxes;
  std::string boxesFile;
  std::string field;
  std::string range;
  std::int32_t top = classes::kReportedCandidates;
  bool json = false;
  bool tsv = false;
  bool header = false;
  std::string modelDir;
  std::int32_t threads = 0;
  bool progress = false;
  bool noProgress = false;
};

// Adds the options of `idchar recognise` to `command`, bound to `arguments`.
void AddRecogniseOptions(CLI::App* command, RecogniseArguments* arguments);

// The checked options; false with a message naming the option otherwise.
// Reads --boxes FILE.
bool FinishRecogniseOptions(const RecogniseArguments& arguments, RecogniseOptions* options,
                            std::string* error);

}  // namespace cli
}  // namespace idchar
