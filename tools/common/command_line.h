// The tools' command lines: parsed by CLI11, with the same conventions in
// every tool: --help on standard output with status 0, --version, numbers
// checked, the wrong option named, status 2 for any usage error.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace idchar {
namespace tools {

constexpr int kExitUsage = 2;

// A number of 0 or more (a clearer message than CLI::NonNegativeNumber's).
extern const CLI::Validator kNonNegative;

// "NAME VERSION", e.g. "idchar-train 1.0.0".
std::string VersionText(const std::string& program);

// Adds --version and the footer every tool's help ends with.
void SetUpCommandLine(CLI::App& app, const std::string& program);

// True when the arguments hold --json before any "--": errors of the parse
// itself are then also reported as a JSON error object.
bool ArgumentsAskForJson(int argc, const char* const* argv);

// Parses argv (argv[0] is the program). Returns -1 when the tool should go
// on; otherwise the status to exit with, after printing the help or the
// version on stdout (0) or the error, naming the option, on stderr (2; with
// `json` also {"error": ...} on stdout).
int ParseCommandLine(CLI::App& app, int argc, const char* const* argv, bool json);

}  // namespace tools
}  // namespace idchar
