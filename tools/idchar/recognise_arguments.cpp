/*
 * Declares the options of the recognise command and turns the parsed strings and flags into one
 * checked set of options. CLI11 first writes into RecogniseArguments and enforces the rules on
 * single options and on pairs. FinishRecogniseOptions then parses boxes and ranges, reads the box
 * file and settles the defaults, so it must run after parsing.
 */
#include "recognise_arguments.h"

#include <fstream>
#include <sstream>

#include "command_line.h"

namespace idchar {
namespace cli {
// CLI11 keeps pointers to the members of `a` and writes through them while parsing, so `a` must
// outlive the parse.
void AddRecogniseOptions(CLI::App* command, RecogniseArguments* a) {
  command->add_option("IMAGE", a->images, "image files (PNG, JPEG, BMP, PNM); - is standard input")
      ->required()
      ->type_name("");
  // Each --box takes exactly one value, so in `--box 0,0,9,9 a.png` the file name stays an IMAGE.
  // TakeAll keeps the values of repeated options instead of complaining about them.
  command
      ->add_option("--box", a->boxes,
                   "a character box LEFT,TOP,RIGHT,BOTTOM in pixels (right and bottom "
                   "exclusive); repeat for more. Default: the box around the ink of the image")
      ->type_name("L,T,R,B")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_option("--boxes", a->boxesFile, "more boxes from FILE, one per line ('#' comments)")
      ->type_name("FILE");
  CLI::Option* field =
      command
          ->add_option("--field", a->field,
                       "classes searched: chinese (0-4398, default), surname (0-712) or "
                       "number (4399-4409: 0-9 and X)")
          ->type_name("F")
          ->check(CLI::IsMember({"chinese", "surname", "number"}));
  // Giving both --range and --field is a parse error, so the code that picks the classes never has
  // to weigh one against the other.
  command->add_option("--range", a->range, "classes FIRST to LAST (0 <= FIRST <= LAST <= 4409)")
      ->type_name("FIRST-LAST")
      ->excludes(field);
  command->add_option("--top", a->top, "print the N best candidates, 1 to 10 (default 10)")
      ->type_name("N")
      ->check(CLI::Range(1, classes::kReportedCandidates));
  CLI::Option* json = command->add_flag("--json", a->json, "one JSON object per box and line");
  CLI::Option* tsv =
      command->add_flag("--tsv", a->tsv, "one tab-separated line per box")->excludes(json);
  command->add_flag("--header", a->header, "with --tsv: a first line naming the columns")
      ->needs(tsv);
  command
      ->add_option("--model-dir", a->modelDir,
                   "directory of IdCardCode.dat and chinese.lib (default: $IDCHAR_MODEL_DIR, "
                   "else the program's own, else the installed data)")
      ->type_name("DIR");
  command->add_option("--threads", a->threads, "worker threads (default: every core)")
      ->type_name("N")
      ->check(idchar::tools::kNonNegative);
  CLI::Option* progress =
      command->add_flag("--progress", a->progress, "progress on stderr, redrawn in place");
  command->add_flag("--no-progress", a->noProgress, "no progress lines")->excludes(progress);
}

// Everything is collected in a local copy that is assigned at the very end, so on failure *options
// keeps what it held before.
bool FinishRecogniseOptions(const RecogniseArguments& a, RecogniseOptions* options,
                            std::string* error) {
  RecogniseOptions o;
  o.images = a.images;
  for (const std::string& text : a.boxes) {
    Box box;
    if (!ParseBox(text, &box)) {
      *error = "--box wants LEFT,TOP,RIGHT,BOTTOM (four integers), not '" + text + "'";
      return false;
    }
    o.boxes.push_back(box);
  }
  // Boxes from the file are added to the same list after those from --box, so results follow that
  // order.
  if (!a.boxesFile.empty()) {
    std::ifstream in(a.boxesFile, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
      *error = "--boxes " + a.boxesFile + ": cannot read the file";
      return false;
    }
    std::string why;
    if (!ParseBoxList(text.str(), &o.boxes, &why)) {
      *error = "--boxes " + a.boxesFile + ": " + why;
      return false;
    }
  }
  // With no range and a field that is empty or "chinese", no branch runs and the defaults of
  // RecogniseOptions stand.
  if (!a.range.empty()) {
    if (!ParseClassRange(a.range, &o.first, &o.last, error)) return false;
    o.field = Field::kRange;
  } else if (a.field == "surname") {
    o.field = Field::kSurname;
    o.first = classes::kFamilyNameFirst;
    o.last = classes::kFamilyNameLast;
  } else if (a.field == "number") {
    o.field = Field::kNumber;
    o.first = classes::kNumberFirst;
    o.last = classes::kNumberLast;
  }
  // A second "-" would find the stream already consumed, so it is refused here, before any image
  // is read.
  std::int32_t stdinImages = 0;
  for (const std::string& image : o.images) stdinImages += image == "-" ? 1 : 0;
  if (stdinImages > 1) {
    *error = "standard input (-) can be read once only";
    return false;
  }
  o.top = a.top;
  o.output = a.json ? Output::kJson : a.tsv ? Output::kTsv : Output::kTable;
  o.header = a.header;
  o.modelDir = a.modelDir;
  o.threads = a.threads;
  // 0 for --no-progress, 2 for --progress and 1 when neither is given; CLI11 has already refused
  // both together.
  o.progressMode = a.noProgress ? 0 : a.progress ? 2 : 1;
  *options = o;
  return true;
}

}  // namespace cli
}  // namespace idchar
