/*
 * Parses the compiled-in word lists into lookup tables once, then answers each query from memory.
 * The constructor passes each text through DataLines and, where it has columns, Fields, and fills
 * the maps and lists. Nothing changes them afterwards, so the references and pointers handed out
 * stay valid while the instance lives. A lookup that misses gives an empty string, -1, null or an
 * empty list.
 */
#include "lexicon.h"

#include <sstream>

#include "lexicon_text.h"

namespace idchar {
namespace read {
namespace {

// An empty field between two tabs is kept, so later columns hold their index; nothing is added
// after a final tab.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

// Data lines of a text: comments (#) and blank lines skipped, CR removed.
std::vector<std::string> DataLines(const char* text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The CR goes first, so that a line holding nothing else counts as blank.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

const std::vector<std::string>& AddressTerms() {
  static const std::vector<std::string> terms = {
      "街道", "社区", "居委会", "村委会", "开发区", "自治州", "自治县", "自治区", "大街",
      "小区", "单元", "村",     "镇",     "乡",     "路",     "街",     "巷",     "号",
      "组",   "栋",   "室",     "楼",     "区",     "县",     "市",     "省"};
  return terms;
}

const std::vector<std::string>& NumberUnits() {
  static const std::vector<std::string> units = {"组", "号", "栋", "室", "单", "楼", "层", "弄"};
  return units;
}

std::vector<std::string> SplitUtf8(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length: 道 is E9 81 93, and E9 lies below F0, so three bytes.
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // A character cut off by the end of the text becomes a shorter last piece.
    if (i + n > text.size()) n = text.size() - i;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

const Lexicon& Lexicon::Get() {
  static const Lexicon lexicon;
  return lexicon;
}

Lexicon::Lexicon() {
  // charset.tsv: index, character, GBK bytes in file order, group.
  for (const std::string& line : DataLines(LexiconText_charset())) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 3) continue;
    const unsigned long bytes = std::stoul(f[2], nullptr, 16);
    // The first byte in the file becomes the low byte of the key: B0A1 is stored under 0xA1B0.
    // Callers of CharOfCode must pass codes in that order.
    const std::uint16_t code =
        f[2].size() <= 2 ? static_cast<std::uint16_t>(bytes)
                         : static_cast<std::uint16_t>(((bytes & 0xFF) << 8) | (bytes >> 8));
    charOfCode_[code] = f[1];
    classOf_[f[1]] = std::stoi(f[0]);
  }
  for (const std::string& line : DataLines(LexiconText_ethnic_groups())) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 2) continue;
    std::string name = f[1];
    const std::string zu = "族";
    // The strict comparison keeps a name that is 族 alone from becoming empty.
    if (name.size() > zu.size() && name.compare(name.size() - zu.size(), zu.size(), zu) == 0)
      name.erase(name.size() - zu.size());
    ethnic_.push_back(name);
  }
  for (const std::string& line : DataLines(LexiconText_surnames_classical_pinyinpro())) {
    // Counted in characters, not bytes; lines of any other length are dropped.
    if (SplitUtf8(line).size() == 2) compound_.insert(line);
  }
  for (const std::string& line : DataLines(LexiconText_divisions())) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 3) continue;
    // The size before the push is the new entry's index, so this must come first. An index
    // survives the vector's growth, where a pointer would not.
    divisionOfCode_[f[1]] = divisions_.size();
    divisions_.push_back({f[0], f[1], f[2]});
  }
  // townships.tsv: county code, its township names separated by spaces.
  for (const std::string& line : DataLines(LexiconText_townships())) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 2) continue;
    // A county listed on several lines gathers the names of them all.
    std::vector<std::string>& names = townships_[f[0]];
    std::istringstream in(f[1]);
    for (std::string name; in >> name;) {
      names.push_back(name);
      allTownships_.push_back(name);
    }
  }
}

const std::string& Lexicon::CharOfCode(std::uint16_t code) const {
  static const std::string empty;
  const auto it = charOfCode_.find(code);
  return it == charOfCode_.end() ? empty : it->second;
}

std::int32_t Lexicon::ClassOf(const std::string& character) const {
  const auto it = classOf_.find(character);
  return it == classOf_.end() ? -1 : it->second;
}

bool Lexicon::IsProvinceCode(const std::string& twoDigits) const {
  const Division* d = DivisionOfCode(twoDigits);
  return d != nullptr && d->level == "province";
}

const std::vector<std::string>& Lexicon::TownshipsOf(const std::string& county) const {
  static const std::vector<std::string> none;
  const auto it = townships_.find(county);
  return it == townships_.end() ? none : it->second;
}

const Division* Lexicon::DivisionOfCode(const std::string& code) const {
  const auto it = divisionOfCode_.find(code);
  return it == divisionOfCode_.end() ? nullptr : &divisions_[it->second];
}

}  // namespace read
}  // namespace idchar
