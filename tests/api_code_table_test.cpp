// The code table file: header count, the lead-byte rule, files that end early.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/engine.h"
#include "support/temp_dir.h"

namespace {

using idchar_test::TempDir;
using idchar_test::WriteFileBytes;

// Builds code table files byte by byte, writes them to a temporary directory and checks what
// ReadCodeTable makes of them. Header and File produce the bytes, a 16-byte header followed by
// 4410 entries of one or two bytes. The fixture's Read stores them under one fixed name, replacing
// the previous content, and parses that file into table_. A test may call Read several times, and
// table_ is not cleared in between.
std::vector<std::uint8_t> Header(std::int32_t count, std::uint32_t filler = 0) {
  std::vector<std::uint8_t> bytes;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(static_cast<std::uint32_t>(count));
  put(filler);
  put(filler ^ 0x5a5a5a5au);
  put(~filler);
  return bytes;
}

// 4410 entries: the given leading bytes, then one-byte entries 'A'.
std::vector<std::uint8_t> File(const std::vector<std::uint8_t>& lead, int leadEntries,
                               std::int32_t count = 4410) {
  // The count goes into the header only; the body keeps its 4410 entries, so a case with count
  // 4409 differs from a good file in nothing else.
  std::vector<std::uint8_t> bytes = Header(count, 0xdeadbeef);
  bytes.insert(bytes.end(), lead.begin(), lead.end());
  // leadEntries counts entries, not bytes: the seven lead bytes 30, B0 A1, 41, 80, 81 42 are five
  // entries, so 4405 'A' bytes follow.
  for (int k = leadEntries; k < 4410; ++k) bytes.push_back('A');
  return bytes;
}

class CodeTableTest : public ::testing::Test {
 protected:
  bool Read(const std::vector<std::uint8_t>& bytes) {
    WriteFileBytes(dir_.File("IdCardCode.dat"), bytes);
    return idchar::ReadCodeTable(table_.data(), dir_.File("IdCardCode.dat").c_str());
  }
  TempDir dir_;
  std::vector<std::uint16_t> table_ = std::vector<std::uint16_t>(4410, 0);
};

TEST_F(CodeTableTest, LeadByteRuleDecidesEntryLength) {
  ASSERT_TRUE(Read(File({0x30, 0xB0, 0xA1, 0x41, 0x80, 0x81, 0x42}, 5)));
  EXPECT_EQ(table_[0], 0x0030);
  EXPECT_EQ(table_[1], 0xA1B0);  // first byte at the lower address
  EXPECT_EQ(table_[2], 0x0041);
  EXPECT_EQ(table_[3], 0x0080);  // 0x80 is still a one-byte entry
  EXPECT_EQ(table_[4], 0x4281);
  EXPECT_EQ(table_[5], 0x0041);
  EXPECT_EQ(table_[4409], 0x0041);
}

TEST_F(CodeTableTest, AllTwoByteEntriesAndTrailingBytes) {
  std::vector<std::uint8_t> bytes = Header(4410);
  for (int k = 0; k < 4410; ++k) {
    // The first byte runs from 0x81 to 0xFE, so each entry takes two bytes.
    bytes.push_back(static_cast<std::uint8_t>(0x81 + k % 0x7e));
    bytes.push_back(static_cast<std::uint8_t>(k));
  }
  ASSERT_TRUE(Read(bytes));
  std::vector<std::uint16_t> first = table_;
  bytes.insert(bytes.end(), {1, 2, 3, 0xff});
  ASSERT_TRUE(Read(bytes));
  EXPECT_EQ(first, table_);
  // For k = 4409 the first byte is 0x81 + 125 = 0xFE and the second 0x39, giving 0x39FE.
  EXPECT_EQ(table_[4409], static_cast<std::uint16_t>((0x81 + 4409 % 0x7e) | (4409 & 0xff) << 8));
}

TEST_F(CodeTableTest, RefusesWrongCountsAndShortFiles) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> full = File({}, 0);
  std::vector<std::uint8_t> lastLeadAlone = File({}, 0);
  lastLeadAlone.back() = 0xB0;  // the 4410th entry announces a second byte that is missing
  const Case cases[] = {
      {"count 4409", File({}, 0, 4409)},
      {"count 4411", File({}, 0, 4411)},
      {"count 0", File({}, 0, 0)},
      {"empty file", {}},
      {"inside the header", std::vector<std::uint8_t>(full.begin(), full.begin() + 10)},
      {"header only", std::vector<std::uint8_t>(full.begin(), full.begin() + 16)},
      {"one entry short", std::vector<std::uint8_t>(full.begin(), full.end() - 1)},
      {"second byte missing", lastLeadAlone},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Read(c.bytes)) << c.what;
  }
  // The undamaged file still loads, so the refusals above come from the damage.
  EXPECT_TRUE(Read(full));
}

TEST_F(CodeTableTest, MissingFileAndNullArguments) {
  EXPECT_FALSE(idchar::ReadCodeTable(table_.data(), dir_.File("absent.dat").c_str()));
  EXPECT_FALSE(idchar::ReadCodeTable(table_.data(), nullptr));
  WriteFileBytes(dir_.File("IdCardCode.dat"), File({}, 0));
  EXPECT_FALSE(idchar::ReadCodeTable(nullptr, dir_.File("IdCardCode.dat").c_str()));
}

}  // namespace
