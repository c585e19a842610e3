/*
 * Turns the text forms of a class range, a box and a box list into checked numbers, and a field
 * into its printed name. Each integer goes through the local ParseInt, so bad syntax and values
 * outside 32 bits fail alike. ParseBoxList hands its lines to ParseBox and adds the line number to
 * the message.
 */
#include "recognise_options.h"

#include <cstdlib>
#include <limits>
#include <sstream>

namespace idchar {
namespace cli {
namespace {

// A decimal integer, optionally signed, with nothing after it.
bool ParseInt(const std::string& text, std::int32_t* value) {
  // An int32 takes at most 11 characters with its sign, so twelve loses no plain value and keeps
  // strtoll far from its own overflow.
  if (text.empty() || text.size() > 12) return false;
  std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // Needed because twelve characters can still exceed 32 bits: 2147483648 passes the digit check
  // and is refused here.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return false;
  *value = static_cast<std::int32_t>(v);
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
  return "?";
}

bool ParseClassRange(const std::string& text, std::int32_t* first, std::int32_t* last,
                     std::string* error) {
  // FIRST-LAST of non-negative integers: a '-' sign cannot occur in either.
  const std::string::size_type dash = text.find('-');
  // Cut at the first dash: "10-20" gives "10" and "20", while "-5-10" leaves an empty FIRST and is
  // refused.
  const std::string a = text.substr(0, dash);
  const std::string b = dash == std::string::npos ? std::string() : text.substr(dash + 1);
  if (dash == std::string::npos || a.empty() || b.empty() || a[0] == '+' || b[0] == '+' ||
      !ParseInt(a, first) || !ParseInt(b, last)) {
    *error = "--range wants FIRST-LAST (class indices), not '" + text + "'";
    return false;
  }
  // FIRST cannot be negative here, and "3--5" fails because -5 is below 3. Both outputs are
  // already written when this check fails.
  if (*first > *last || *last > classes::kLast) {
    *error = "--range " + text + ": need 0 <= FIRST <= LAST <= " + std::to_string(classes::kLast);
    return false;
  }
  return true;
}

bool ParseBox(const std::string& text, Box* box) {
  std::string spaced = text;
  for (char& c : spaced) {
    if (c == ',' || c == '\t') c = ' ';
  }
  std::istringstream in(spaced);
  // The fifth slot is there to catch a surplus word: "1,2,3,4,5" stops with n at 5 and is refused.
  std::string parts[5];
  int n = 0;
  while (n < 5 && in >> parts[n]) ++n;
  std::int32_t v[4];
  if (n != 4 || !ParseInt(parts[0], &v[0]) || !ParseInt(parts[1], &v[1]) ||
      !ParseInt(parts[2], &v[2]) || !ParseInt(parts[3], &v[3]))
    return false;
  *box = Box{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseBoxList(const std::string& text, std::vector<Box>* boxes, std::string* error) {
  std::istringstream in(text);
  std::string line;
  // Skipped lines count too, so the number matches the file. Boxes read before a bad line stay in
  // the list.
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Box box;
    if (!ParseBox(line, &box)) {
      *error =
          "line " + std::to_string(number) + ": want LEFT,TOP,RIGHT,BOTTOM, not '" + line + "'";
      return false;
    }
    boxes->push_back(box);
  }
  return true;
}

}  // namespace cli
}  // namespace idchar
