// Why a load from a directory failed, in words: which data file and what is
// wrong with it. Used by the C++ interface after a load reported failure.
#pragma once

#include <string>

namespace idchar {

// The first problem found with IdCardCode.dat, then chinese.lib, in
// `directory`; empty when both look loadable (the load then failed for
// lack of memory).
std::string DiagnoseDataFiles(const std::string& directory);

}  // namespace idchar
