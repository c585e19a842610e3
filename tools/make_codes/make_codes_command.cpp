// `make_codes CHARSET OUT`: the code table file IdCardCode.dat from the class list.
#include <cstdio>
#include <string>
#include <vector>

#include "charset_list.h"

namespace idchar {
namespace codes {
namespace {

const char kUsageText[] =
    "usage: make_codes CHARSET OUT\n"
    "\n"
    "Writes the code table file (IdCardCode.dat) from the class list CHARSET\n"
    "(data/charset.tsv: index, character, code-page bytes in hex, group):\n"
    "the count 4410 and three zero words, then each class's code, two bytes for\n"
    "a Chinese character, one for 0..9 and X. The same list gives the same bytes.\n"
    "\n"
    "exit status: 0 written, 1 invalid class list, 2 usage, 3 file not readable\n"
    "or not writable\n";

enum : int { kWritten = 0, kInvalidList = 1, kUsageError = 2, kFileError = 3 };

}  // namespace

int MakeCodesMain(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsageText, stdout);
    return kWritten;
  }
  if (args.size() != 2 || args[0].empty() || args[1].empty() || args[0][0] == '-' ||
      args[1][0] == '-') {
    std::fputs(kUsageText, stderr);
    return kUsageError;
  }
  std::string text;
  if (!ReadWholeFile(args[0], &text)) {
    std::fprintf(stderr, "make_codes: %s: cannot read the class list\n", args[0].c_str());
    return kFileError;
  }
  std::vector<CharsetClass> classes;
  std::string error;
  if (!ParseCharset(text, &classes, &error)) {
    std::fprintf(stderr, "make_codes: %s: %s\n", args[0].c_str(), error.c_str());
    return kInvalidList;
  }
  if (!WriteCodeTableFile(args[1], classes, &error)) {
    std::fprintf(stderr, "make_codes: %s\n", error.c_str());
    return kFileError;
  }
  return kWritten;
}

}  // namespace codes
}  // namespace idchar
