/*
 * Gives the tools one way to set up and parse a command line and to report its outcome.
 * SetUpCommandLine comes before ParseCommandLine, whose error messages use the name it sets. JSON
 * mode is found by a separate scan of the raw arguments, because a failed parse cannot be relied
 * on for it.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "json_output.h"

#ifndef IDCHAR_VERSION
#define IDCHAR_VERSION "unknown"
#endif

namespace idchar {
namespace tools {

// An empty string tells CLI11 that the value is accepted. Writing !(value >= 0.0) also refuses
// NaN, which a test for value < 0.0 would let through.
const CLI::Validator kNonNegative(
    [](std::string& input) -> std::string {
      double value = 0.0;
      if (!CLI::detail::lexical_cast(input, value) || !(value >= 0.0))
        return "want a number of 0 or more, not '" + input + "'";
      return std::string();
    },
    "NUMBER>=0");

std::string VersionText(const std::string& program) { return program + " " + IDCHAR_VERSION; }

void SetUpCommandLine(CLI::App& app, const std::string& program) {
  app.name(program);
  // Options are --name on every platform: on Windows CLI11 would otherwise
  // take a path such as /data/charset.tsv for an option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", VersionText(program), "print the version and exit");
  app.footer("Exit status and output keys: the idchar(1) manual page.");
}

bool ArgumentsAskForJson(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

int ParseCommandLine(CLI::App& app, int argc, const char* const* argv, bool json) {
  try {
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must stand before the general one.
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    // The innermost command given names the message, as in "idchar recognise".
    std::string program = app.get_name();
    // Follows the first parsed subcommand at each level until none is left, adding its name.
    for (const CLI::App* sub = &app;;) {
      const std::vector<CLI::App*> given = sub->get_subcommands();
      if (given.empty()) break;
      sub = given.front();
      program += " " + sub->get_name();
    }
    std::fprintf(stderr, "%s: %s\n(see %s --help)\n", program.c_str(), e.what(), program.c_str());
    if (json) std::fputs(JsonLine(ErrorJson(kExitUsage, e.what())).c_str(), stdout);
    return kExitUsage;
  }
}

}  // namespace tools
}  // namespace idchar
