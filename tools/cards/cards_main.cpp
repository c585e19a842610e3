/*
 * Provides two command lines over the card code: one with the subcommands render and eval, and one
 * that only evaluates. Options are bound to local variables that the parse fills in, and these are
 * then handed to Render or RunCardEval. Usage errors return 2 and failures inside Render return 3.
 */
#include "cards_main.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>

#include "card_eval.h"
#include "card_sample.h"

namespace idchar {
namespace cards {
namespace {

std::string DefaultDataDirectory() { return std::string(IDCHAR_SOURCE_DIR) + "/data/read"; }

// Checks the lists, the fonts and the truth file before making a card. A failed image write stops
// the run and leaves the earlier images and truth lines in place.
int Render(const std::string& out, std::uint32_t count, std::uint64_t seed, const std::string& side,
           const PhotoOptions& photo, bool flat, int quality, const std::string& dataDir) {
  const IdentityMaker maker(dataDir);
  if (!maker.ok()) {
    std::fprintf(stderr, "idchar-cards: %s\n", maker.error().c_str());
    return 3;
  }
  CardFonts fonts;
  if (!fonts.ok()) {
    std::fprintf(stderr, "idchar-cards: font files missing: %s\n", fonts.missing().c_str());
    return 3;
  }
  // Opening this first also shows, before any rendering, whether the output directory exists and
  // can be written; an earlier truth.jsonl is replaced.
  std::ofstream truth(out + "/truth.jsonl");
  if (!truth) {
    std::fprintf(stderr, "idchar-cards: cannot write %s/truth.jsonl\n", out.c_str());
    return 3;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const CardSample s = MakeCardSample(maker, fonts, seed, i, side, photo);
    char name[64];
    // The index is padded to five digits, as in card-00007-front.jpg, so names sort in drawing
    // order up to 99999.
    std::snprintf(name, sizeof name, "card-%05u-%s.%s", i, s.face.side.c_str(),
                  flat ? "png" : "jpg");
    const cv::Mat& image = flat ? s.face.image : s.photo.image;
    std::vector<int> params;
    if (!flat) params = {cv::IMWRITE_JPEG_QUALITY, quality};
    if (!cv::imwrite(out + "/" + name, image, params)) {
      std::fprintf(stderr, "idchar-cards: cannot write %s/%s\n", out.c_str(), name);
      return 3;
    }
    // Written only once the image is saved, so no truth line names an image that failed to write.
    truth << SampleTruth(s, name).dump() << "\n";
  }
  std::printf("%u cards in %s (truth.jsonl)\n", count, out.c_str());
  return 0;
}

}  // namespace

int CardsMain(int argc, char** argv) {
  CLI::App app{
      "Synthetic identity cards: render them with their ground truth, or evaluate the reader on "
      "them."};
  // Exactly one subcommand is required, so a successful parse without render means eval.
  app.require_subcommand(1);
  std::string dataDir = DefaultDataDirectory();
  // This option belongs to the parent command, so it is given before the subcommand's name.
  app.add_option("--data", dataDir, "directory of the name and division lists (data/read)");

  CLI::App* render = app.add_subcommand("render", "write card photographs and truth.jsonl");
  std::string out;
  std::uint32_t count = 10;
  std::uint64_t seed = 1;
  std::string side = "front";
  bool flat = false;
  int quality = 92;
  PhotoOptions photo;
  render->add_option("--out", out, "output directory (must exist)")->required();
  render->add_option("--count", count, "number of cards");
  render->add_option("--seed", seed, "run seed");
  render->add_option("--side", side, "front, back or both")
      ->check(CLI::IsMember({"front", "back", "both"}));
  render->add_flag("--flat", flat, "the flat card face (PNG) instead of a photograph");
  render->add_option("--quality", quality, "JPEG quality of the written photographs")
      ->check(CLI::Range(20, 100));
  render->add_option("--min-width", photo.minWidth, "narrowest photograph, pixels")
      ->check(CLI::Range(200, 8000));
  render->add_option("--max-width", photo.maxWidth, "widest photograph, pixels")
      ->check(CLI::Range(200, 8000));
  render->add_option("--max-rotation", photo.maxRotation, "largest turn, degrees")
      ->check(CLI::Range(0.0, 45.0));

  EvalOptions eval;
  CLI::App* evalApp = app.add_subcommand("eval", "read rendered cards and score every field");
  AddEvalOptions(evalApp, &eval);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error; it returns 0 for help, and its various error codes are
    // folded into 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // With --min-width 5000 alone, maxWidth would still be 4000; raising it to 5000 keeps the range
  // valid and fixes the width.
  if (photo.maxWidth < photo.minWidth) photo.maxWidth = photo.minWidth;
  if (render->parsed()) return Render(out, count, seed, side, photo, flat, quality, dataDir);
  // Copied after the parse, because only then does dataDir hold a --data value.
  eval.dataDirectory = dataDir;
  return RunCardEval(eval);
}

// Has no subcommands, so --data writes straight into eval; its default must be set before the
// parse.
int EvalCardsMain(int argc, char** argv) {
  CLI::App app{
      "Evaluate the card reader on rendered cards: exact fields, characters, calibration, speed."};
  EvalOptions eval;
  eval.dataDirectory = DefaultDataDirectory();
  app.add_option("--data", eval.dataDirectory,
                 "directory of the name and division lists (data/read)");
  AddEvalOptions(&app, &eval);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return RunCardEval(eval);
}

}  // namespace cards
}  // namespace idchar
