/*
 * Reads the face table, narrows it to the faces a run may use, and opens them through FreeType. A
 * table row becomes a FontSpec only after its cells pass their checks, and the first bad row ends
 * the read. SelectFonts filters by face or style name and by file presence while keeping table
 * order, and the position in the resulting list is the font index used by FaceCache and the
 * coverage grid. FaceCache opens faces lazily, and ComputeCoverage asks it about each face and
 * character in turn.
 */
#include "font_inventory.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <locale>
#include <set>
#include <sstream>

namespace idchar {
namespace synth {
namespace {

// stat also succeeds for a directory or a damaged file; such a path passes here and fails only
// when FreeType tries to open it.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct StyleName {
  FontStyle style;
  const char* name;
};
// Serves both directions, name to style and style to name. A new FontStyle needs a row here, or it
// prints as "?" and cannot be named in the table or on a command line.
constexpr StyleName kStyleNames[] = {
    {FontStyle::kHei, "hei"},
    {FontStyle::kSong, "song"},
    {FontStyle::kKai, "kai"},
    {FontStyle::kDisplay, "display"},
    {FontStyle::kLatinSans, "latin-sans"},
    {FontStyle::kLatinSerif, "latin-serif"},
    {FontStyle::kLatinMono, "latin-mono"},
    {FontStyle::kOcr, "ocr"},
    {FontStyle::kLatinCondensed, "latin-condensed"},
    {FontStyle::kLatinRounded, "latin-rounded"},
};

// Empty cells are kept so that columns hold their positions: "a", two tabs and "b" give three
// cells. Carriage returns are dropped, so a row with Windows line ends reads the same.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (char ch : line) {
    if (ch == '\t')
      out.emplace_back();
    else if (ch != '\r')
      out.back() += ch;
  }
  return out;
}

// A weight: a plain non-negative decimal number, nothing after it.
bool ParseWeight(const std::string& text, double* out) {
  if (text.empty()) return false;
  std::istringstream in(text);
  // Fixes the decimal point as '.', whatever the global locale is.
  in.imbue(std::locale::classic());
  double v = 0.0;
  // Reading a number up to the end of the text sets eof, so "1.5" passes while "1.5x" and "1.5 "
  // fail. Writing the test as !(v >= 0.0) would turn away a NaN as well.
  if (!(in >> v) || !in.eof() || !(v >= 0.0) || v > 1e6) return false;
  *out = v;
  return true;
}

bool ParseIndex(const std::string& text, std::int32_t* out) {
  // Four digits at most keep the value at or below 9999, so the sum below cannot overflow.
  if (text.empty() || text.size() > 4) return false;
  std::int32_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  *out = v;
  return true;
}

}  // namespace

const char* FontStyleName(FontStyle style) {
  for (const StyleName& s : kStyleNames)
    if (s.style == style) return s.name;
  return "?";
}

bool ParseFontStyle(const std::string& name, FontStyle* style) {
  for (const StyleName& s : kStyleNames)
    if (name == s.name) {
      *style = s.style;
      return true;
    }
  return false;
}

std::string DefaultFontTablePath() { return std::string(IDCHAR_SOURCE_DIR) + "/data/fonts.tsv"; }

