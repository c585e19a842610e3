#include "recognise_options.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "command_line.h"

namespace idchar {
namespace cli {
namespace {

// A decimal integer, optionally signed, with nothing after it.
bool ParseInt(const std::string& text, std::int32_t* value) {
  if (text.empty() || text.size() > 12) return false;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

bool ParseRange(const std::string& text, std::int32_t* first, std::int32_t* last,
                std::string* error) {
  // FIRST-LAST of non-negative integers: a '-' sign cannot occur in either.
  const std::string::size_type dash = text.find('-');
  const std::string a = text.substr(0, dash);
  const std::string b = dash == std::string::npos ? std::string() : text.substr(dash + 1);
  if (dash == std::string::npos || a.empty() || b.empty() || a[0] == '+' || b[0] == '+' ||
      !ParseInt(a, first) || !ParseInt(b, last)) {
    *error = "--range wants FIRST-LAST (class indices), not '" + text + "'";
    return false;
  }
  if (*first > *last || *last > classes::kLast) {
    *error = "--range " + text + ": need 0 <= FIRST <= LAST <= " + std::to_string(classes::kLast);
    return false;
  }
  return true;
}

}  // namespace

const char* FieldName(Field field) {
  switch (field) {
    case Field::kChinese:
      return "chinese";
    case Field::kSurname:
      return "surname";
    case Field::kNumber:
      return "number";
    case Field::kRange:
      return "range";
  }
  return "?";
}

bool ParseBox(const std::string& text, Box* box) {
  std::string spaced = text;
  for (char& c : spaced) {
    if (c == ',' || c == '\t') c = ' ';
  }
  std::istringstream in(spaced);
  std::string parts[5];
  int n = 0;
  while (n < 5 && in >> parts[n]) ++n;
  std::int32_t v[4];
  if (n != 4 || !ParseInt(parts[0], &v[0]) || !ParseInt(parts[1], &v[1]) ||
      !ParseInt(parts[2], &v[2]) || !ParseInt(parts[3], &v[3]))
    return false;
  *box = Box{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseBoxList(const std::string& text, std::vector<Box>* boxes, std::string* error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Box box;
    if (!ParseBox(line, &box)) {
      *error =
          "line " + std::to_string(number) + ": want LEFT,TOP,RIGHT,BOTTOM, not '" + line + "'";
      return false;
    }
    boxes->push_back(box);
  }
  return true;
}

void AddRecogniseOptions(CLI::App* command, RecogniseArguments* a) {
  command->add_option("IMAGE", a->images, "image files (PNG, JPEG, BMP, PNM); - is standard input")
      ->required()
      ->type_name("");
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
  if (!a.range.empty()) {
    if (!ParseRange(a.range, &o.first, &o.last, error)) return false;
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
  o.progressMode = a.noProgress ? 0 : a.progress ? 2 : 1;
  *options = o;
  return true;
}

}  // namespace cli
}  // namespace idchar
