#include "check_model_command.h"

#include <cstdio>
#include <string>

#include "idchar/recognition.hpp"

namespace idchar {
namespace cli {
namespace {

constexpr int kLooksTrained = 0;
constexpr int kNotTrained = 1;
constexpr int kUsage = 2;
constexpr int kNotLoaded = 6;

const char kHelp[] =
    "usage: idchar check-model [DIR] [--json]\n"
    "\n"
    "Loads IdCardCode.dat and chinese.lib from DIR (default: IDCHAR_MODEL_DIR,\n"
    "else the directory of the engine) and checks the model's tables: values\n"
    "that are not finite, an unusable divisor, all-zero rows, classes whose\n"
    "discriminant cannot be finite. A damaged model still loads (the format\n"
    "allows any values); this says whether it looks trained.\n"
    "\n"
    "exit status: 0 looks trained, 1 does not look trained, 2 usage,\n"
    "6 the data files did not load.\n";

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string CheckJson(const std::string& directory, const ModelCheck& c) {
  std::string out = "{\"directory\":" + JsonString(directory);
  auto field = [&out](const char* name, long long value) {
    out += ",\"" + std::string(name) + "\":" + std::to_string(value);
  };
  field("non_finite_projection", c.nonFiniteProjection);
  field("non_finite_means", c.nonFiniteMeans);
  field("non_finite_weights", c.nonFiniteWeights);
  field("non_finite_constants", c.nonFiniteConstants);
  out += ",\"divisor_unusable\":" + std::string(c.divisorUnusable ? "true" : "false");
  field("zero_projection_rows", c.zeroProjectionRows);
  field("zero_mean_rows", c.zeroMeanRows);
  field("zero_axis_rows", c.zeroAxisRows);
  field("zero_coefficient_rows", c.zeroCoefficientRows);
  field("non_finite_discriminants", c.nonFiniteDiscriminants);
  out += ",\"looks_trained\":" + std::string(c.looksTrained ? "true" : "false") + "}\n";
  return out;
}

}  // namespace

int RunCheckModel(const std::string& directory, bool json) {
  const ModelLoad load = RecognitionModel::Load(directory);
  if (!load.model) {
    std::fprintf(stderr, "idchar check-model: %s\n", load.error.c_str());
    return kNotLoaded;
  }
  const ModelCheck& check = load.model->Check();
  if (json) {
    std::fputs(CheckJson(directory, check).c_str(), stdout);
  } else {
    std::printf("%s: %s\n", directory.c_str(),
                check.looksTrained ? "looks like a trained model" : "does not look like a trained model");
    for (const std::string& finding : check.Findings()) std::printf("  %s\n", finding.c_str());
  }
  return check.looksTrained ? kLooksTrained : kNotTrained;
}

int CheckModelMain(const std::vector<std::string>& args) {
  std::string directory;
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--json") {
      json = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "idchar check-model: unknown option '%s'\n\n%s", arg.c_str(), kHelp);
      return kUsage;
    } else if (directory.empty()) {
      directory = arg;
    } else {
      std::fprintf(stderr, "idchar check-model: one directory at most\n\n%s", kHelp);
      return kUsage;
    }
  }
  if (directory.empty()) directory = RecognitionModel::DefaultDirectory();
  return RunCheckModel(directory, json);
}

}  // namespace cli
}  // namespace idchar
