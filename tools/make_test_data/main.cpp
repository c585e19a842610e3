// make_test_data --seed N --out DIR [options]: writes DIR/chinese.lib and
// DIR/IdCardCode.dat from the seeded test-data writer.
//
//   --divisor X             the model's divisor
//   --set FIELD:INDEX=V     one model value; FIELD is projection, means, axes,
//                           coefficients or divisor; V a number, nan, inf or -inf
//   --model-size-delta N    append N bytes to chinese.lib (negative: cut them)
//   --code-count N          first header integer of IdCardCode.dat
//   --code-size-delta N     append N bytes to IdCardCode.dat (negative: cut)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "command_line.h"
#include "support/synthetic_data.h"

namespace {

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Empty text and trailing
// characters are refused through the end pointer.
bool ParseInt(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 0);
  return end != text && *end == '\0';
}

// Takes the three special words first and leaves the rest to strtof, so "1e3" gives 1000. The
// whole text must be used up, which refuses "1.5x".
bool ParseValue(const std::string& text, float& value) {
  if (text == "nan") {
    value = std::numeric_limits<float>::quiet_NaN();
  } else if (text == "inf") {
    value = std::numeric_limits<float>::infinity();
  } else if (text == "-inf") {
    value = -std::numeric_limits<float>::infinity();
  } else {
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return end != text.c_str() && *end == '\0';
  }
  return true;
}

// FIELD:INDEX=V
bool ApplySetting(idchar_test::SyntheticModel& model, const std::string& setting) {
  // "means:12=0.5" splits into the name "means", index 12 and value 0.5. A '=' before the ':' is
  // refused, which also keeps the length of the index substring from wrapping.
  std::size_t colon = setting.find(':');
  std::size_t equals = setting.find('=');
  if (colon == std::string::npos || equals == std::string::npos || equals < colon) return false;
  std::string name = setting.substr(0, colon);
  long long index = 0;
  float value = 0.0f;
  // A negative index has to be stopped here, since the cast to size_t below would turn -1 into a
  // huge position.
  if (!ParseInt(setting.substr(colon + 1, equals - colon - 1).c_str(), index) || index < 0 ||
      !ParseValue(setting.substr(equals + 1), value)) {
    return false;
  }
  idchar_test::ModelField field;
  if (name == "projection") {
    field = idchar_test::ModelField::kProjection;
  } else if (name == "means") {
    field = idchar_test::ModelField::kClassMeans;
  } else if (name == "axes") {
    field = idchar_test::ModelField::kClassAxes;
  } else if (name == "coefficients") {
    field = idchar_test::ModelField::kClassCoefficients;
  } else if (name == "divisor") {
    field = idchar_test::ModelField::kDivisor;
  } else {
    return false;
  }
  // The upper bound of the index is not checked here; a false from SetModelValue is passed on as a
  // bad setting.
  return idchar_test::SetModelValue(model, field, static_cast<std::size_t>(index), value);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 0;
  std::string out;
  std::vector<std::string> settings;
  long long modelDelta = 0;
  idchar_test::CodeTableFileOptions codeOptions;
  std::string divisorText;
  CLI::App app;
  idchar::tools::SetUpCommandLine(app, "make_test_data");
  app.description(
      "Writes DIR/chinese.lib and DIR/IdCardCode.dat from the seeded test-data writer.");
  app.add_option("--seed", seed, "the seed of both files")->type_name("N")->required();
  app.add_option("--out", out, "the directory to write to")->type_name("DIR")->required();
  // The check runs during parsing, where an empty string means accepted and other text is the
  // error message. It also refuses an empty value.
  app.add_option("--divisor", divisorText, "the model's divisor (a number, nan, inf or -inf)")
      ->type_name("X")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            float value = 0.0f;
            return ParseValue(text, value) ? std::string() : "not a number: '" + text + "'";
          },
          "X"));
  // Each --set takes exactly one value and may be repeated. Without allow_extra_args(false) the
  // vector option would also take the arguments that follow it.
  app.add_option("--set", settings,
                 "one model value; FIELD is projection, means, axes, coefficients or divisor")
      ->type_name("FIELD:INDEX=V")
      ->allow_extra_args(false);
  app.add_option("--model-size-delta", modelDelta,
                 "append N bytes to chinese.lib (negative: cut them)")
      ->type_name("N");
  app.add_option("--code-count", codeOptions.count, "first header integer of IdCardCode.dat")
      ->type_name("N");
  app.add_option("--code-size-delta", codeOptions.sizeDelta,
                 "append N bytes to IdCardCode.dat (negative: cut)")
      ->type_name("N");
  const int parsed = idchar::tools::ParseCommandLine(app, argc, argv, false);
  if (parsed >= 0) return parsed;
  // Empty can only mean that the option was not given, as its check refuses empty text. For the
  // same reason the result of ParseValue needs no second test.
  const bool haveDivisor = !divisorText.empty();
  float divisor = 0.0f;
  if (haveDivisor) ParseValue(divisorText, divisor);

  // One seed drives both the model and the codes further down, so a pair of files can be made
  // again from the same options.
  idchar_test::SyntheticModel model = idchar_test::MakeSyntheticModel(seed);
  if (haveDivisor) model.divisor = divisor;
  // Settings are applied in command-line order and after --divisor, so a --set of the divisor has
  // the last word. A bad one ends the run with 2 before either file is written.
  for (const std::string& setting : settings) {
    if (!ApplySetting(model, setting)) {
      std::fprintf(stderr, "make_test_data: bad --set %s\n", setting.c_str());
      return 2;
    }
  }
  std::string modelPath = out + "/chinese.lib";
  std::string codePath = out + "/IdCardCode.dat";
  // The size change is handed to the writer and is no part of the model, so the values stay as set
  // above.
  if (!idchar_test::WriteModelFile(modelPath, model, modelDelta)) {
    std::fprintf(stderr, "make_test_data: cannot write %s\n", modelPath.c_str());
    return 1;
  }
  // The model file is already written at this point, so a failure here leaves chinese.lib behind
  // in the directory.
  if (!idchar_test::WriteCodeTableFile(codePath, idchar_test::MakeSyntheticCodes(seed),
                                       codeOptions)) {
    std::fprintf(stderr, "make_test_data: cannot write %s\n", codePath.c_str());
    return 1;
  }
  return 0;
}
