// The idchar command: recognise a character in an image file, write the code
// table file, and (when built with them) train and evaluate models.
#include <cstdio>
#include <string>
#include <vector>

#include "charset_list.h"
#include "check_model_command.h"
#include "cli_options.h"
#include "recognise_command.h"

#if defined(IDCHAR_HAVE_TRAIN)
#include "train_main.h"
#endif
#if defined(IDCHAR_HAVE_EVAL)
#include "eval_main.h"
#endif

namespace {

const char kHelp[] =
    "usage: idchar COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  recognise IMAGE [...]    recognise one character box of an image file\n"
    "  make-codes CHARSET OUT   write the code table file IdCardCode.dat from the\n"
    "                           class list (data/charset.tsv)\n"
    "  check-model [DIR]        say whether DIR's chinese.lib looks trained\n"
    "  train [...]              train a model file (chinese.lib)\n"
    "  eval [...]               measure a model on rendered samples\n"
    "  help [COMMAND]           this text, or a command's\n"
    "\n"
    "`idchar COMMAND --help` describes each command.\n"
    "\n"
    "exit status of recognise:\n"
    "  0  recognised\n"
    "  1  rejected: the box has no contrast\n"
    "  2  invalid arguments (options, box syntax, class range, --top)\n"
    "  3  the image file cannot be opened\n"
    "  4  the image cannot be decoded (not PNG, JPEG, BMP or PGM, or damaged)\n"
    "  5  the box is empty or not inside the image\n"
    "  6  the engine did not load: IdCardCode.dat or chinese.lib missing or\n"
    "     invalid in the directory of the idchar library\n"
    "make-codes: 0 written, 1 invalid class list, 2 usage, 3 file error.\n"
    "train and eval: 7 when this build does not include them.\n";

// Runs a forwarded subcommand with "idchar NAME" as its program name.
int Forward(int (*entry)(int, char**), const char* name, int argc, char** argv) {
  std::string program = std::string("idchar ") + name;
  std::vector<char*> args{&program[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return entry(static_cast<int>(args.size()) - 1, args.data());
}

[[maybe_unused]] int Unavailable(const char* name) {
  std::fprintf(stderr, "idchar: the %s command is not part of this build\n", name);
  return idchar::cli::kExitUnavailable;
}

int Run(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "recognise" || command == "recognize") {
    return idchar::cli::RecogniseMain(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (command == "check-model") {
    return idchar::cli::CheckModelMain(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (command == "make-codes")
    return Forward(idchar::codes::MakeCodesMain, "make-codes", argc, argv);
  if (command == "train") {
#if defined(IDCHAR_HAVE_TRAIN)
    return Forward(idchar::TrainMain, "train", argc, argv);
#else
    return Unavailable("train");
#endif
  }
  if (command == "eval") {
#if defined(IDCHAR_HAVE_EVAL)
    return Forward(idchar::EvalMain, "eval", argc, argv);
#else
    return Unavailable("eval");
#endif
  }
  if (command == "help" || command == "--help" || command == "-h") {
    const std::string topic = argc >= 3 ? argv[2] : "";
    if (command == "help" && !topic.empty() && topic != "help" && topic[0] != '-') {
      // `idchar help COMMAND` is `idchar COMMAND --help`.
      std::string help = "--help";
      std::vector<char*> args{argv[0], argv[2], &help[0], nullptr};
      return Run(3, args.data());
    }
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::fputs(kHelp, stderr);
  if (!command.empty()) std::fprintf(stderr, "\nidchar: unknown command '%s'\n", command.c_str());
  return idchar::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
