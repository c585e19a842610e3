// Walks a command line option by option for the tools' argument parsers:
// the option's name, then as many values as it takes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace idchar {
namespace synth {

class OptionReader {
 public:
  OptionReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  bool More() const { return next_ < argc_; }
  // The next word, normally an option's name.
  std::string Take() { return argv_[next_++]; }
  // The option's value; false when the command line ends first.
  bool Value(std::string* out) {
    if (!More()) return false;
    *out = Take();
    return true;
  }
  // A whole number of 0 or more; false for anything else.
  bool Count(std::int32_t* out) {
    std::string v;
    if (!Value(&v) || v.empty()) return false;
    char* end = nullptr;
    const long x = std::strtol(v.c_str(), &end, 10);
    if (*end != 0 || x < 0 || x > INT32_MAX) return false;
    *out = static_cast<std::int32_t>(x);
    return true;
  }

 private:
  int argc_;
  char** argv_;
  int next_ = 1;
};

}  // namespace synth
}  // namespace idchar
