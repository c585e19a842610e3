// idchar read-line IMAGE --box L,T,R,B --field F [--json]
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "json_output.h"
#include "read_commands.h"
#include "read_image.h"
#include "read_model.h"
#include "reader.h"
#include "recognise_options.h"

namespace idchar {
namespace cli {
namespace {

// Prints the line's summary and then one row per character. The get calls throw when a value has
// another JSON type, so this depends on the layout of the object from read::ReadLine.
void PrintTable(const nlohmann::json& result) {
  std::printf("%-10s %s\n", "field", result["field"].get<std::string>().c_str());
  std::printf("%-10s %s\n", "text", result["text"].get<std::string>().c_str());
  std::printf("%-10s %.3f\n", "confidence", result["confidence"].get<double>());
  std::printf("%-10s %s\n", "checks", result["checks"].dump().c_str());
  std::printf("\n  #  char  conf   box                   best candidates\n");
  int i = 0;
  for (const nlohmann::json& c : result["chars"]) {
    const nlohmann::json& b = c["box"];
    std::string box = std::to_string(b[0].get<int>()) + "," + std::to_string(b[1].get<int>()) +
                      "," + std::to_string(b[2].get<int>()) + "," + std::to_string(b[3].get<int>());
    std::string cands;
    int k = 0;
    for (const nlohmann::json& cand : c["candidates"]) {
      // Stops at the fifth candidate, so at most four are shown; the JSON output is not cut this
      // way.
      if (k++ == 4) break;
      cands += cand[0].get<std::string>() + " " + std::to_string(cand[1].get<int>()) + "  ";
    }
    std::printf("%3d  %s  %5.3f  %-20s  %s\n", ++i, c["text"].get<std::string>().c_str(),
                c["confidence"].get<double>(), box.c_str(), cands.c_str());
  }
}

}  // namespace

// Checks go from the command line to the box syntax, the field name, the image, the box against
// the image size, and last the model. Each failure returns at once with its own status, so with
// several faults the first in this order decides: a bad field name together with a missing file
// gives 2, not 3.
int ReadLineMain(int argc, char** argv) {
  CLI::App app{
      "Reads one printed line of a card field: cuts it into characters, recognises each\n"
      "and applies the field's rules (lexicons, dates, the number's check digit).",
      "idchar read-line"};
  std::string image, boxText, field, modelDir;
  bool json = false;
  app.add_option("IMAGE", image, "PNG, JPEG or BMP; colour is used to drop the blue labels")
      ->required();
  app.add_option("--box", boxText,
                 "the line's rectangle L,T,R,B in pixels (right and bottom exclusive)")
      ->required();
  app.add_option("--field", field,
                 "name, sex, ethnic, birth, address, number, authority or validity")
      ->required();
  app.add_option("--model-dir,--model", modelDir,
                 "directory of IdCardCode.dat and chinese.lib (default: IDCHAR_MODEL_DIR, else the "
                 "build's or the installed data)");
  app.add_flag("--json", json, "print one JSON object");
  app.footer(
      "exit status: 0 read (see checks.rules_satisfied), 1 no character in the box, 2 invalid\n"
      "arguments (options, box syntax, unknown field), 3 the image cannot be opened, 4 it cannot "
      "be\n"
      "decoded, 5 the box is empty or not inside the image, 6 the model did not load.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A --help request also arrives as a ParseError; app.exit prints the text and returns 0 for
    // it. Other codes become the usage status.
    return app.exit(e) == 0 ? 0 : kReadExitUsage;
  }
  Box parsed;
  if (!ParseBox(boxText, &parsed)) {
    std::fprintf(stderr, "idchar read-line: --box wants L,T,R,B (four integers), not '%s'\n",
                 boxText.c_str());
    return kReadExitUsage;
  }
  // The parsed numbers are only known to be integers here. Whether they make sense as a rectangle
  // is tested once the image size is known.
  const CharBox box{parsed.left, parsed.top, parsed.right, parsed.bottom};
  if (!read::IsKnownField(field)) {
    std::fprintf(stderr,
                 "idchar read-line: unknown field '%s' (name, sex, ethnic, birth, address, number, "
                 "authority or "
                 "validity)\n",
                 field.c_str());
    return kReadExitUsage;
  }
  cv::Mat pixels;
  const ImageLoad load = LoadReadImage(image, &pixels);
  if (load != ImageLoad::kOk) {
    std::fprintf(stderr, "idchar read-line: %s: %s\n", image.c_str(), ImageLoadReason(load));
    return load == ImageLoad::kCannotOpen ? kReadExitOpen : kReadExitDecode;
  }
  // Right and bottom are exclusive, so they may equal the image size. In a 100x40 image 0,0,100,40
  // passes, 0,0,101,40 reaches outside, and 10,5,10,20 has no width.
  if (box.left < 0 || box.top < 0 || box.right > pixels.cols || box.bottom > pixels.rows ||
      box.left >= box.right || box.top >= box.bottom) {
    std::fprintf(stderr, "idchar read-line: the box %s is empty or not inside the %dx%d image\n",
                 boxText.c_str(), pixels.cols, pixels.rows);
    return kReadExitBox;
  }
  // Loaded only after the image and box have passed, so a wrong argument is reported without
  // waiting for the model.
  std::unique_ptr<RecognitionContext> context;
  if (!OpenReadContext(modelDir, "idchar read-line", &context)) return kReadExitEngine;
  nlohmann::json result;
  try {
    result = read::ReadLine(*context, ViewOf(pixels), box, field);
  } catch (const read::ReadError& e) {
    // A ReadError from the reader ends with the usage status, like the argument checks above, and
    // nothing goes to stdout.
    std::fprintf(stderr, "idchar read-line: %s\n", e.what());
    return kReadExitUsage;
  }
  if (json)
    std::fputs(tools::JsonLine(result).c_str(), stdout);
  else
    PrintTable(result);
  // The result has been printed by now even when no character was found; only the status tells the
  // two cases apart.
  return result["chars"].empty() ? kReadExitNothing : 0;
}

}  // namespace cli
}  // namespace idchar
