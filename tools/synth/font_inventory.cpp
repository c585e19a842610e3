#include "font_inventory.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>

namespace idchar {
namespace synth {
namespace {

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<FontSpec> MakeBuiltinFonts() {
  std::vector<FontSpec> f;
  auto add = [&f](const char* name, const std::string& path, int index, FontStyle style, bool chinese,
                  bool digits, double chineseWeight, double digitWeight) {
    FontSpec s;
    s.name = name;
    s.path = path;
    s.faceIndex = index;
    s.style = style;
    s.chinese = chinese;
    s.digits = digits;
    s.chineseWeight = chineseWeight;
    s.digitWeight = digitWeight;
    f.push_back(s);
  };
  const std::string noto = "/usr/share/fonts/opentype/noto/";
  // Card text is set in a Hei face: the Hei group carries most of the weight.
  // Noto index 2 is the simplified-Chinese face of each collection.
  struct NotoFace {
    const char* name;
    const char* file;
    double weight;
  };
  const NotoFace sans[] = {{"noto-sans-thin", "NotoSansCJK-Thin.ttc", 0.4},
                           {"noto-sans-light", "NotoSansCJK-Light.ttc", 1.0},
                           {"noto-sans-demilight", "NotoSansCJK-DemiLight.ttc", 1.2},
                           {"noto-sans-regular", "NotoSansCJK-Regular.ttc", 1.6},
                           {"noto-sans-medium", "NotoSansCJK-Medium.ttc", 1.4},
                           {"noto-sans-bold", "NotoSansCJK-Bold.ttc", 1.2},
                           {"noto-sans-black", "NotoSansCJK-Black.ttc", 0.7}};
  for (const NotoFace& n : sans) {
    add(n.name, noto + n.file, 2, FontStyle::kHei, true, true, n.weight, 0.3);
  }
  add("wqy-microhei", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, FontStyle::kHei, true,
      true, 1.6, 0.5);
  add("wqy-zenhei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0, FontStyle::kHei, true, true,
      1.6, 0.5);
  add("droid-fallback", "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0,
      FontStyle::kHei, true, true, 1.2, 0.5);
  const NotoFace serif[] = {{"noto-serif-extralight", "NotoSerifCJK-ExtraLight.ttc", 0.4},
                            {"noto-serif-light", "NotoSerifCJK-Light.ttc", 0.5},
                            {"noto-serif-regular", "NotoSerifCJK-Regular.ttc", 0.7},
                            {"noto-serif-medium", "NotoSerifCJK-Medium.ttc", 0.6},
                            {"noto-serif-semibold", "NotoSerifCJK-SemiBold.ttc", 0.5},
                            {"noto-serif-bold", "NotoSerifCJK-Bold.ttc", 0.5},
                            {"noto-serif-black", "NotoSerifCJK-Black.ttc", 0.4}};
  for (const NotoFace& n : serif) {
    add(n.name, noto + n.file, 2, FontStyle::kSong, true, true, n.weight, 0.2);
  }
  add("arphic-uming", "/usr/share/fonts/truetype/arphic/uming.ttc", 0, FontStyle::kSong, true, true,
      0.8, 0.2);
  add("arphic-sungtil", "/usr/share/fonts/truetype/arphic-gbsn00lp/gbsn00lp.ttf", 0,
      FontStyle::kSong, true, true, 0.8, 0.2);
  add("arphic-ukai", "/usr/share/fonts/truetype/arphic/ukai.ttc", 0, FontStyle::kKai, true, true,
      0.6, 0.15);
  add("arphic-kaitim", "/usr/share/fonts/truetype/arphic-gkai00mp/gkai00mp.ttf", 0,
      FontStyle::kKai, true, true, 0.6, 0.15);
  add("lxgw-wenkai-light", "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Light.ttf", 0,
      FontStyle::kKai, true, true, 0.3, 0.1);
  add("lxgw-wenkai", "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf", 0,
      FontStyle::kKai, true, true, 0.4, 0.1);
  add("lxgw-wenkai-bold", "/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Bold.ttf", 0,
      FontStyle::kKai, true, true, 0.3, 0.1);
  add("smiley-sans", "/usr/share/fonts/truetype/smiley-sans/SmileySans-Oblique.ttf", 0,
      FontStyle::kDisplay, true, true, 0.4, 0.1);

  // Digits and X: identity numbers are set in an OCR-like face; any Latin
  // face a card printer might use adds variety.
  add("ocr-b", "/usr/share/fonts/opentype/ocr-b/OCRB.otf", 0, FontStyle::kOcr, false, true, 0, 3.0);
  add("ocr-b-sharp", "/usr/share/fonts/opentype/ocr-b/OCRBS.otf", 0, FontStyle::kOcr, false, true,
      0, 1.0);
  struct LatinFace {
    const char* name;
    const char* path;
    FontStyle style;
    double weight;
  };
  const LatinFace latin[] = {
      {"dejavu-sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", FontStyle::kLatinSans, 1},
      {"dejavu-sans-bold", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
       FontStyle::kLatinSans, 0.7},
      {"dejavu-sans-condensed", "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
       FontStyle::kLatinSans, 0.6},
      {"dejavu-sans-extralight", "/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf",
       FontStyle::kLatinSans, 0.3},
      {"dejavu-sans-mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
       FontStyle::kLatinMono, 1},
      {"dejavu-sans-mono-bold", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
       FontStyle::kLatinMono, 0.6},
      {"dejavu-serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", FontStyle::kLatinSerif,
       0.5},
      {"liberation-sans", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
       FontStyle::kLatinSans, 1},
      {"liberation-sans-bold", "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
       FontStyle::kLatinSans, 0.6},
      {"liberation-mono", "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
       FontStyle::kLatinMono, 0.8},
      {"liberation-serif", "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
       FontStyle::kLatinSerif, 0.5},
      {"freesans", "/usr/share/fonts/truetype/freefont/FreeSans.ttf", FontStyle::kLatinSans, 0.8},
      {"freesans-bold", "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
       FontStyle::kLatinSans, 0.5},
      {"freemono", "/usr/share/fonts/truetype/freefont/FreeMono.ttf", FontStyle::kLatinMono, 0.4},
      {"freemono-bold", "/usr/share/fonts/truetype/freefont/FreeMonoBold.ttf",
       FontStyle::kLatinMono, 0.5},
      {"freeserif", "/usr/share/fonts/truetype/freefont/FreeSerif.ttf", FontStyle::kLatinSerif,
       0.4},
      {"nimbus-sans", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
       FontStyle::kLatinSans, 0.8},
      {"nimbus-sans-narrow", "/usr/share/fonts/opentype/urw-base35/NimbusSansNarrow-Regular.otf",
       FontStyle::kLatinSans, 0.5},
      {"nimbus-mono", "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf",
       FontStyle::kLatinMono, 0.4},
      {"nimbus-mono-bold", "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Bold.otf",
       FontStyle::kLatinMono, 0.4},
      {"nimbus-roman", "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
       FontStyle::kLatinSerif, 0.4},
      {"urw-gothic", "/usr/share/fonts/opentype/urw-base35/URWGothic-Book.otf",
       FontStyle::kLatinSans, 0.4},
      {"urw-bookman", "/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf",
       FontStyle::kLatinSerif, 0.3},
      {"c059", "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf", FontStyle::kLatinSerif, 0.3},
      {"p052", "/usr/share/fonts/opentype/urw-base35/P052-Roman.otf", FontStyle::kLatinSerif, 0.3},
      {"arimo", "/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf", FontStyle::kLatinSans, 0.5},
      {"cousine", "/usr/share/fonts/truetype/croscore/Cousine-Regular.ttf", FontStyle::kLatinMono,
       0.6},
      {"cousine-bold", "/usr/share/fonts/truetype/croscore/Cousine-Bold.ttf",
       FontStyle::kLatinMono, 0.4},
      {"tinos", "/usr/share/fonts/truetype/croscore/Tinos-Regular.ttf", FontStyle::kLatinSerif, 0.3},
      {"carlito", "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf", FontStyle::kLatinSans,
       0.5},
      {"caladea", "/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf",
       FontStyle::kLatinSerif, 0.3},
      {"noto-sans-mono", "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
       FontStyle::kLatinMono, 0.6},
      {"noto-sans-mono-bold", "/usr/share/fonts/truetype/noto/NotoSansMono-Bold.ttf",
       FontStyle::kLatinMono, 0.4},
  };
  for (const LatinFace& l : latin) add(l.name, l.path, 0, l.style, false, true, 0, l.weight);
  return f;
}

}  // namespace

const char* FontStyleName(FontStyle style) {
  switch (style) {
    case FontStyle::kHei: return "hei";
    case FontStyle::kSong: return "song";
    case FontStyle::kKai: return "kai";
    case FontStyle::kDisplay: return "display";
    case FontStyle::kLatinSans: return "latin-sans";
    case FontStyle::kLatinSerif: return "latin-serif";
    case FontStyle::kLatinMono: return "latin-mono";
    case FontStyle::kOcr: return "ocr";
  }
  return "?";
}

const std::vector<FontSpec>& BuiltinFonts() {
  static const std::vector<FontSpec> fonts = MakeBuiltinFonts();
  return fonts;
}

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

std::vector<FontSpec> SelectFonts(const std::vector<std::string>& only,
                                  const std::vector<std::string>& excluded,
                                  std::vector<std::string>* unknown) {
  const std::vector<FontSpec>& all = BuiltinFonts();
  auto known = [&all](const std::string& name) {
    return std::any_of(all.begin(), all.end(), [&](const FontSpec& f) { return f.name == name; });
  };
  if (unknown != nullptr) {
    for (const std::string& n : only)
      if (!known(n)) unknown->push_back(n);
    for (const std::string& n : excluded)
      if (!known(n)) unknown->push_back(n);
  }
  std::vector<FontSpec> out;
  for (const FontSpec& f : all) {
    if (!only.empty() && std::find(only.begin(), only.end(), f.name) == only.end()) continue;
    if (std::find(excluded.begin(), excluded.end(), f.name) != excluded.end()) continue;
    if (!FileExists(f.path)) continue;
    out.push_back(f);
  }
  return out;
}

FaceCache::FaceCache(const std::vector<FontSpec>& fonts)
    : fonts_(fonts), faces_(fonts.size(), nullptr), tried_(fonts.size(), false) {
  if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
}

FaceCache::~FaceCache() {
  for (FT_Face f : faces_)
    if (f != nullptr) FT_Done_Face(f);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

FT_Face FaceCache::Face(std::size_t fontIndex) {
  if (library_ == nullptr || fontIndex >= fonts_.size()) return nullptr;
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
  const FT_UInt glyph = FT_Get_Char_Index(face, codepoint);
  if (glyph == 0) return false;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING | FT_LOAD_NO_SCALE) != 0)
    return false;
  return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0;
}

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
