// The idchar command: recognise characters in image files, write the code
// table file, and (when built with them) train and evaluate models. Each
// command is a subcommand registered by its own file (commands.h).
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "exit_status.h"

namespace {

using idchar::cli::AddCommand;
using idchar::cli::CommandRun;

// The commands in the order the help lists them.
const AddCommand kCommands[] = {
    idchar::cli::AddRecogniseCommand,  idchar::cli::AddMakeCodesCommand,
    idchar::cli::AddCheckModelCommand, idchar::cli::AddTrainCommand,
    idchar::cli::AddEvalCommand,       idchar::cli::AddReadLineCommand,
    idchar::cli::AddReadCardCommand,   idchar::cli::AddEvalCardsCommand,
};

const char kExitStatusText[] =
    "Exit status of recognise (a batch exits with the largest of its items):\n"
    "  0  recognised\n"
    "  1  rejected: a box has no contrast\n"
    "  2  invalid arguments (options, box syntax, class range, --top)\n"
    "  3  an image cannot be opened (missing, no permission, a directory)\n"
    "  4  an image cannot be decoded (not PNG, JPEG, BMP or PNM, or damaged)\n"
    "  5  a box is empty or not inside its image\n"
    "  6  the model did not load: IdCardCode.dat or chinese.lib missing or\n"
    "     invalid in the model directory\n"
    "  8  an image is over 256 MiB or 100 megapixels\n"
    "make-codes: 0 written, 1 invalid class list, 2 usage, 3 file error.\n"
    "train, eval, read-line, read-card, eval-cards: 7 when this build does not\n"
    "include them; read-line and read-card list their own statuses in --help.\n"
    "The idchar(1) manual page describes the output and its JSON keys.";

int Run(int argc, char** argv) {
  CLI::App program("Recognise printed characters of identity cards.");
  idchar::tools::SetUpCommandLine(program, "idchar");
  program.footer(kExitStatusText);
  program.require_subcommand(1, 1);
  std::vector<std::pair<const CLI::App*, CommandRun>> commands;
  for (AddCommand add : kCommands) {
    CommandRun run = add(program);
    commands.emplace_back(program.get_subcommands([](CLI::App*) { return true; }).back(),
                          std::move(run));
  }
  // `idchar help [COMMAND]` is `idchar [COMMAND] --help`.
  if (argc >= 2 && std::string(argv[1]) == "help") {
    std::vector<const char*> args{argv[0]};
    if (argc >= 3) args.push_back(argv[2]);
    args.push_back("--help");
    return Run(static_cast<int>(args.size()), const_cast<char**>(args.data()));
  }
  // A word that names no command is told as such, not as a missing one.
  if (argc >= 2 && argv[1][0] != '-') {
    bool known = false;
    for (const auto& command : commands) known = known || command.first->check_name(argv[1]);
    if (!known) {
      std::fprintf(stderr, "idchar: unknown command '%s'\n(see idchar --help)\n", argv[1]);
      return idchar::cli::kExitUsage;
    }
  }
  const int parsed = idchar::tools::ParseCommandLine(
      program, argc, argv, idchar::tools::ArgumentsAskForJson(argc, argv));
  if (parsed >= 0) return parsed;
  for (const auto& command : commands) {
    if (command.first->parsed()) return command.second();
  }
  return idchar::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
