// `idchar check-model [DIR]`: loads the data files of DIR (by default the
// engine's own directory) and reports whether chinese.lib looks trained.
#pragma once

#include <string>
#include <vector>

namespace idchar {
namespace cli {

// Exit status 0 when the model looks trained, 1 when it loads but does not,
// 6 when the data files do not load.
int RunCheckModel(const std::string& directory, bool json);
// The command line after "check-model": [DIR] [--json] [--help].
int CheckModelMain(const std::vector<std::string>& args);

}  // namespace cli
}  // namespace idchar