// After a failure on a bad row, `fonts` still holds the rows before it, so the caller must discard
// them, as BuiltinFonts does. If the file cannot be opened, `fonts` is left untouched.
bool ReadFontTable(const std::string& path, std::vector<FontSpec>* fonts, std::string* error) {
  static const char* const kColumns[] = {"name",    "package", "file",   "index", "style",
                                         "chinese", "numbers", "fields", "forms"};
  constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  fonts->clear();
  std::set<std::string> names;
  std::string line;
  bool header = false;
  // Comments and blank lines are counted too, so the number in a message matches the one in an
  // editor.
  for (std::int32_t lineNo = 1; std::getline(in, line); ++lineNo) {
    const std::string where = path + ":" + std::to_string(lineNo) + ": ";
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> cells = SplitTabs(line);
    if (cells.size() != kColumnCount) {
      *error = where + "expected " + std::to_string(kColumnCount) +
               " tab-separated columns, found " + std::to_string(cells.size());
      return false;
    }
    // The first line that is neither blank nor a comment must be the header. Its names are checked
    // in order because the cells below are read by position.
    if (!header) {
      for (std::size_t i = 0; i < kColumnCount; ++i)
        if (cells[i] != kColumns[i]) {
          *error = where + "the header names column " + std::to_string(i + 1) + " '" + cells[i] +
                   "', not '" + kColumns[i] + "'";
          return false;
        }
      header = true;
      continue;
    }
    FontSpec f;
    f.name = cells[0];
    f.package = cells[1];
    f.path = cells[2];
    if (f.name.empty() || f.path.empty()) {
      *error = where + "empty name or file";
      return false;
    }
    // Names must be unique because the selection lists refer to faces by name.
    if (!names.insert(f.name).second) {
      *error = where + "the name " + f.name + " is listed twice";
      return false;
    }
    if (!ParseIndex(cells[3], &f.faceIndex)) {
      *error = where + "bad face index '" + cells[3] + "'";
      return false;
    }
    if (!ParseFontStyle(cells[4], &f.style)) {
      *error = where + "unknown style '" + cells[4] + "'";
      return false;
    }
    if (!ParseWeight(cells[5], &f.chineseWeight) || !ParseWeight(cells[6], &f.digitWeight)) {
      *error = where + "a weight is not a non-negative number";
      return false;
    }
    f.chinese = false;
    f.digits = false;
    for (const std::string& field : SplitList(cells[7])) {
      if (field == "chinese")
        f.chinese = true;
      else if (field == "numbers")
        f.digits = true;
      else {
        *error = where + "unknown field '" + field + "' (chinese, numbers)";
        return false;
      }
    }
    if (!f.chinese && !f.digits) {
      *error = where + "the face renders no field";
      return false;
    }
    const std::string& forms = cells[8];
    if (forms == "simplified")
      f.forms = FontForms::kSimplified;
    else if (forms == "reference")
      f.forms = FontForms::kReference;
    else if (forms == "check")
      f.forms = FontForms::kCheck;
    else if (forms == "-")
      f.forms = FontForms::kNone;
    else {
      *error = where + "unknown forms '" + forms + "' (simplified, reference, check, -)";
      return false;
    }
    // Both sides are truth values that must agree. A row with only the numbers field and forms
    // "reference" compares false with true and is refused.
    if (f.chinese != (f.forms != FontForms::kNone)) {
      *error = where + "forms '-' goes with, and only with, a face without the Chinese field";
      return false;
    }
    fonts->push_back(f);
  }
  if (!header) {
    *error = path + ": no header line";
    return false;
  }
  return true;
}

const std::vector<FontSpec>& BuiltinFonts() {
  // Runs once, on the first call, even with several threads calling. A failed read is therefore
  // reported once and stays an empty list for the life of the process.
  static const std::vector<FontSpec> fonts = [] {
    std::vector<FontSpec> f;
    std::string error;
    if (!ReadFontTable(DefaultFontTablePath(), &f, &error)) {
      std::fprintf(stderr, "idchar: %s\n", error.c_str());
      f.clear();
    }
    return f;
  }();
  return fonts;
}

