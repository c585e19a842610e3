// What `idchar recognise` prints: a short table, or one JSON object.
#pragma once

#include <cstdint>
#include <string>

#include "cli_options.h"
#include "code_names.h"

namespace idchar {
namespace cli {

struct Recognition {
  std::string image;
  std::int32_t width = 0;
  std::int32_t height = 0;
  Box box;
  bool inkBox = false;  // found in the image rather than given
  Field field = Field::kChinese;
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::int32_t status = 0;  // 1 recognised, 0 rejected
  std::uint16_t codes[kMaxCandidates] = {};
  std::int32_t distances[kMaxCandidates] = {};
  std::int32_t shown = 0;  // candidates to print: --top, at most the classes in the range
};

std::string FormatText(const Recognition& r, const CodeNames& names);
std::string FormatJson(const Recognition& r, const CodeNames& names);

// `text` as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace cli
}  // namespace idchar
