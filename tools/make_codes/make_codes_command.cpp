// `make_codes CHARSET OUT`: the code table file IdCardCode.dat from the class list.
#include "make_codes_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "charset_list.h"
#include "command_line.h"

namespace idchar {
namespace codes {
namespace {

// The count 4410 is spelled out here, while the file's own count comes from the list, so this text
// must follow any change of kClassTotal.
const char kDescription[] =
    "Writes the code table file (IdCardCode.dat) from the class list CHARSET "
    "(data/charset.tsv: index, character, code-page bytes in hex, group): the count "
    "4410 and three zero words, then each class's code, two bytes for a Chinese "
    "character, one for 0..9 and X. The same list gives the same bytes.";
const char kExitText[] =
    "Exit status: 0 written, 1 invalid class list, 2 usage, 3 file not readable or "
    "not writable.";

}  // namespace

// The options write straight into the fields of `a` during parsing, so the struct must outlive the
// parse.
void AddMakeCodesOptions(CLI::App* command, MakeCodesArguments* a) {
  command->description(kDescription);
  command->footer(kExitText);
  command->add_option("charset", a->charset, "the class list (data/charset.tsv)")
      ->required()
      ->type_name("CHARSET");
  command->add_option("out", a->out, "the code table file to write")->required()->type_name("OUT");
}

// Reading and parsing are separate steps here, so that an unreadable list returns 3 and an invalid
// one 1. The output is not opened until the whole list has passed, so a bad list leaves an
// existing table untouched.
int RunMakeCodes(const MakeCodesArguments& a, const std::string& program) {
  std::string text;
  if (!ReadWholeFile(a.charset, &text)) {
    std::fprintf(stderr, "%s: %s: cannot read the class list\n", program.c_str(),
                 a.charset.c_str());
    return kMakeCodesFileError;
  }
  std::vector<CharsetClass> classes;
  std::string error;
  if (!ParseCharset(text, &classes, &error)) {
    std::fprintf(stderr, "%s: %s: %s\n", program.c_str(), a.charset.c_str(), error.c_str());
    return kMakeCodesInvalidList;
  }
  if (!WriteCodeTableFile(a.out, classes, &error)) {
    // The message already starts with the output path, so only the program name is added.
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
    return kMakeCodesFileError;
  }
  return kMakeCodesWritten;
}

int MakeCodesMain(int argc, char** argv) {
  CLI::App app;
  tools::SetUpCommandLine(app, "make_codes");
  MakeCodesArguments arguments;
  AddMakeCodesOptions(&app, &arguments);
  const int parsed = tools::ParseCommandLine(app, argc, argv, false);
  // Zero or more is a finished exit status; a negative value means that the run goes on.
  if (parsed >= 0) return parsed;
  return RunMakeCodes(arguments, "make_codes");
}

}  // namespace codes
}  // namespace idchar
