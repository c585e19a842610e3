// Options of `idchar recognise`, parsed by CLI11 and checked as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/class_ranges.h"

namespace idchar {
namespace cli {

// Right and bottom exclusive, as the engine takes a box.
struct Box {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

enum class Field { kChinese, kSurname, kNumber, kRange };
enum class Output { kTable, kJson, kTsv };

struct RecogniseOptions {
  std::vector<std::string> images;  // "-" is standard input
  std::vector<Box> boxes;           // empty: the ink box of each image
  Field field = Field::kChinese;
  std::int32_t first = classes::kChineseFirst;  // the class range searched
  std::int32_t last = classes::kChineseLast;
  std::int32_t top = classes::kReportedCandidates;
  Output output = Output::kTable;
  bool header = false;  // --tsv: a first line naming the columns
  std::string modelDir;
  std::int32_t threads = 0;  // 0: every core
  int progressMode = 1;
};

// The options as CLI11 reads them, before the checks that need several.
struct RecogniseArguments {
  std::vector<std::string> images;
  std::vector<std::string> boxes;
  std::string boxesFile;
  std::string field;
  std::string range;
  std::int32_t top = classes::kReportedCandidates;
  bool json = false;
  bool tsv = false;
  bool header = false;
  std::string modelDir;
  std::int32_t threads = 0;
  bool progress = false;
  bool noProgress = false;
};

// Adds the options of `idchar recognise` to `command`, bound to `arguments`.
void AddRecogniseOptions(CLI::App* command, RecogniseArguments* arguments);

// The checked options; false with a message naming the option otherwise.
// Reads --boxes FILE.
bool FinishRecogniseOptions(const RecogniseArguments& arguments, RecogniseOptions* options,
                            std::string* error);

// "L,T,R,B" (commas or blanks between four integers).
bool ParseBox(const std::string& text, Box* box);

// A box file: one box per line; blank lines and lines from '#' on are
// skipped. False with a message naming the line.
bool ParseBoxList(const std::string& text, std::vector<Box>* boxes, std::string* error);

const char* FieldName(Field field);

}  // namespace cli
}  // namespace idchar
