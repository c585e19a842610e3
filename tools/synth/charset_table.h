// The class list: `index<TAB>char<TAB>gbk-hex<TAB>group` per line, 4410 lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace idchar {
namespace synth {

constexpr std::int32_t kFamilyNameLast = 712;
constexpr std::int32_t kChineseLast = 4398;
constexpr std::int32_t kNumberFirst = 4399;
constexpr std::int32_t kNumberLast = 4409;

struct CharsetEntry {
  std::uint32_t codepoint = 0;
  std::string utf8;
  std::string group;
};

// False (with a message) unless the file has one entry for each index
// 0..classCount-1, in order.
bool ReadCharset(const std::string& path, std::int32_t classCount,
                 std::vector<CharsetEntry>* entries, std::string* error);

// The default list: the source tree's data/charset.tsv.
std::string DefaultCharsetPath();

std::uint32_t DecodeUtf8(const std::string& text);

}  // namespace synth
}  // namespace idchar
