// The class list and the code table file made from it: the committed list is
// well formed, every code reads back through the engine's reader and decodes
// to its own character, and malformed lists are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <iconv.h>
#endif

#include "api/engine.h"
#include "support/temp_dir.h"

#if __has_include("charset_list.h")
#include "charset_list.h"
#include "make_codes_command.h"

namespace idchar {
namespace codes {
namespace {

// Takes the committed tab-separated class list through parsing, serialising, the engine's reader
// and the command line, and compares the results with fixed bytes, with the parsed classes and,
// where glibc's iconv exists, with a GBK conversion. The fixture loads the list once for the suite
// into static members, which the tests read but do not change. Bad input is made by editing copies
// of the text, so one test's damage cannot reach another. Expected file contents come from
// serialising the shared classes.
std::string CommittedCharsetPath() { return std::string(IDCHAR_SOURCE_DIR) + "/data/charset.tsv"; }

class CommittedCharset : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ReadWholeFile(CommittedCharsetPath(), &text_));
    ASSERT_TRUE(ParseCharset(text_, &classes_, &error)) << error;
  }
  static std::string text_;
  static std::vector<CharsetClass> classes_;
};
std::string CommittedCharset::text_;
std::vector<CharsetClass> CommittedCharset::classes_;

TEST_F(CommittedCharset, FileLayoutAndFixedClasses) {
  const std::vector<std::uint8_t> bytes = SerializeCodeTable(classes_);
  // 4399 two-byte codes and 11 one-byte ones after the 16-byte header.
  ASSERT_EQ(bytes.size(), 16u + 2 * 4399 + 11);
  // 4410 is 0x113A, so the low byte 3A comes first. The unlisted array elements are
  // zero-initialised, which makes the comparison cover the header's zero bytes too.
  const std::uint8_t header[16] = {0x3A, 0x11, 0, 0};  // 4410 little-endian, then zeros
  EXPECT_EQ(0, std::memcmp(bytes.data(), header, 16));
  EXPECT_EQ(std::string(bytes.end() - 11, bytes.end()), "0123456789X");
  EXPECT_EQ(classes_[0].utf8, "王");
  // The byte that comes first in the file is the low half of the code, so CD F5 becomes 0xF5CD. A
  // one-byte class has a zero high half, as the X below shows with 0x0058.
  EXPECT_EQ(CodeOf(classes_[0]), 0xF5CD);  // bytes CD F5 in file order
  EXPECT_EQ(bytes[16], 0xCD);
  EXPECT_EQ(bytes[17], 0xF5);
  EXPECT_EQ(CodeOf(classes_[4409]), 0x0058);
}

TEST_F(CommittedCharset, EngineReadsBackEveryCode) {
  idchar_test::TempDir dir;
  const std::string path = dir.File("IdCardCode.dat");
  std::string error;
  ASSERT_TRUE(WriteCodeTableFile(path, classes_, &error)) << error;
  // Written twice, the same bytes: the file is reproducible.
  EXPECT_EQ(idchar_test::ReadFileBytes(path), SerializeCodeTable(classes_));

  std::vector<std::uint16_t> table(kClassTotal, 0);
  ASSERT_TRUE(ReadCodeTable(table.data(), path.c_str()));
  for (std::int32_t k = 0; k < kClassTotal; ++k) {
    ASSERT_EQ(table[k], CodeOf(classes_[k])) << "class " << k << " " << classes_[k].utf8;
  }
}

TEST_F(CommittedCharset, EveryCodeDecodesToItsCharacter) {
#if defined(__GLIBC__)
  iconv_t cd = iconv_open("UTF-8", "GBK");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (std::int32_t k = 0; k < kClassTotal; ++k) {
    const CharsetClass& c = classes_[k];
    // Both bytes are copied even for a one-byte class. The second is not converted there, because
    // inLeft is set from byteCount.
    char in[2] = {static_cast<char>(c.bytes[0]), static_cast<char>(c.bytes[1])};
    char out[8] = {};
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = static_cast<std::size_t>(c.byteCount);
    std::size_t outLeft = sizeof out;
    // A call with null buffers returns the descriptor to its initial state, so a conversion does
    // not depend on the class before it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<std::size_t>(-1))
        << "class " << k;
    EXPECT_EQ(std::string(out, outp), c.utf8) << "class " << k;
  }
  iconv_close(cd);
#else
  GTEST_SKIP() << "no GBK converter on this platform";
#endif
}

// The committed list with line `index` replaced.
std::string WithLine(const std::string& text, std::int32_t index, const std::string& line) {
  std::string::size_type start = 0;
  // The index counts from 0 and must name an existing line. After a failed search npos + 1 wraps
  // to 0, which would put the start back at the top of the text.
  for (std::int32_t k = 0; k < index; ++k) start = text.find('\n', start) + 1;
  const std::string::size_type end = text.find('\n', start);
  // The tail begins at the old line's newline, so the replacement is passed without one.
  return text.substr(0, start) + line + text.substr(end);
}

