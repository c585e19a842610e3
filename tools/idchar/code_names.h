// The characters behind the 16-bit codes a recognition reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace idchar {
namespace cli {

class CodeNames {
 public:
  // From a class list's text (data/charset.tsv); an invalid list leaves
  // only the code-page fallback.
  explicit CodeNames(const std::string& charsetText);
  // The character of `code` in UTF-8: from the class list, else (where the C
  // library converts GBK) from the code page; empty when neither knows it.
  std::string Utf8(std::uint16_t code) const;

 private:
  std::map<std::uint16_t, std::string> names_;
};

// The code's bytes in file order, in hex: "CDF5" for 0xF5CD, "58" for 0x0058.
std::string CodeHex(std::uint16_t code);

}  // namespace cli
}  // namespace idchar
