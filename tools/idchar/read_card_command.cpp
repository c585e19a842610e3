// idchar read-card IMAGE... [--json]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "json_output.h"
#include "read_commands.h"
#include "read_image.h"
#include "read_model.h"
#include "reader.h"

namespace idchar {
namespace cli {
namespace {

// Takes the merged object that ReadCardMain builds. An object with "error" need not have a side,
// fields or checks, so the function returns before looking them up.
void PrintTable(const nlohmann::json& r) {
  std::printf("%s\n", r["file"].get<std::string>().c_str());
  if (r.contains("error")) {
    std::printf("  %s\n", r["error"].get<std::string>().c_str());
    return;
  }
  std::printf("  %-10s %s\n", "side", r["side"].get<std::string>().c_str());
  // nlohmann::json keeps object keys sorted, so the rows come out in key order and not in the
  // order of the card.
  for (const auto& f : r["fields"].items())
    std::printf("  %-10s %-36s %.3f\n", f.key().c_str(),
                f.value()["text"].get<std::string>().c_str(),
                f.value()["confidence"].get<double>());
  for (const auto& c : r["checks"].items())
    std::printf("  %-18s %s\n", c.key().c_str(), c.value().get<bool>() ? "yes" : "NO");
}

}  // namespace

// Handles the images one after another and keeps the largest status seen: one missing file (3) and
// one damaged file (4) give 4, whatever their order. A failed image still gets its output line or
// table.
int ReadCardMain(int argc, char** argv) {
  CLI::App app{
      "Reads every field of identity-card photographs or scans (front: name, sex, ethnic group,\n"
      "birth, address, number; back: issuing authority, validity) and checks them against each "
      "other.",
      "idchar read-card"};
  std::vector<std::string> images;
  std::string modelDir;
  bool json = false;
  app.add_option("IMAGE", images, "PNG, JPEG or BMP photographs, one card each")->required();
  app.add_option("--model-dir,--model", modelDir,
                 "directory of IdCardCode.dat and chinese.lib (default: IDCHAR_MODEL_DIR, else the "
                 "build's or the installed data)");
  app.add_flag("--json", json, "print one JSON object per image, one per line");
  app.footer(
      "exit status: 0 a card read in every image, 1 no card found in some image (its object says\n"
      "\"error\": \"no card found\" and has no fields), 2 invalid arguments, 3 an image cannot be "
      "opened,\n"
      "4 an image cannot be decoded, 6 the model did not load. With several images the highest\n"
      "status is returned; every image is still tried.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error text. It returns 0 for --help; CLI11's other codes are
    // folded into the one usage status.
    return app.exit(e) == 0 ? 0 : kReadExitUsage;
  }
  // One context serves all the images. It is opened before the loop, so a model failure returns
  // before anything is printed for an image.
  std::unique_ptr<RecognitionContext> context;
  if (!OpenReadContext(modelDir, "idchar read-card", &context)) return kReadExitEngine;
  int status = 0;
  for (const std::string& path : images) {
    nlohmann::json result;
    cv::Mat pixels;
    const ImageLoad load = LoadReadImage(path, &pixels);
    if (load != ImageLoad::kOk) {
      const char* why = ImageLoadReason(load);
      std::fprintf(stderr, "idchar read-card: %s: %s\n", path.c_str(), why);
      // Gives a load failure the same shape as a card that was not found, so the printing below
      // needs no separate case.
      result = {{"error", why}};
      status = std::max(status, load == ImageLoad::kCannotOpen ? kReadExitOpen : kReadExitDecode);
    } else {
      // The view points into pixels, which therefore has to stay alive and unchanged during the
      // call.
      result = read::ReadCard(*context, ViewOf(pixels));
      if (result.contains("error")) {
        std::fprintf(
            stderr, "idchar read-card: %s: no card found (no card-shaped outline in the picture)\n",
            path.c_str());
        status = std::max(status, kReadExitNothing);
      }
    }
    // The path goes in first and the result's keys are merged over it, so a "file" key in the
    // result would replace the path.
    nlohmann::json out = {{"file", path}};
    out.update(result);
    if (json)
      std::fputs(tools::JsonLine(out).c_str(), stdout);
    else
      PrintTable(out);
  }
  return status;
}

}  // namespace cli
}  // namespace idchar
