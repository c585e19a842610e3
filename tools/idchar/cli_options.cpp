/*
 * Turns the arguments after `recognise` into a RecogniseOptions. ParseRecogniseArgs walks them
 * once, sorting each into image path, flag or option with a value, and leaves the value's syntax
 * to ParseBox, ParseRange and ParseInt. The first error stops the walk with a message. Results
 * gather in a local copy that reaches the caller only on success.
 */
#include "cli_options.h"

#include <cstdlib>
#include <limits>

namespace idchar {
namespace cli {
namespace {

// A decimal integer, optionally signed, with nothing after it.
bool ParseInt(const std::string& text, std::int32_t* value) {
  // Twelve characters hold any signed 32-bit value, such as -2147483648 with eleven, and cannot
  // overflow strtoll. The range test below then refuses values such as 2147483648.
  if (text.empty() || text.size() > 12) return false;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

// Empty parts are kept, so "1,,2" gives three parts and an empty text gives one. The callers rely
// on this to refuse missing numbers by count or by ParseInt.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Checks syntax only: negative, empty or reversed boxes are accepted here. The box is written only
// after all four numbers parse.
bool ParseBox(const std::string& text, Box* box, std::string* error) {
  std::vector<std::string> parts = Split(text, ',');
  std::int32_t v[4];
  if (parts.size() != 4 || !ParseInt(parts[0], &v[0]) || !ParseInt(parts[1], &v[1]) ||
      !ParseInt(parts[2], &v[2]) || !ParseInt(parts[3], &v[3])) {
    *error = "--box wants LEFT,TOP,RIGHT,BOTTOM (four integers), not '" + text + "'";
    return false;
  }
  box->left = v[0];
  box->top = v[1];
  box->right = v[2];
  box->bottom = v[3];
  return true;
}

bool ParseRange(const std::string& text, std::int32_t* first, std::int32_t* last,
                std::string* error) {
  // FIRST-LAST of non-negative integers: a '-' sign cannot occur in either.
  std::vector<std::string> parts = Split(text, '-');
  // "5-10" splits into "5" and "10", while "-5-10" gives three parts and is refused. A leading '+'
  // would pass ParseInt, so it is ruled out here.
  if (parts.size() != 2 || parts[0].empty() || parts[0][0] == '+' || parts[1].empty() ||
      parts[1][0] == '+' || !ParseInt(parts[0], first) || !ParseInt(parts[1], last)) {
    *error = "--range wants FIRST-LAST (class indices), not '" + text + "'";
    return false;
  }
  if (*first > *last || *last > kLastClass) {
    *error = "--range " + text + ": need 0 <= FIRST <= LAST <= " + std::to_string(kLastClass);
    return false;
  }
  return true;
}

}  // namespace

const char* FieldName(Field field) {
  switch (field) {
    case Field::kChinese:
      return "chinese";
    case Field::kSurname:
      return "surname";
    case Field::kNumber:
      return "number";
    case Field::kRange:
      return "range";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

bool ParseRecogniseArgs(const std::vector<std::string>& args, RecogniseOptions* options,
                        std::string* error) {
  RecogniseOptions o;
  bool haveField = false;
  bool haveRange = false;
  bool haveTop = false;
  bool onlyPaths = false;  // after "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!onlyPaths && arg == "--") {
      onlyPaths = true;
      continue;
    }
    // A lone "-" counts as a path, as does everything after "--", so a file named "-x.png" can be
    // given.
    if (onlyPaths || arg.size() < 2 || arg[0] != '-') {
      if (!o.image.empty()) {
        *error = "one image only (got '" + o.image + "' and '" + arg + "')";
        return false;
      }
      o.image = arg;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    if (arg == "--json") {
      o.json = true;
      continue;
    }
    // Options with a value: --name VALUE or --name=VALUE.
    std::string name = arg;
    std::string value;
    bool inlineValue = false;
    // The split is at the first '='. "--top=" yields an empty inline value, which ParseInt
    // refuses, rather than taking the next argument.
    const std::string::size_type eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    if (name != "--box" && name != "--field" && name != "--range" && name != "--top") {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      // The next argument is taken even if it starts with '-', so "--box -5,0,10,10" works.
      // Advancing i keeps the loop from reading it again as an option.
      value = args[++i];
    }
    if (name == "--box") {
      if (o.haveBox) {
        *error = "--box given twice";
        return false;
      }
      if (!ParseBox(value, &o.box, error)) return false;
      o.haveBox = true;
    } else if (name == "--field" || name == "--range") {
      // Both options set the field and its class range, so a second one would silently replace the
      // first.
      if (haveField || haveRange) {
        *error = "give one of --field and --range, once";
        return false;
      }
      if (name == "--range") {
        if (!ParseRange(value, &o.first, &o.last, error)) return false;
        o.field = Field::kRange;
        haveRange = true;
      } else {
        // The surname classes are the start of the chinese range, and the number classes follow
        // directly after it, up to kLastClass.
        if (value == "chinese") {
          o.field = Field::kChinese, o.first = 0, o.last = 4398;
        } else if (value == "surname") {
          o.field = Field::kSurname, o.first = 0, o.last = 712;
        } else if (value == "number") {
          o.field = Field::kNumber, o.first = 4399, o.last = 4409;
        } else {
          *error = "--field wants chinese, surname or number, not '" + value + "'";
          return false;
        }
        haveField = true;
      }
    } else {
      if (haveTop) {
        *error = "--top given twice";
        return false;
      }
      if (!ParseInt(value, &o.top) || o.top < 1 || o.top > kMaxCandidates) {
        *error = "--top wants a count from 1 to 10, not '" + value + "'";
        return false;
      }
      haveTop = true;
    }
  }
  // Help excuses a missing image, but other errors still fail the parse, even after --help.
  if (!o.help && o.image.empty()) {
    *error = "no image given";
    return false;
  }
  *options = o;
  return true;
}

}  // namespace cli
}  // namespace idchar
