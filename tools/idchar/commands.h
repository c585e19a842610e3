// The commands of the idchar program. Each is a CLI11 subcommand that one
// function adds to the program, binding its options to state it owns, and
// that returns how to run the command once the line is parsed.
//
// Adding a command (e.g. `idchar read-line`): write
// tools/idchar/read_line_command.cpp defining
//   CommandRun AddReadLineCommand(CLI::App& program);
// declare it below, list it in kCommands in idchar_main.cpp, and add the file
// to idchar_cli_lib in tools/idchar/CMakeLists.txt. Nothing else changes.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace idchar {
namespace cli {

// Runs the parsed command; returns its exit status (exit_status.h).
using CommandRun = std::function<int()>;
using AddCommand = CommandRun (*)(CLI::App& program);

// A command whose own command line is passed on whole (its --help too) to
// `entry`, as `idchar NAME ...`; a null entry reports the command missing
// from this build (status 7), with `unavailableWhy` appended.
using ForwardedEntry = int (*)(int, char**);
CommandRun AddForwardedCommand(CLI::App& program, const char* name, const char* description,
                               ForwardedEntry entry, const char* unavailableWhy = nullptr);

CommandRun AddRecogniseCommand(CLI::App& program);
CommandRun AddMakeCodesCommand(CLI::App& program);
CommandRun AddCheckModelCommand(CLI::App& program);
// `idchar train` and `idchar eval`: the trainer's and evaluator's own
// command lines, forwarded (status 7 when this build has not got them).
CommandRun AddTrainCommand(CLI::App& program);
CommandRun AddEvalCommand(CLI::App& program);
// `idchar read-line`, `idchar read-card` and `idchar eval-cards`: the card
// reader's commands (status 7 when this build has no reader).
CommandRun AddReadLineCommand(CLI::App& program);
CommandRun AddReadCardCommand(CLI::App& program);
CommandRun AddEvalCardsCommand(CLI::App& program);

}  // namespace cli
}  // namespace idchar
