// `idchar read-line`, `idchar read-card` and `idchar eval-cards` under the
// idchar command: each keeps its own command line (read_line_command.cpp,
// read_card_command.cpp, tools/cards), passed on whole with its --help.
// Builds without the reader (no OpenCV) report them unavailable.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_status.h"

#if defined(IDCHAR_HAVE_READ)
#include "read_commands.h"
#endif
#if defined(IDCHAR_HAVE_CARDS)
#include "cards_main.h"
#endif

namespace idchar {
namespace cli {
namespace {

using Entry = int (*)(int, char**);

CommandRun AddPassedOn(CLI::App& program, const char* name, const char* description, Entry entry) {
  CLI::App* command = program.add_subcommand(name, description);
  command->prefix_command();
  command->set_help_flag();  // --help belongs to the command's own parser
  return [command, name, entry]() {
    if (entry == nullptr) {
      std::fprintf(stderr, "idchar: the %s command is not part of this build (it needs OpenCV)\n",
                   name);
      return static_cast<int>(kExitUnavailable);
    }
    std::string programName = std::string("idchar ") + name;
    std::vector<std::string> rest = command->remaining();
    std::vector<char*> args{&programName[0]};
    for (std::string& a : rest) args.push_back(&a[0]);
    args.push_back(nullptr);
    return entry(static_cast<int>(args.size()) - 1, args.data());
  };
}

}  // namespace

CommandRun AddReadLineCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_READ)
  const Entry entry = ReadLineMain;
#else
  const Entry entry = nullptr;
#endif
  return AddPassedOn(program, "read-line",
                     "read one printed line of a card field; see idchar read-line --help", entry);
}

CommandRun AddReadCardCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_READ)
  const Entry entry = ReadCardMain;
#else
  const Entry entry = nullptr;
#endif
  return AddPassedOn(program, "read-card",
                     "read every field of card photographs; see idchar read-card --help", entry);
}

CommandRun AddEvalCardsCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_CARDS)
  const Entry entry = cards::EvalCardsMain;
#else
  const Entry entry = nullptr;
#endif
  return AddPassedOn(program, "eval-cards",
                     "measure the card reader on rendered cards; see idchar eval-cards --help",
                     entry);
}

}  // namespace cli
}  // namespace idchar
