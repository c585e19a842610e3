/*
 * Loads the class list into entries and decodes single UTF-8 characters. ReadCharset passes the
 * whole file text to the shared line parser and copies its lines out in order; `entries` is
 * cleared only once the parse has succeeded, so a failed read leaves it as it was.
 */
#include "charset_table.h"

#include "charset_list.h"

namespace idchar {
namespace synth {

// Only the first character is decoded. 0 means empty input, a bad lead or continuation byte, or a
// sequence cut short. Bytes E4 B8 AD give 4, then 0x138, then 0x4E2D.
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
  std::string text;
  if (!codes::ReadWholeFile(path, &text)) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<codes::CharsetLine> lines;
  if (!codes::ParseCharsetLines(text, classCount, &lines, error)) {
    *error = path + ": " + *error;
    return false;
  }
  entries->clear();
  for (const codes::CharsetLine& line : lines) {
    CharsetEntry e;
    e.utf8 = line.utf8;
    e.codepoint = line.codepoint;
    e.group = line.group;
    entries->push_back(e);
  }
  return true;
}

}  // namespace synth
}  // namespace idchar
