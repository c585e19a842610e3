// Writes rendered characters as PNG files: the bundled samples, or a set of
// random training-like pages for a look at the degradation.
//   idchar-render --char 王 --font noto-sans-regular --seed 3 --out a.png [--clean] [--page]
//   idchar-render --gallery 40 --seed 1 --out DIR
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "card_scene.h"
#include "charset_table.h"
#include "command_line.h"
#include "feature_batch.h"
#include "font_inventory.h"
#include "image_codec.h"
#include "synth_rng.h"

using namespace idchar::synth;

namespace {

// Writes either the bare box or the whole page with the box framed. The box is half-open: `right`
// and `bottom` lie one past its last pixel, so left = 10 and right = 20 give a crop 10 pixels
// wide.
bool WriteBoxOrPage(const ScenePage& page, bool wholePage, const std::string& path) {
  if (!wholePage) {
    const std::int32_t w = page.right - page.left;
    const std::int32_t h = page.bottom - page.top;
    std::vector<std::uint8_t> crop(static_cast<std::size_t>(w) * h);
    for (std::int32_t y = 0; y < h; ++y)
      std::memcpy(&crop[static_cast<std::size_t>(y) * w], page.rows[page.top + y] + page.left, w);
    return WriteGrayPng(path, crop.data(), w, h);
  }
  // The box as a frame one pixel outside it, on a copy of the page.
  const std::int32_t W = page.width + 2;
  const std::int32_t H = page.height + 2;
  std::vector<std::uint8_t> img(static_cast<std::size_t>(W) * H, 255);
  for (std::int32_t y = 0; y < page.height; ++y)
    std::memcpy(&img[static_cast<std::size_t>(y + 1) * W + 1], page.rows[y], page.width);
  // Page pixels sit one further right and down in the copy, so a box from 10 to 20 fills columns
  // 11 to 20 and its frame takes columns 10 and 21. The frame therefore covers no pixel of the
  // box.
  for (std::int32_t x = page.left; x <= page.right + 1; ++x) {
    img[static_cast<std::size_t>(page.top) * W + x] = 0;
    img[static_cast<std::size_t>(page.bottom + 1) * W + x] = 0;
  }
  for (std::int32_t y = page.top; y <= page.bottom + 1; ++y) {
    img[static_cast<std::size_t>(y) * W + page.left] = 0;
    img[static_cast<std::size_t>(y) * W + page.right + 1] = 0;
  }
  return WriteGrayPng(path, img.data(), W, H);
}

}  // namespace

