// The checked options of `idchar recognise` and the syntax of its boxes
// (recognise_arguments.h binds them to the command line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// "FIRST-LAST" of class indices, 0 <= FIRST <= LAST <= 4409; false with a
// message naming --range otherwise.
bool ParseClassRange(const std::string& text, std::int32_t* first, std::int32_t* last,
                     std::string* error);

// "L,T,R,B" (commas or blanks between four integers).
bool ParseBox(const std::string& text, Box* box);

// A box file: one box per line; blank lines and lines from '#' on are
// skipped. False with a message naming the line.
bool ParseBoxList(const std::string& text, std::vector<Box>* boxes, std::string* error);

const char* FieldName(Field field);

}  // namespace cli
}  // namespace idchar
