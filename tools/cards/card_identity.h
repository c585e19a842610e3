// A consistent made-up card holder: the number's region, birth date and sex
// agree with the other fields, the address uses real division names, and
// every character is one of the engine's classes.
#pragma once

#include <string>
#include <vector>

#include "synth_rng.h"

namespace idchar {
namespace cards {

struct Identity {
  std::string name;
  std::string sex;                        // 男 or 女
  std::string ethnic;                     // without 族
  std::string birth;                      // YYYY-MM-DD
  std::vector<std::string> addressLines;  // 1 to 3 printed lines
  std::string number;                     // 18 characters
  std::string authority;
  std::string validity;  // YYYY.MM.DD-YYYY.MM.DD or YYYY.MM.DD-长期
  std::string address() const;
};

// The name lists and divisions under data/read of the source tree.
class IdentityMaker {
 public:
  explicit IdentityMaker(const std::string& dataDirectory);
  bool ok() const { return !counties_.empty() && !names_.empty(); }
  const std::string& error() const { return error_; }
  Identity Make(synth::SampleRng& rng) const;

 private:
  struct County {
    std::string code, province, prefecture, name;
  };
  std::vector<County> counties_;
  std::vector<std::string> names_;     // whole names (surname + given name)
  std::vector<std::string> compound_;  // compound surnames
  std::vector<std::string> given_;     // given names
  std::vector<std::pair<std::string, std::string>> townships_;  // code, name
  std::string error_;
};

// The check character of the first 17 digits of a number (ISO 7064 MOD 11-2).
char NumberCheckCharacter(const std::string& first17);

}  // namespace cards
}  // namespace idchar
