// `idchar make-codes`, `idchar train` and `idchar eval`: the programs
// make_codes, idchar-train and idchar-eval under the idchar command. The
// trainer and evaluator keep their own command lines, which are passed on
// whole (their --help included).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_status.h"
#include "make_codes_command.h"

#if defined(IDCHAR_HAVE_TRAIN)
#include "train_main.h"
#endif
#if defined(IDCHAR_HAVE_EVAL)
#include "eval_main.h"
#endif

namespace idchar {
namespace cli {
// The closure keeps the raw pointers name and unavailableWhy and the subcommand owned by program,
// so all three must outlive the run. String literals suit the first two.
CommandRun AddForwardedCommand(CLI::App& program, const char* name, const char* description,
                               ForwardedEntry entry, const char* unavailableWhy) {
  CLI::App* command = program.add_subcommand(name, description);
  // Leaves the arguments after the command name unparsed, to be fetched with remaining() when the
  // command runs.
  command->prefix_command();
  command->set_help_flag();  // --help belongs to the forwarded program
  return [command, name, entry, unavailableWhy]() {
    if (entry == nullptr) {
      std::fprintf(stderr, "idchar: the %s command is not part of this build%s\n", name,
                   unavailableWhy != nullptr ? unavailableWhy : "");
      return static_cast<int>(kExitUnavailable);
    }
    std::string programName = std::string("idchar ") + name;
    std::vector<std::string> rest = command->remaining();
    // Builds a conventional argv: for `idchar train --help` it holds "idchar train", "--help" and
    // a final null, and the count passed is 2. The pointers lead into programName and rest, which
    // must stay unchanged until entry returns.
    std::vector<char*> args{&programName[0]};
    for (std::string& a : rest) args.push_back(&a[0]);
    args.push_back(nullptr);
    return entry(static_cast<int>(args.size()) - 1, args.data());
  };
}

CommandRun AddMakeCodesCommand(CLI::App& program) {
  auto arguments = std::make_shared<codes::MakeCodesArguments>();
  CLI::App* command = program.add_subcommand("make-codes", "");
  codes::AddMakeCodesOptions(command, arguments.get());
  // Set after AddMakeCodesOptions so that this text is the one that stands.
  command->description("write the code table file IdCardCode.dat from the class list");
  // The options are bound to the object behind arguments; this copy of the shared pointer keeps it
  // alive from parsing to the run.
  return [arguments]() { return codes::RunMakeCodes(*arguments, "idchar make-codes"); };
}

CommandRun AddTrainCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_TRAIN)
  // The build flag decides here between a real entry and null; with null the command is still
  // listed and reports status 7 when run.
  const ForwardedEntry entry = TrainMain;
#else
  const ForwardedEntry entry = nullptr;
#endif
  return AddForwardedCommand(program, "train",
                             "train a model file (chinese.lib); see idchar train --help", entry);
}

CommandRun AddEvalCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_EVAL)
  const ForwardedEntry entry = EvalMain;
#else
  const ForwardedEntry entry = nullptr;
#endif
  return AddForwardedCommand(program, "eval",
                             "measure a model on rendered samples; see idchar eval --help", entry);
}

}  // namespace cli
}  // namespace idchar
