// `idchar check-model [DIR]`: loads the data files of DIR (by default the
// model directory) and reports whether chinese.lib looks trained.
#pragma once

#include <string>

namespace idchar {
namespace cli {

// Exit status 0 when the model looks trained, 1 when it loads but does not,
// 6 when the data files do not load.
int RunCheckModel(const std::string& directory, bool json);

}  // namespace cli
}  // namespace idchar
