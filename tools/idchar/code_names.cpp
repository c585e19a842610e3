/*
 * Turns a 16-bit character code into UTF-8 text or into hex. The low byte of a code is the first
 * byte of the character and the high byte the second. CodeNames looks in the map built from the
 * class list, then falls back on iconv where glibc provides it.
 */
#include "code_names.h"

#include <vector>

#include "charset_list.h"

#if defined(__GLIBC__)
#include <iconv.h>
#endif

namespace idchar {
namespace cli {
namespace {

std::string Utf8FromCodePage(std::uint16_t code) {
#if defined(__GLIBC__)
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  // 0xF5CD becomes the bytes CD F5. A first byte below 0x81 is a character by itself, so only one
  // byte is converted then.
  char in[2] = {static_cast<char>(code & 0xFF), static_cast<char>(code >> 8)};
  std::size_t inLeft = (code & 0xFF) >= 0x81 ? 2 : 1;
  char out[8];
  char* inp = in;
  char* outp = out;
  std::size_t outLeft = sizeof out;
  const bool ok =
      iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
  iconv_close(cd);
  return ok ? std::string(out, outp) : std::string();
#else
  (void)code;
  return std::string();
#endif
}

}  // namespace

CodeNames::CodeNames(const std::string& charsetText) {
  std::vector<codes::CharsetClass> classes;
  std::string error;
  if (codes::ParseCharset(charsetText, &classes, &error)) {
    for (const codes::CharsetClass& c : classes) names_[codes::CodeOf(c)] = c.utf8;
  }
}

std::string CodeNames::Utf8(std::uint16_t code) const {
  auto it = names_.find(code);
  if (it != names_.end()) return it->second;
  return Utf8FromCodePage(code);
}

std::string CodeHex(std::uint16_t code) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::uint8_t first = static_cast<std::uint8_t>(code & 0xFF);
  const std::uint8_t second = static_cast<std::uint8_t>(code >> 8);
  std::string hex{kDigits[first >> 4], kDigits[first & 15]};
  // A zero second byte is still shown after a lead byte: 0x0081 gives "8100", but 0x0058 gives
  // "58".
  if (second != 0 || first >= 0x81) {
    hex += kDigits[second >> 4];
    hex += kDigits[second & 15];
  }
  return hex;
}

}  // namespace cli
}  // namespace idchar