// Spaces are dropped wherever they stand, even inside an item, and empty items are skipped: "a, ,b
// c" gives "a" and "bc".
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : text) {
    if (ch == separator) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else if (ch != ' ') {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::vector<FontSpec> SelectFonts(const std::vector<FontSpec>& all,
                                  const std::vector<std::string>& only,
                                  const std::vector<std::string>& excluded,
                                  std::vector<std::string>* unknown) {
  // Looks at the table, not the disk: a listed face whose file is missing counts as known and is
  // left out silently below.
  auto known = [&all](const std::string& name) {
    FontStyle style;
    return ParseFontStyle(name, &style) ||
           std::any_of(all.begin(), all.end(), [&](const FontSpec& f) { return f.name == name; });
  };
  auto listed = [](const std::vector<std::string>& names, const FontSpec& f) {
    return std::find(names.begin(), names.end(), f.name) != names.end() ||
           std::find(names.begin(), names.end(), FontStyleName(f.style)) != names.end();
  };
  if (unknown != nullptr) {
    for (const std::string& n : only)
      if (!known(n)) unknown->push_back(n);
    for (const std::string& n : excluded)
      if (!known(n)) unknown->push_back(n);
  }
  std::vector<FontSpec> out;
  for (const FontSpec& f : all) {
    // Exclusion wins over inclusion, so a style in `only` with one of its faces in `excluded`
    // keeps the rest of that style. An empty `only` lets all faces through to the next tests.
    if (!only.empty() && !listed(only, f)) continue;
    if (listed(excluded, f)) continue;
    if (!FileExists(f.path)) continue;
    out.push_back(f);
  }
  return out;
}

std::vector<FontSpec> SelectFonts(const std::vector<std::string>& only,
                                  const std::vector<std::string>& excluded,
                                  std::vector<std::string>* unknown) {
  return SelectFonts(BuiltinFonts(), only, excluded, unknown);
}

// Only a reference to `fonts` is kept, so the vector must outlive the cache and keep its size,
// which faces_ and tried_ are matched to. If FreeType does not start, ok() is false and Face()
// returns nullptr.
FaceCache::FaceCache(const std::vector<FontSpec>& fonts)
    : fonts_(fonts), faces_(fonts.size(), nullptr), tried_(fonts.size(), false) {
  if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
}

// Faces go before the library, because FT_Done_FreeType destroys the faces it still owns and their
// handles would then dangle.
FaceCache::~FaceCache() {
  for (FT_Face f : faces_)
    if (f != nullptr) FT_Done_Face(f);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

FT_Face FaceCache::Face(std::size_t fontIndex) {
  if (library_ == nullptr || fontIndex >= fonts_.size()) return nullptr;
  // The attempt is recorded before its outcome is known, so a face that cannot be opened is not
  // tried again for each character. The cache owns the returned face; callers must not free it.
  if (!tried_[fontIndex]) {
    tried_[fontIndex] = true;
    FT_Face face = nullptr;
    if (FT_New_Face(library_, fonts_[fontIndex].path.c_str(), fonts_[fontIndex].faceIndex, &face) ==
        0) {
      faces_[fontIndex] = face;
    }
  }
  return faces_[fontIndex];
}

bool FaceCache::Covers(std::size_t fontIndex, std::uint32_t codepoint) {
  FT_Face face = Face(fontIndex);
  if (face == nullptr) return false;
  // Index 0 is FreeType's answer for a character missing from the face's character map.
  const FT_UInt glyph = FT_Get_Char_Index(face, codepoint);
  if (glyph == 0) return false;
  // FT_LOAD_NO_SCALE loads the outline in font units, so no size has to be set first. The test
  // below then refuses glyphs with no points, such as a blank one mapped to a real character.
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING | FT_LOAD_NO_SCALE) != 0)
    return false;
  return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0;
}

// Rows follow `fonts` and columns follow `codepoints`. A face that cannot be opened gets a row of
// false, so later indices do not shift.
std::vector<std::vector<bool>> ComputeCoverage(const std::vector<FontSpec>& fonts,
                                               const std::vector<std::uint32_t>& codepoints) {
  FaceCache cache(fonts);
  std::vector<std::vector<bool>> coverage(fonts.size());
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    coverage[f].assign(codepoints.size(), false);
    for (std::size_t c = 0; c < codepoints.size(); ++c)
      coverage[f][c] = cache.Covers(f, codepoints[c]);
  }
  return coverage;
}

}  // namespace synth
}  // namespace idchar
