// The class list as the sample generator uses it: the characters and their
// groups, read by the list's one parser (tools/make_codes/charset_list.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/class_ranges.h"

namespace idchar {
namespace synth {

constexpr std::int32_t kFamilyNameLast = classes::kFamilyNameLast;
constexpr std::int32_t kChineseLast = classes::kChineseLast;
constexpr std::int32_t kNumberFirst = classes::kNumberFirst;
constexpr std::int32_t kNumberLast = classes::kNumberLast;

struct CharsetEntry {
  std::uint32_t codepoint = 0;
  std::string utf8;
  std::string group;
};

// False (with a message naming the file and line) unless the file has one
// well-formed line for each index 0..classCount-1, in order.
bool ReadCharset(const std::string& path, std::int32_t classCount,
                 std::vector<CharsetEntry>* entries, std::string* error);

// The default list: the source tree's data/charset.tsv.
std::string DefaultCharsetPath();

std::uint32_t DecodeUtf8(const std::string& text);

}  // namespace synth
}  // namespace idchar