TEST_F(CommittedCharset, MalformedListsAreRefused) {
  struct Case {
    std::int32_t index;
    std::string line;
    const char* why;
  };
  // Index 5 lies in the two-byte range, and 4399 is the first of the eleven one-byte classes, so
  // both sets of rules are reached. The text in each case must occur somewhere in the error
  // message.
  const Case cases[] = {
      {5, "6\t赵\tD5D4\tsurname", "expected index 5"},
      {5, "5\t赵\tD5D4", "expected 4 tab-separated fields"},
      {5, "5\t赵\tD5D\tsurname", "2 or 4 hex digits"},
      {5, "5\t赵\tD5G4\tsurname", "2 or 4 hex digits"},
      {5, "5\t赵\t41\tsurname", "two-byte code"},       // one byte in the Chinese range
      {5, "5\t赵\t8040\tsurname", "first byte of 81"},  // would be read as one byte
      {5, "5\t赵\tD500\tsurname", "two-byte code"},     // second byte 0
      {5, "5\t赵钱\tD5D4\tsurname", "one UTF-8 character"},
      {5, "5\t\xE8\xB5\tD5D4\tsurname", "one UTF-8 character"},  // cut sequence
      {5, "5\t\xC0\xB0\tD5D4\tsurname", "one UTF-8 character"},  // overlong
      {5, "5\t王\tD5D4\tsurname", "character 王 given twice"},
      {5, "5\t赵\tCDF5\tsurname", "code CDF5 given twice"},
      {4399, "4399\t0\t3000\tnumber", "one-byte ASCII code"},
      {4399, "4399\t0\t31\tnumber", "one-byte ASCII code"},  // code of another character
      {4399, "4399\t〇\tA996\tnumber", "one-byte ASCII code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<CharsetClass> parsed;
    std::string error;
    EXPECT_FALSE(ParseCharset(WithLine(text_, c.index, c.line), &parsed, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(error.find("line " + std::to_string(c.index + 1) + ":"), 0u) << error;
    EXPECT_TRUE(parsed.empty());
  }
}

TEST_F(CommittedCharset, ClassCountMustBeExact) {
  std::vector<CharsetClass> parsed;
  std::string error;
  // The search starts just before the final newline and so finds the one that ends the last line
  // but one. Keeping that newline leaves 4409 complete lines.
  const std::string withoutLast = text_.substr(0, text_.rfind('\n', text_.size() - 2) + 1);
  EXPECT_FALSE(ParseCharset(withoutLast, &parsed, &error));
  EXPECT_NE(error.find("only 4409 classes"), std::string::npos) << error;
  // Y with code 59 is a matching ASCII pair, so the added line is wrong by its position past the
  // last class and not by its content.
  EXPECT_FALSE(ParseCharset(text_ + "4410\tY\t59\tnumber\n", &parsed, &error));
  EXPECT_NE(error.find("more than 4410"), std::string::npos) << error;
  EXPECT_FALSE(ParseCharset("", &parsed, &error));
}

TEST_F(CommittedCharset, CarriageReturnsAndMissingFinalNewlineAreAccepted) {
  std::string crlf;
  for (char ch : text_) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  std::vector<CharsetClass> parsed;
  std::string error;
  ASSERT_TRUE(ParseCharset(crlf, &parsed, &error)) << error;
  EXPECT_EQ(SerializeCodeTable(parsed), SerializeCodeTable(classes_));
  // Here parsed still holds the classes of the previous call. The equal serialisation below shows
  // that parsing replaces them and does not append.
  ASSERT_TRUE(ParseCharset(text_.substr(0, text_.size() - 1), &parsed, &error)) << error;
  EXPECT_EQ(SerializeCodeTable(parsed), SerializeCodeTable(classes_));
}

// Builds an argv as main would get it, with the program name first and a null pointer last that
// argc does not count. The pointers refer into args, so they are taken after the insertion, which
// may move the strings.
int RunCommand(std::vector<std::string> args) {
  args.insert(args.begin(), "make_codes");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return MakeCodesMain(static_cast<int>(args.size()), argv.data());
}

TEST_F(CommittedCharset, CommandExitStatus) {
  idchar_test::TempDir dir;
  const std::string out = dir.File("IdCardCode.dat");
  EXPECT_EQ(RunCommand({CommittedCharsetPath(), out}), 0);
  EXPECT_EQ(idchar_test::ReadFileBytes(out), SerializeCodeTable(classes_));

  idchar_test::WriteFileBytes(dir.File("bad.tsv"), {'x', '\n'});
  // Status 1 stands for a refused list, 2 for wrong arguments and 3 for a file that cannot be read
  // or written. The output name used here must still not exist at the end of the test.
  EXPECT_EQ(RunCommand({dir.File("bad.tsv"), dir.File("unwritten.dat")}), 1);
  EXPECT_EQ(RunCommand({}), 2);
  EXPECT_EQ(RunCommand({CommittedCharsetPath()}), 2);
  EXPECT_EQ(RunCommand({"--bogus", out}), 2);
  EXPECT_EQ(RunCommand({dir.File("missing.tsv"), out}), 3);
  EXPECT_EQ(RunCommand({CommittedCharsetPath(), dir.File("no/such/dir/x.dat")}), 3);
  EXPECT_FALSE(std::filesystem::exists(dir.File("unwritten.dat")));
}

}  // namespace
}  // namespace codes
}  // namespace idchar

#else
TEST(CommittedCharset, NeedsTheTools) { GTEST_SKIP() << "the tools are not part of this build"; }
#endif
