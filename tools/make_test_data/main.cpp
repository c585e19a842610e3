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

#include "support/synthetic_data.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr,
               "usage: make_test_data --seed N --out DIR [--divisor X] [--set FIELD:INDEX=V]...\n"
               "       [--model-size-delta N] [--code-count N] [--code-size-delta N]\n");
}

bool ParseInt(const char* text, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 0);
  return end != text && *end == '\0';
}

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
  std::size_t colon = setting.find(':');
  std::size_t equals = setting.find('=');
  if (colon == std::string::npos || equals == std::string::npos || equals < colon) return false;
  std::string name = setting.substr(0, colon);
  long long index = 0;
  float value = 0.0f;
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
  return idchar_test::SetModelValue(model, field, static_cast<std::size_t>(index), value);
}

}  // namespace

int main(int argc, char** argv) {
  long long seed = -1;
  std::string out;
  std::vector<std::string> settings;
  long long modelDelta = 0;
  idchar_test::CodeTableFileOptions codeOptions;
  bool haveDivisor = false;
  float divisor = 0.0f;
  for (int i = 1; i < argc; i += 2) {
    std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    long long number = 0;
    bool ok = next != nullptr;
    if (arg == "--seed" && ok) {
      ok = ParseInt(next, seed) && seed >= 0;
    } else if (arg == "--out" && ok) {
      out = next;
    } else if (arg == "--divisor" && ok) {
      ok = ParseValue(next, divisor);
      haveDivisor = true;
    } else if (arg == "--set" && ok) {
      settings.push_back(next);
    } else if (arg == "--model-size-delta" && ok) {
      ok = ParseInt(next, modelDelta);
    } else if (arg == "--code-count" && ok) {
      ok = ParseInt(next, number);
      codeOptions.count = static_cast<std::int32_t>(number);
    } else if (arg == "--code-size-delta" && ok) {
      ok = ParseInt(next, number);
      codeOptions.sizeDelta = number;
    } else {
      ok = false;
    }
    if (!ok) {
      PrintUsage();
      return 2;
    }
  }
  if (seed < 0 || out.empty()) {
    PrintUsage();
    return 2;
  }

  idchar_test::SyntheticModel model = idchar_test::MakeSyntheticModel(static_cast<std::uint64_t>(seed));
  if (haveDivisor) model.divisor = divisor;
  for (const std::string& setting : settings) {
    if (!ApplySetting(model, setting)) {
      std::fprintf(stderr, "make_test_data: bad --set %s\n", setting.c_str());
      return 2;
    }
  }
  std::string modelPath = out + "/chinese.lib";
  std::string codePath = out + "/IdCardCode.dat";
  if (!idchar_test::WriteModelFile(modelPath, model, modelDelta)) {
    std::fprintf(stderr, "make_test_data: cannot write %s\n", modelPath.c_str());
    return 1;
  }
  if (!idchar_test::WriteCodeTableFile(codePath,
                                  idchar_test::MakeSyntheticCodes(static_cast<std::uint64_t>(seed)),
                                  codeOptions)) {
    std::fprintf(stderr, "make_test_data: cannot write %s\n", codePath.c_str());
    return 1;
  }
  return 0;
}
