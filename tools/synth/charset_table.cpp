#include "charset_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace idchar {
namespace synth {

std::uint32_t DecodeUtf8(const std::string& text) {
  if (text.empty()) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (s[0] < 0x80) return s[0];
  std::int32_t extra = 0;
  std::uint32_t cp = 0;
  if ((s[0] & 0xE0) == 0xC0) {
    extra = 1;
    cp = s[0] & 0x1F;
  } else if ((s[0] & 0xF0) == 0xE0) {
    extra = 2;
    cp = s[0] & 0x0F;
  } else if ((s[0] & 0xF8) == 0xF0) {
    extra = 3;
    cp = s[0] & 0x07;
  } else {
    return 0;
  }
  if (text.size() < static_cast<std::size_t>(extra) + 1) return 0;
  for (std::int32_t i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  return cp;
}

std::string DefaultCharsetPath() { return std::string(IDCHAR_SOURCE_DIR) + "/data/charset.tsv"; }

bool ReadCharset(const std::string& path, std::int32_t classCount,
                 std::vector<CharsetEntry>* entries, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  entries->clear();
  std::string line;
  std::int32_t lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    if (fields.size() < 2) {
      *error = path + ":" + std::to_string(lineNo) + ": expected index and character";
      return false;
    }
    const long index = std::strtol(fields[0].c_str(), nullptr, 10);
    if (index != static_cast<long>(entries->size())) {
      *error = path + ":" + std::to_string(lineNo) + ": index out of order";
      return false;
    }
    CharsetEntry e;
    e.utf8 = fields[1];
    e.codepoint = DecodeUtf8(fields[1]);
    if (fields.size() >= 4) e.group = fields[3];
    if (e.codepoint == 0) {
      *error = path + ":" + std::to_string(lineNo) + ": not a UTF-8 character";
      return false;
    }
    entries->push_back(e);
  }
  if (static_cast<std::int32_t>(entries->size()) != classCount) {
    *error = path + ": " + std::to_string(entries->size()) + " classes, expected " +
             std::to_string(classCount);
    return false;
  }
  return true;
}

}  // namespace synth
}  // namespace idchar
