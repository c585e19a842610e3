/*
 * Reads the class list and writes the code table made from it. ParseCharsetLines checks the form
 * of the lines: field count, running index, one character each. ParseCharset builds on it and
 * checks the codes against the class ranges and for duplicates, and ReadCharsetFile adds the file
 * access and puts the path before the message. The parsers fill a local vector and swap it into
 * the caller's only on success, so a failed parse leaves the caller's list as it was.
 * SerializeCodeTable checks nothing itself and relies on a list that has passed ParseCharset.
 */
#include "charset_list.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace idchar {
namespace codes {
namespace {

constexpr std::uint8_t kLeadByteMin = 0x81;  // lead-byte rule of the code table file

// The code point of `s` when it is exactly one well-formed UTF-8 sequence,
// otherwise -1.
long DecodeSingleCodePoint(const std::string& s) {
  // The first byte gives the length and the top bits, and each further byte adds six bits. E4 B8
  // AD starts with 4, becomes 0x138 and then 0x4E2D.
  if (s.empty()) return -1;
  const unsigned char b0 = static_cast<unsigned char>(s[0]);
  std::size_t length;
  long cp;
  long minimum;
  if (b0 < 0x80) {
    length = 1, cp = b0, minimum = 0;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return -1;
  }
  // Compared before the loop, so s[i] stays inside the string and a second character in the field
  // is refused.
  if (s.size() != length) return -1;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (b & 0x3F);
  }
  // The minimum refuses overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte
  // sequence must reach. Surrogates and values above 0x10FFFF are not characters either.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Keeps the written order: "B0A1" gives bytes B0, A1 and byteCount 2. The bytes may be partly
// filled when a later digit is bad, so the caller must drop the class on false.
bool ParseHexBytes(const std::string& hex, CharsetClass* c) {
  if (hex.size() != 2 && hex.size() != 4) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]);
    int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    c->bytes[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  c->byteCount = static_cast<std::int32_t>(hex.size() / 2);
  return true;
}

std::string HexOf(const CharsetClass& c) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::int32_t i = 0; i < c.byteCount; ++i) {
    hex += kDigits[c.bytes[i] >> 4];
    hex += kDigits[c.bytes[i] & 15];
  }
  return hex;
}

// Empty fields are kept, and a line without a tab gives one field, so the caller can rely on the
// count.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

bool ParseCharsetLines(const std::string& text, std::int32_t classCount,
                       std::vector<CharsetLine>* lines, std::string* error) {
  std::vector<CharsetLine> parsed;
  std::string::size_type start = 0;
  std::int32_t lineNumber = 0;
  // A final newline leaves start at the end of the text and adds no empty line. An empty line
  // elsewhere is refused like any other malformed line.
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a checkout with CRLF
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Tested before the line is parsed, so an extra line after the last class is reported as one
    // too many, whatever it holds.
    if (static_cast<std::int32_t>(parsed.size()) == classCount) {
      *error = where + "more than " + std::to_string(classCount) + " classes";
      return false;
    }
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 4) {
      *error = where + "expected 4 tab-separated fields";
      return false;
    }
    // Compared as text, so "07" does not pass for 7. The index must equal the number of classes
    // read so far, which rules out gaps, repeats and reordering.
    if (f[0] != std::to_string(parsed.size())) {
      *error = where + "expected index " + std::to_string(parsed.size());
      return false;
    }
    const long cp = DecodeSingleCodePoint(f[1]);
    if (cp < 0) {
      *error = where + "the character field is not one UTF-8 character";
      return false;
    }
    parsed.push_back(CharsetLine{f[1], static_cast<std::uint32_t>(cp), f[2], f[3]});
  }
  if (static_cast<std::int32_t>(parsed.size()) != classCount) {
    *error = "only " + std::to_string(parsed.size()) + " classes, expected " +
             std::to_string(classCount);
    return false;
  }
  lines->swap(parsed);
  return true;
}

bool ParseCharset(const std::string& text, std::vector<CharsetClass>* classes, std::string* error) {
  std::vector<CharsetLine> lines;
  // Success guarantees exactly kClassTotal entries, which the loop below relies on when it indexes
  // lines.
  if (!ParseCharsetLines(text, kClassTotal, &lines, error)) return false;
  std::vector<CharsetClass> parsed;
  std::set<std::uint16_t> seenCodes;
  std::set<std::string> seenChars;
  for (std::int32_t index = 0; index < kClassTotal; ++index) {
    const CharsetLine& line = lines[static_cast<std::size_t>(index)];
    // Index + 1 is the true line number because the line parser allows no header, comment or blank
    // line.
    const std::string where = "line " + std::to_string(index + 1) + ": ";
    CharsetClass c;
    if (!ParseHexBytes(line.hex, &c)) {
      *error = where + "the code must be 2 or 4 hex digits";
      return false;
    }
    if (index < kFirstNumberClass) {
      // A Chinese class needs two bytes, read back only if the first is a lead byte.
      if (c.byteCount != 2 || c.bytes[0] < kLeadByteMin || c.bytes[1] == 0) {
        *error = where + "a Chinese class needs a two-byte code with a first byte of 81 or more";
        return false;
      }
    } else if (c.byteCount != 1 || c.bytes[0] != line.codepoint || line.codepoint < 0x21 ||
               line.codepoint > 0x7E) {
      *error = where + "a number class needs the one-byte ASCII code of its character";
      return false;
    }
    c.utf8 = line.utf8;
    c.group = line.group;
    // Codes are compared in the 16-bit form that a recognition reports, where B0 A1 is 0xA1B0. Two
    // classes sharing one could not be told apart in a result.
    if (!seenCodes.insert(CodeOf(c)).second) {
      *error = where + "code " + HexOf(c) + " given twice";
      return false;
    }
    if (!seenChars.insert(c.utf8).second) {
      *error = where + "character " + c.utf8 + " given twice";
      return false;
    }
    parsed.push_back(c);
  }
  classes->swap(parsed);
  return true;
}

// Binary mode keeps the line ends as stored, so the line parser has to handle CRLF itself. The
// output is set only on success.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  *bytes = text.str();
  return true;
}

bool ReadCharsetFile(const std::string& path, std::vector<CharsetClass>* classes,
                     std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    *error = path + ": cannot read";
    return false;
  }
  if (!ParseCharset(text, classes, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::vector<std::uint8_t> SerializeCodeTable(const std::vector<CharsetClass>& classes) {
  std::vector<std::uint8_t> out;
  // A 16-byte header and at most two bytes per class.
  out.reserve(16 + 2 * classes.size());
  const std::uint32_t count = static_cast<std::uint32_t>(classes.size());
  // Lowest byte first whatever the host's byte order: 4410 is 0x113A and becomes 3A 11 00 00.
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(count >> shift));
  out.insert(out.end(), 12, 0);  // three unused header words
  // Codes are packed without padding or separators, so a reader must know from the lead byte
  // whether a second byte follows.
  for (const CharsetClass& c : classes) out.insert(out.end(), c.bytes, c.bytes + c.byteCount);
  return out;
}

bool WriteCodeTableFile(const std::string& path, const std::vector<CharsetClass>& classes,
                        std::string* error) {
  const std::vector<std::uint8_t> bytes = SerializeCodeTable(classes);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": cannot create";
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes buffered bytes and can fail even when fwrite did not. The call stands on the
  // left of && so that the file is closed after a failed write too.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::remove(path.c_str());  // no half-written table for the engine to load
    *error = path + ": write error";
  }
  return ok;
}

}  // namespace codes
}  // namespace idchar
