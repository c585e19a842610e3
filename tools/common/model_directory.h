// Where the tools find the data files (IdCardCode.dat and chinese.lib), and
// the model loaded from there through the C++ interface.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "idchar/recognition.hpp"

namespace idchar {
namespace tools {

constexpr int kExitNoModel = 6;  // the same status in every tool

// --model-dir when given, else IDCHAR_MODEL_DIR when set, else the program's
// own directory when it holds chinese.lib (a build tree), else the installed
// data directory, found relative to the program.
std::string ChooseModelDirectory(const std::string& option);

// What keeps `directory` from serving as a model directory, naming the file
// ("…/chinese.lib: missing"); empty when both files are there.
std::string CheckModelFiles(const std::string& directory);

// The model from `directory`; null with `error` naming the file and the
// fault. Warnings of the load (e.g. a model that looks untrained) are
// printed on stderr as "PROGRAM: warning: …".
std::shared_ptr<const RecognitionModel> LoadModel(const std::string& directory,
                                                  const std::string& program, std::string* error);

}  // namespace tools
}  // namespace idchar
