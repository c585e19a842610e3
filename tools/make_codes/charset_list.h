// The class list data/charset.tsv and the code table file made from it.
// A line is `index<TAB>char<TAB>gbk-hex<TAB>group`; gbk-hex holds the class's
// code-page bytes in file order, so no code-page converter is needed here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/class_ranges.h"

namespace idchar {
namespace codes {

constexpr std::int32_t kClassTotal = classes::kTotal;
constexpr std::int32_t kFirstNumberClass = classes::kNumberFirst;  // 0..9 and X, one-byte codes

// One line of the list as every reader of it needs it: the one parser of the
// file, used by the code table below and by the sample generator.
struct CharsetLine {
  std::string utf8;             // the character, one code point
  std::uint32_t codepoint = 0;  // of utf8
  std::string hex;              // the code-page bytes in hex, as written
  std::string group;
};

// Splits the list into `classCount` lines of four tab-separated fields with
// the indices 0.. in order and one UTF-8 character each (a final newline and
// CRLF line ends are accepted). False with a message naming the line.
bool ParseCharsetLines(const std::string& text, std::int32_t classCount,
                       std::vector<CharsetLine>* lines, std::string* error);

struct CharsetClass {
  std::string utf8;                // the character, one code point
  std::uint8_t bytes[2] = {0, 0};  // code-page bytes in file order
  std::int32_t byteCount = 0;      // 1 or 2
  std::string group;
};

// The 16-bit code a recognition reports: first byte low, second byte high.
inline std::uint16_t CodeOf(const CharsetClass& c) {
  return static_cast<std::uint16_t>(c.bytes[0] | (c.byteCount == 2 ? c.bytes[1] << 8 : 0));
}

// Checks and parses the whole list: kClassTotal lines, indices in order,
// two-byte codes with a lead byte of 0x81 or more below kFirstNumberClass,
// one-byte ASCII codes equal to their character from there on, no code or
// character twice. False with a message naming the line otherwise.
bool ParseCharset(const std::string& text, std::vector<CharsetClass>* classes, std::string* error);
bool ReadCharsetFile(const std::string& path, std::vector<CharsetClass>* classes,
                     std::string* error);
// The whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* bytes);

// The code table file: int32 count, three int32 zeros (little-endian), then
// each class's bytes. The same list always gives the same bytes.
std::vector<std::uint8_t> SerializeCodeTable(const std::vector<CharsetClass>& classes);
bool WriteCodeTableFile(const std::string& path, const std::vector<CharsetClass>& classes,
                        std::string* error);

// The list compiled into the programs (data/charset.tsv at build time).
const std::string& EmbeddedCharsetText();

}  // namespace codes
}  // namespace idchar