// Parses the options, opens the chosen faces, then takes one of two paths: a single scene written
// to the file `out`, or a loop over random pages written into the directory `out`. Only the
// gallery needs the class list and the universe built from it.
int main(int argc, char** argv) {
  std::string ch, fontName, out, charsetPath = DefaultCharsetPath();
  std::uint64_t seed = 1;
  double em = 0.0, dots = 0.0, tiny = 0.0;
  bool clean = false, wholePage = false;
  int gallery = 0;
  CLI::App app;
  idchar::tools::SetUpCommandLine(app, "idchar-render");
  app.description(
      "Writes rendered characters as PNG files: one character (--char), or a gallery of N "
      "random training-like pages with a contact sheet (--gallery).");
  CLI::Option* charOption =
      app.add_option("--char", ch, "the character to draw (UTF-8)")->type_name("C");
  CLI::Option* galleryOption =
      app.add_option("--gallery", gallery, "draw N random pages into the directory --out")
          ->type_name("N")
          ->check(CLI::Range(1, 100000))
          ->excludes(charOption);
  charOption->excludes(galleryOption);
  app.add_option("--out", out, "the PNG file (--char) or the directory (--gallery)")
      ->type_name("PATH")
      ->required();
  app.add_option("--font", fontName, "the face to draw with")->type_name("NAME");
  app.add_option("--seed", seed, "the scene's seed (default 1)")->type_name("N");
  app.add_option("--em", em, "the em size in pixels (default: drawn by the seed)")
      ->type_name("PX")
      ->check(CLI::Range(0.0, 400.0));
  app.add_flag("--clean", clean, "no degradation");
  app.add_option("--dots", dots,
                 "share of pages whose dots are drawn as short strokes and short strokes as dots "
                 "(default 0)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--tiny", tiny,
                 "share of small pages printed as a card 220 to 420 px wide in a photograph shows "
                 "them (without --em; default 0)")
      ->type_name("X")
      ->check(CLI::Range(0.0, 1.0));
  app.add_flag("--page", wholePage,
               "write the whole page with the box drawn around it, not the box alone");
  app.add_option("--charset", charsetPath,
                 "class list (default: the source tree's data/charset.tsv)")
      ->type_name("FILE");
  // A result of 0 or more is the exit code to return at once; a negative one means carry on.
  const int parsed = idchar::tools::ParseCommandLine(app, argc, argv, false);
  if (parsed >= 0) return parsed;
  // The options exclude each other, but nothing above demands that one is given, so that is
  // checked here.
  if (ch.empty() && gallery <= 0) {
    std::fprintf(stderr,
                 "idchar-render: give --char C or --gallery N\n(see idchar-render --help)\n");
    return idchar::tools::kExitUsage;
  }
  std::vector<std::string> unknown;
  std::vector<std::string> only;
  // An empty list stands for no restriction by name; --font narrows it to one face.
  if (!fontName.empty()) only.push_back(fontName);
  std::vector<FontSpec> fonts = SelectFonts(only, {}, &unknown);
  if (!unknown.empty() || fonts.empty()) {
    std::fprintf(stderr, "idchar-render: no such font: %s\n", fontName.c_str());
    return 1;
  }
  // The cache is built from `fonts`, so a position in that list is also the index a scene request
  // uses.
  FaceCache cache(fonts);
  if (gallery <= 0) {
    SceneRequest req;
    req.codepoint = DecodeUtf8(ch);
    // The ID number's characters are the ten digits and X, so X is drawn as a digit here too.
    req.digit = (req.codepoint >= '0' && req.codepoint <= '9') || req.codepoint == 'X';
    req.seed = seed;
    req.clean = clean;
    req.emPixels = em;
    req.dotShare = dots;
    req.tinyShare = tiny;
    ScenePage page;
    // The order matters: the page is read only once RenderScene has succeeded.
    if (!RenderScene(cache, req, &page) || !WriteBoxOrPage(page, wholePage, out)) {
      std::fprintf(stderr, "idchar-render: cannot draw or write %s\n", out.c_str());
      return 1;
    }
    return 0;
  }
  std::vector<CharsetEntry> charset;
  std::string error;
  if (!ReadCharset(charsetPath, idchar::classes::kTotal, &charset, &error)) {
    std::fprintf(stderr, "idchar-render: %s\n", error.c_str());
    return 1;
  }
  SampleUniverse u;
  BuildUniverse(charset, fonts, &u);
  // One contact sheet of all pages, each enlarged twice, besides the files.
  constexpr std::int32_t kCell = 200;
  constexpr std::int32_t kColumns = 8;
  // Rounds up to whole rows: 40 pages take 5 rows, 41 take 6.
  const std::int32_t sheetRows = (gallery + kColumns - 1) / kColumns;
  // Starts mid-gray, so the cell of a skipped page stays a plain gray square and later pages keep
  // their places.
  std::vector<std::uint8_t> sheet(static_cast<std::size_t>(kCell) * kColumns * kCell * sheetRows,
                                  128);
  for (int k = 0; k < gallery; ++k) {
    // Each page has its own generator, so page k does not depend on the gallery's length or on
    // pages skipped before it. The draws below (class, face, scene seed) must keep their order, or
    // the same --seed gives other pages. Neighboring seeds start to share inputs from page 7919
    // on: seed 1 with k = 7919 and seed 2 with k = 0 both give 15838.
    SampleRng rng(MixBits(seed * 7919 + k));
    const std::int32_t cls =
        rng.Chance(0.2) ? rng.Int(kNumberFirst, kNumberLast) : rng.Int(0, kChineseLast);
    const std::int32_t font = ChooseFont(u, cls, rng.NextBits());
    // A negative index means no face was chosen for this class; the page is left out.
    if (font < 0) continue;
    SceneRequest req;
    req.fontIndex = static_cast<std::size_t>(font);
    req.codepoint = u.charset[cls].codepoint;
    req.digit = IsNumberClass(cls);
    // Points into `u`, which must stay alive and unchanged while the scene is rendered. Neighbors
    // come from the same kind of character as the target.
    req.neighbours = req.digit ? &u.digitPool : &u.chinesePool;
    req.seed = rng.NextBits();
    req.clean = clean;
    req.emPixels = em;
    req.dotShare = dots;
    req.tinyShare = tiny;
    ScenePage page;
    if (!RenderScene(cache, req, &page)) continue;
    char name[64];
    // The name carries the page number, class and face, so a page on the sheet can be traced to
    // its file. The leading slash joins it to the directory.
    std::snprintf(name, sizeof name, "/%03d-%d-%s.png", k, cls, fonts[font].name.c_str());
    WriteBoxOrPage(page, true, out + name);
    // Cells fill row by row: with 8 columns, k = 10 goes to column 2 of row 1, at x = 400 and y =
    // 200.
    const std::int32_t cx = (k % kColumns) * kCell;
    const std::int32_t cy = (k / kColumns) * kCell;
    // A cell holds 100 by 100 page pixels at double size; what lies beyond is cut off, and a
    // smaller page leaves gray around it.
    for (std::int32_t y = 0; y < std::min(kCell, page.height * 2); ++y)
      for (std::int32_t x = 0; x < std::min(kCell, page.width * 2); ++x) {
        std::uint8_t v = page.rows[y / 2][x / 2];
        const std::int32_t px = x / 2, py = y / 2;
        // Tests in page coordinates for the ring one pixel outside the box, the same ring
        // WriteBoxOrPage draws. There is no added border here, so a side that falls off the page
        // is not drawn.
        const bool frame =
            ((px == page.left - 1 || px == page.right) && py >= page.top - 1 &&
             py <= page.bottom) ||
            ((py == page.top - 1 || py == page.bottom) && px >= page.left - 1 && px <= page.right);
        // Blackens every other sheet pixel, which gives a checkered frame that lets the page show
        // through.
        if (frame && ((x + y) & 1)) v = 0;
        sheet[static_cast<std::size_t>(cy + y) * kCell * kColumns + cx + x] = v;
      }
  }
  WriteGrayPng(out + "/sheet.png", sheet.data(), kCell * kColumns, kCell * sheetRows);
  return 0;
}
