// What `idchar recognise` prints for each box: a short table, one JSON
// object per line, or one tab-separated line.
#pragma once

#include <cstdint>
#include <string>

#include "code_names.h"
#include "recognise_options.h"

namespace idchar {
namespace cli {

// One box of one image, recognised, rejected or failed.
struct Recognition {
  std::string image;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Box box;
  bool haveBox = false;  // false when the image could not be read
  bool inkBox = false;   // found in the image rather than given
  Field field = Field::kChinese;
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t status = 0;  // 1 recognised, 0 rejected (as the exports report)
  std::uint16_t codes[classes::kReportedCandidates] = {};
  std::int32_t distances[classes::kReportedCandidates] = {};
  std::int32_t shown = 0;  // candidates to print: --top, at most the classes in the range
  int exitStatus = 0;      // this item's exit status (exit_status.h)
  std::string error;       // why it failed, when exitStatus is neither 0 nor 1
};

bool Failed(const Recognition& r);

std::string FormatText(const Recognition& r, const CodeNames& names);
std::string FormatJson(const Recognition& r, const CodeNames& names);
std::string FormatTsv(const Recognition& r, const CodeNames& names);
// The --header line of --tsv for `top` candidates.
std::string TsvHeader(std::int32_t top);

// A TSV field: backslash, tab, newline and carriage return escaped as \\ \t
// \n \r, so every record stays one line and a name cannot add fields.
std::string TsvField(const std::string& text);

}  // namespace cli
}  // namespace idchar
