// What `idchar recognise` prints: code bytes in file order, characters from
// the class list (or the code page), the table, the JSON object and the TSV
// line, valid whatever bytes a file name holds.
#include <gtest/gtest.h>

#include <string>

#if __has_include("result_format.h")
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "result_format.h"
#include "support/temp_dir.h"

namespace idchar {
namespace cli {
namespace {

std::string CommittedCharsetText() {
  const std::vector<std::uint8_t> bytes =
      idchar_test::ReadFileBytes(std::string(IDCHAR_SOURCE_DIR) + "/data/charset.tsv");
  return std::string(bytes.begin(), bytes.end());
}

TEST(CliOutput, CodeHexIsTheBytesInFileOrder) {
  EXPECT_EQ(CodeHex(0xF5CD), "CDF5");  // 王: bytes CD F5
  EXPECT_EQ(CodeHex(0x0058), "58");    // X: one byte
  EXPECT_EQ(CodeHex(0x0030), "30");
  EXPECT_EQ(CodeHex(0x0081), "8100");  // a lead byte always has a second byte
  EXPECT_EQ(CodeHex(0xCCCC), "CCCC");
}

TEST(CliOutput, CodeNamesFromTheClassList) {
  const CodeNames names(CommittedCharsetText());
  EXPECT_EQ(names.Utf8(0xF5CD), "王");
  EXPECT_EQ(names.Utf8(0x0058), "X");
  EXPECT_EQ(names.Utf8(0x0039), "9");
  EXPECT_EQ(names.Utf8(0x96A9), "〇");  // A9 96, outside GB2312
  EXPECT_EQ(names.Utf8(0xFFFF), "");    // no character has it
#if defined(__GLIBC__)
  // Not a class: the code page still names it.
  EXPECT_EQ(names.Utf8(0x4081), "丂");  // 81 40
  EXPECT_EQ(CodeNames("not a class list").Utf8(0xF5CD), "王");
#endif
}

Recognition Sample() {
  Recognition r;
  r.image = "dir/\"card\".png";
  r.width = 40;
  r.height = 30;
  r.box = Box{10, 8, 30, 22};
  r.haveBox = true;
  r.inkBox = true;
  r.field = Field::kSurname;
  r.first = 0;
  r.last = 712;
  r.status = 1;
  const std::uint16_t codes[] = {0xF5CD, 0xEEC0, 0xFFFF};
  const std::int32_t distances[] = {-7, 12, 2147483647};
  for (int k = 0; k < 3; ++k) {
    r.codes[k] = codes[k];
    r.distances[k] = distances[k];
  }
  r.shown = 3;
  return r;
}

TEST(CliOutput, Table) {
  const CodeNames names(CommittedCharsetText());
  EXPECT_EQ(FormatText(Sample(), names),
            "dir/\"card\".png: 40x30, box 10,8,30,22 (ink), classes 0-712 (surname)\n"
            " 1  王  CDF5  -7\n"
            " 2  李  C0EE  12\n"
            " 3  ?  FFFF  2147483647\n");
  Recognition rejected = Sample();
  rejected.status = 0;
  rejected.inkBox = false;
  EXPECT_EQ(FormatText(rejected, names),
            "dir/\"card\".png: 40x30, box 10,8,30,22, classes 0-712 (surname)\n"
            "rejected: the box has no contrast\n");
}

TEST(CliOutput, Json) {
  const CodeNames names(CommittedCharsetText());
  EXPECT_EQ(FormatJson(Sample(), names),
            "{\"image\":\"dir/\\\"card\\\".png\",\"width\":40,\"height\":30,"
            "\"box\":[10,8,30,22],\"inkBox\":true,\"field\":\"surname\",\"first\":0,"
            "\"last\":712,\"status\":1,\"candidates\":["
            "{\"char\":\"王\",\"code\":\"CDF5\",\"distance\":-7},"
            "{\"char\":\"李\",\"code\":\"C0EE\",\"distance\":12},"
            "{\"char\":null,\"code\":\"FFFF\",\"distance\":2147483647}]}\n");
  Recognition rejected = Sample();
  rejected.status = 0;
  const std::string json = FormatJson(rejected, names);
  EXPECT_NE(json.find("\"status\":0,\"candidates\":[]}"), std::string::npos) << json;
}

TEST(CliOutput, JsonStaysValidUtf8WhateverTheFileName) {
  const CodeNames names(CommittedCharsetText());
  Recognition r = Sample();
  r.image = std::string("bad\xFF\xC3(\x01\n.png");  // not UTF-8, and control bytes
  const std::string line = FormatJson(r, names);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);                // one line
  const nlohmann::json parsed = nlohmann::json::parse(line);  // throws on invalid UTF-8
  EXPECT_EQ(parsed["image"], "bad\xEF\xBF\xBD\xEF\xBF\xBD(\x01\n.png");
  EXPECT_EQ(parsed["candidates"][0]["char"], "王");
}

TEST(CliOutput, FailedItemIsAnErrorObject) {
  const CodeNames names(CommittedCharsetText());
  Recognition r;
  r.image = "gone.png";
  r.exitStatus = kExitImageMissing;
  r.error = "gone.png: cannot open the image (No such file or directory)";
  const nlohmann::json parsed = nlohmann::json::parse(FormatJson(r, names));
  EXPECT_EQ(parsed["image"], "gone.png");
  EXPECT_EQ(parsed["error"]["status"], 3);
  EXPECT_EQ(parsed["error"]["message"], r.error);
  EXPECT_FALSE(parsed.contains("candidates"));
  EXPECT_EQ(FormatText(r, names), "");  // the message goes to stderr
  EXPECT_EQ(FormatTsv(r, names), "gone.png\t\t\t\t\terror\t" + r.error + "\n");
}

TEST(CliOutput, Tsv) {
  const CodeNames names(CommittedCharsetText());
  Recognition r = Sample();
  r.image = "a\tb\\c\nd.png";  // escaped: one line, and the name adds no fields
  EXPECT_EQ(FormatTsv(r, names),
            "a\\tb\\\\c\\nd.png\t10\t8\t30\t22\trecognised"
            "\t王\tCDF5\t-7\t李\tC0EE\t12\t\tFFFF\t2147483647\n");
  EXPECT_EQ(TsvHeader(2),
            "image\tleft\ttop\tright\tbottom\tstatus\tchar1\tcode1\tdistance1\tchar2\tcode2"
            "\tdistance2\n");
  r.status = 0;
  r.shown = 0;
  EXPECT_EQ(FormatTsv(r, names), "a\\tb\\\\c\\nd.png\t10\t8\t30\t22\trejected\n");
}

}  // namespace
}  // namespace cli
}  // namespace idchar

#else
TEST(CliOutput, NeedsTheIdcharCommand) { GTEST_SKIP() << "the idchar command is not built"; }
#endif
