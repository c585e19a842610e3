// `idchar read-line`, `idchar read-card` and `idchar eval-cards` under the
// idchar command: each keeps its own command line (read_line_command.cpp,
// read_card_command.cpp, tools/cards), passed on whole with its --help.
// Builds without the reader (no OpenCV) report them unavailable.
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

const char kNeedsOpenCv[] = " (it needs OpenCV)";

}  // namespace

CommandRun AddReadLineCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_READ)
  const ForwardedEntry entry = ReadLineMain;
#else
  const ForwardedEntry entry = nullptr;
#endif
  return AddForwardedCommand(program, "read-line",
                             "read one printed line of a card field; see idchar read-line --help",
                             entry, kNeedsOpenCv);
}

CommandRun AddReadCardCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_READ)
  const ForwardedEntry entry = ReadCardMain;
#else
  const ForwardedEntry entry = nullptr;
#endif
  return AddForwardedCommand(program, "read-card",
                             "read every field of card photographs; see idchar read-card --help",
                             entry, kNeedsOpenCv);
}

CommandRun AddEvalCardsCommand(CLI::App& program) {
#if defined(IDCHAR_HAVE_CARDS)
  const ForwardedEntry entry = cards::EvalCardsMain;
#else
  const ForwardedEntry entry = nullptr;
#endif
  return AddForwardedCommand(
      program, "eval-cards",
      "measure the card reader on rendered cards; see idchar eval-cards --help", entry,
      kNeedsOpenCv);
}

}  // namespace cli
}  // namespace idchar
