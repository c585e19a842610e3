// Where the library module itself lives, so the data files are found beside
// it whatever the host's executable or working directory.
#pragma once

#include <string>

namespace idchar {

// The directory of the module holding this code, without a trailing
// separator; empty when it cannot be determined.
std::string ModuleDirectory();
// The platform's path separator ('\\' on Windows, '/' elsewhere).
char PathSeparator();

}  // namespace idchar
