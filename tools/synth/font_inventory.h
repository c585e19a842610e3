// The faces the sample generator draws from: the simplified-Chinese faces of
// the Debian CJK font packages and, for the number classes, Latin faces,
// listed in data/fonts.tsv. Each face has a style group and a drawing weight;
// a face whose file is missing on this machine is skipped (the report says so).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace idchar {
namespace synth {

enum class FontStyle {
  kHei,
  kSong,
  kKai,
  kDisplay,
  kLatinSans,
  kLatinSerif,
  kLatinMono,
  kOcr,
  kLatinCondensed,
  kLatinRounded,
};

const char* FontStyleName(FontStyle style);
// False for a name that is no style.
bool ParseFontStyle(const std::string& name, FontStyle* style);

// Which character forms a face draws (see data/fonts.tsv).
enum class FontForms { kNone, kSimplified, kReference, kCheck };

struct FontSpec {
  std::string name;     // short unique name used on command lines
  std::string package;  // the Debian package holding the file
  std::string path;
  std::int32_t faceIndex = 0;
  FontStyle style = FontStyle::kHei;
  bool chinese = true;  // drawn for the Chinese classes
  bool digits = true;   // drawn for the number classes
  double chineseWeight = 1.0;
  double digitWeight = 1.0;
  FontForms forms = FontForms::kSimplified;
};

// Reads a face table (see data/fonts.tsv for the columns). False, with the
// file and line in `error`, on a malformed line, an unknown style or field,
// a negative weight or a repeated name.
bool ReadFontTable(const std::string& path, std::vector<FontSpec>* fonts, std::string* error);

// The source tree's data/fonts.tsv.
std::string DefaultFontTablePath();

// The default table, in its fixed order (the order fixes the draws); empty,
// after a message on stderr, when the table cannot be read.
const std::vector<FontSpec>& BuiltinFonts();

// Keeps the faces of `all` whose file exists, minus `excluded` names, or only
// the `only` names when that list is not empty. A name may also be a style
// (`song`, `latin-mono`) standing for all its faces. Unknown names are
// reported in `unknown`.
std::vector<FontSpec> SelectFonts(const std::vector<FontSpec>& all,
                                  const std::vector<std::string>& only,
                                  const std::vector<std::string>& excluded,
                                  std::vector<std::string>* unknown);
// The same over the default table.
std::vector<FontSpec> SelectFonts(const std::vector<std::string>& only,
                                  const std::vector<std::string>& excluded,
                                  std::vector<std::string>* unknown);

std::vector<std::string> SplitList(const std::string& text, char separator = ',');

// One thread's FreeType library and its open faces (FreeType objects must
// not be shared between threads).
class FaceCache {
 public:
  explicit FaceCache(const std::vector<FontSpec>& fonts);
  ~FaceCache();
  FaceCache(const FaceCache&) = delete;
  FaceCache& operator=(const FaceCache&) = delete;

  bool ok() const { return library_ != nullptr; }
  FT_Library library() const { return library_; }
  // Opens on first use; nullptr when the face cannot be opened.
  FT_Face Face(std::size_t fontIndex);
  bool Covers(std::size_t fontIndex, std::uint32_t codepoint);

 private:
  const std::vector<FontSpec>& fonts_;
  FT_Library library_ = nullptr;
  std::vector<FT_Face> faces_;
  std::vector<bool> tried_;
};

// coverage[font][class]: the face has a glyph for the class's character
// (FT_Get_Char_Index != 0) and the glyph has an outline.
std::vector<std::vector<bool>> ComputeCoverage(const std::vector<FontSpec>& fonts,
                                               const std::vector<std::uint32_t>& codepoints);

}  // namespace synth
}  // namespace idchar
