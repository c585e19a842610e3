// `make_codes CHARSET OUT` and `idchar make-codes`: the code table file
// from the class list, the command line apart from the list's parser.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace idchar {
namespace codes {

enum MakeCodesStatus : int {
  kMakeCodesWritten = 0,
  kMakeCodesInvalidList = 1,
  kMakeCodesUsage = 2,
  kMakeCodesFileError = 3,
};

struct MakeCodesArguments {
  std::string charset;
  std::string out;
};

// The positional CHARSET and OUT, bound to `arguments`.
void AddMakeCodesOptions(CLI::App* command, MakeCodesArguments* arguments);
// Returns a MakeCodesStatus; messages start with `program`.
int RunMakeCodes(const MakeCodesArguments& arguments, const std::string& program);
int MakeCodesMain(int argc, char** argv);

}  // namespace codes
}  // namespace idchar
