// `idchar recognise`: one character box of an image file through the engine.
#pragma once

#include <string>
#include <vector>

namespace idchar {
namespace cli {

extern const char kRecogniseHelp[];

// Returns the exit status (cli_options.h).
int RecogniseMain(const std::vector<std::string>& args);

}  // namespace cli
}  // namespace idchar
