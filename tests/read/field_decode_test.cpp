// The field decoders on tables of candidate lists: the card's rules choose
// among the ten candidates of each cell and flag what they cannot satisfy.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "field_decode.h"
#include "lexicon.h"

namespace idchar {
namespace read {
namespace {

// A cell from (character, distance) pairs, best first; boxes side by side.
Cell MakeCell(const std::vector<std::pair<std::string, float>>& candidates, int index,
              int width = 30) {
  Cell c;
  c.box = {index * 40, 0, index * 40 + width, 40};
  for (const auto& p : candidates) {
    Candidate k;
    k.text = p.first;
    k.classIndex = Lexicon::Get().ClassOf(p.first);
    k.distance = p.second;
    k.reportedDistance = static_cast<std::int32_t>(p.second);
    c.candidates.push_back(k);
  }
  return c;
}

// Cells of a digit string: each digit best at 40, the other digits after it.
std::vector<Cell> DigitCells(const std::string& digits) {
  std::vector<Cell> cells;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    std::vector<std::pair<std::string, float>> c = {{std::string(1, digits[i]), 40.0f}};
    float d = 150.0f;
    for (char o : std::string("0123456789X"))
      if (o != digits[i] && c.size() < 10) c.push_back({std::string(1, o), d += 10.0f});
    cells.push_back(MakeCell(c, static_cast<int>(i), 18));
  }
  return cells;
}

// Moves `want` to second place at position i, behind `wrong` at the top.
void Confuse(std::vector<Cell>* cells, std::size_t i, const std::string& wrong,
             const std::string& want, float gap) {
  Cell& c = (*cells)[i];
  std::vector<std::pair<std::string, float>> list = {{wrong, 40.0f}, {want, 40.0f + gap}};
  for (const Candidate& k : c.candidates)
    if (k.text != wrong && k.text != want && list.size() < 10)
      list.push_back({k.text, 200.0f + list.size()});
  c = MakeCell(list, static_cast<int>(i), 18);
}

TEST(NumberDecoder, ChecksumChoosesAmongCandidatesByTotalScore) {
  const std::string truth = "11010519491231002X";
  ASSERT_TRUE(NumberChecksumHolds(truth));
  struct Case {
    const char* what;
    std::size_t position;
    const char* wrong;
    float gap;
    const char* expected;
    bool satisfied;
  };
  const Case cases[] = {
      {"clean", 0, nullptr, 0, "11010519491231002X", true},
      {"a digit misread, the right one close behind", 15, "8", 20.0f, "11010519491231002X", true},
      {"the check character misread", 17, "7", 15.0f, "11010519491231002X", true},
      {"a misread birth digit", 10, "3", 25.0f, "11010519491231002X", true},
  };
  for (const Case& c : cases) {
    std::vector<Cell> cells = DigitCells(truth);
    if (c.wrong != nullptr)
      Confuse(&cells, c.position, c.wrong, std::string(1, truth[c.position]), c.gap);
    const FieldValue v = DecodeNumber(cells);
    EXPECT_EQ(v.text, c.expected) << c.what;
    EXPECT_EQ(v.satisfied, c.satisfied) << c.what;
    EXPECT_TRUE(v.checks["checksum"].get<bool>()) << c.what;
    EXPECT_EQ(v.checks["birth"], "1949-12-31") << c.what;
    EXPECT_EQ(v.checks["sex"], "女") << c.what;  // the 17th digit, 2, is even
  }
}

TEST(NumberDecoder, PrefersTheCheapestValidNumberNotTheFirstFix) {
  // Two places are doubtful; only one change makes the checksum hold, and
  // it is not the one with the smaller gap alone.
  const std::string truth = "110105194912310021";
  ASSERT_FALSE(NumberChecksumHolds(truth));
  const std::string valid = "11010519491231002X";
  std::vector<Cell> cells = DigitCells(valid);
  Confuse(&cells, 17, "1", "X", 30.0f);
  const FieldValue v = DecodeNumber(cells);
  EXPECT_EQ(v.text, valid);
  EXPECT_EQ(v.checks["changed_by_rules"], 1);
}

TEST(NumberDecoder, FlagsWhatTheCandidatesCannotMakeValid) {
  // Eighteen cells whose candidates hold only one digit each: a number that
  // fails its checksum stays as read, with the flag.
  std::vector<Cell> cells;
  const std::string read = "110105194912310021";
  for (std::size_t i = 0; i < read.size(); ++i)
    cells.push_back(MakeCell({{std::string(1, read[i]), 40.0f}}, static_cast<int>(i)));
  const FieldValue v = DecodeNumber(cells);
  EXPECT_EQ(v.text, read);
  EXPECT_FALSE(v.satisfied);
  EXPECT_FALSE(v.checks["checksum"].get<bool>());
  EXPECT_LE(v.confidence, 0.5);

  const FieldValue shortNumber = DecodeNumber(DigitCells("1101051949"));
  EXPECT_FALSE(shortNumber.satisfied);
  EXPECT_EQ(shortNumber.checks["length"], 10);
}

TEST(NumberDecoder, ChecksumAndDates) {
  struct Case {
    const char* text;
    bool checksum;
  };
  for (const Case& c : {Case{"11010519491231002X", true}, Case{"110105194912310021", false},
                        Case{"440524188001010014", true}, Case{"44052418800101001", false},
                        Case{"4405241880010100X4", false}})
    EXPECT_EQ(NumberChecksumHolds(c.text), c.checksum) << c.text;
  EXPECT_TRUE(IsValidDate("20000229"));
  EXPECT_FALSE(IsValidDate("19000229"));
  EXPECT_FALSE(IsValidDate("20230431"));
  EXPECT_FALSE(IsValidDate("2023011"));
  EXPECT_FALSE(IsValidDate("18991231"));
}

TEST(BirthDecoder, GroupsAtLabelsAndChoosesAValidDate) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::pair<std::string, float>>> cells;
    const char* expected;
    bool valid;
  };
  const Case cases[] = {
      {"labels between the groups",
       {{{"1", 40}},
        {{"9", 40}},
        {{"8", 40}},
        {{"7", 40}},
        {{"年", 30}},
        {{"1", 40}},
        {{"1", 40}},
        {{"月", 30}},
        {{"9", 40}},
        {{"日", 30}}},
       "1987-11-09",
       true},
      {"February 30 read, 20 close behind",
       {{{"2", 40}},
        {{"0", 40}},
        {{"0", 40}},
        {{"1", 40}},
        {{"年", 30}},
        {{"2", 40}},
        {{"月", 30}},
        {{"3", 40}, {"2", 55}},
        {{"0", 40}},
        {{"日", 30}}},
       "2001-02-20",
       true},
      {"no date possible",
       {{{"2", 40}},
        {{"0", 40}},
        {{"0", 40}},
        {{"1", 40}},
        {{"年", 30}},
        {{"2", 40}},
        {{"月", 30}},
        {{"3", 40}},
        {{"0", 40}},
        {{"日", 30}}},
       "2001-02-30",
       false},
  };
  for (const Case& c : cases) {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      cells.push_back(MakeCell(c.cells[i], static_cast<int>(i), 18));
    const FieldValue v = DecodeBirth(cells);
    EXPECT_EQ(v.text, c.expected) << c.what;
    EXPECT_EQ(v.satisfied, c.valid) << c.what;
    EXPECT_EQ(v.checks["valid_date"].get<bool>(), c.valid) << c.what;
  }
}

TEST(BirthDecoder, WithoutLabelsSplitsAtTheWidestGap) {
  // Year, then 1 and 2 close together (month 12), a wide gap, then 5.
  std::vector<Cell> cells = DigitCells("1985125");
  cells[6].box.left += 60;
  cells[6].box.right += 60;
  const FieldValue v = DecodeBirth(cells);
  EXPECT_EQ(v.text, "1985-12-05");
}

// The birth line's digits read again as the number's date where the number
// is valid and the cells hold that date's digits closely.
TEST(BirthDecoder, AgreesWithTheNumberWhereItsCellsAllow) {
  const std::string valid = "220102195706045676";
  ASSERT_TRUE(NumberChecksumHolds(valid));
  struct Case {
    const char* what;
    const char* number;  // as read
    float gap;           // how far 5 lies behind the 6 read in the year
    bool labels;         // 年 月 日 between the groups
    const char* expected;
    bool agreed;
  };
  const Case cases[] = {
      {"a year digit misread, the right one close behind", "220102195706045676", 18, true,
       "1957-06-04", true},
      {"the same without labels", "220102195706045676", 18, false, "1957-06-04", true},
      {"the right digit far behind", "220102195706045676", 120, true, "1967-06-04", false},
      {"the number breaks its checksum", "220102195706045677", 18, true, "1967-06-04", false},
      {"the number's date has more digits than the line", "220102195711045670", 18, true,
       "1967-06-04", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::pair<std::string, float>> year[] = {{{"1", 40}, {"7", 150}},
                                                               {{"9", 40}, {"8", 150}},
                                                               {{"6", 40}, {"5", 40 + c.gap}},
                                                               {{"7", 40}, {"1", 150}}};
    std::vector<std::vector<std::pair<std::string, float>>> lists(year, year + 4);
    if (c.labels) lists.push_back({{"年", 30}});
    lists.push_back({{"6", 40}, {"5", 150}});
    if (c.labels) lists.push_back({{"月", 30}});
    lists.push_back({{"4", 40}, {"1", 150}});
    if (c.labels) lists.push_back({{"日", 30}});
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < lists.size(); ++i)
      cells.push_back(MakeCell(lists[i], static_cast<int>(i), 18));
    // Without labels the day stands apart from the month.
    if (!c.labels) cells.back().box.left += 60, cells.back().box.right += 60;
    FieldValue birth = DecodeBirth(cells);
    ASSERT_EQ(birth.text, "1967-06-04") << c.what;
    // Number cells that hold only their own digit: the number stays as read.
    std::vector<Cell> numberCells;
    for (std::size_t i = 0; i < 18; ++i)
      numberCells.push_back(
          MakeCell({{std::string(1, c.number[i]), 40.0f}}, static_cast<int>(i), 18));
    const FieldValue number = DecodeNumber(numberCells);
    ASSERT_EQ(number.text, c.number) << c.what;
    ASSERT_EQ(number.satisfied, NumberChecksumHolds(c.number)) << c.what;
    EXPECT_EQ(AgreeBirthWithNumber(number, &birth), c.agreed) << c.what;
    EXPECT_EQ(birth.text, c.expected) << c.what;
    EXPECT_TRUE(birth.satisfied) << c.what;
    EXPECT_EQ(birth.checks.contains("agreed_with_number"), c.agreed) << c.what;
  }
}

TEST(LexiconFields, SexAndEthnicAreChosenFromTheirLists) {
  struct Case {
    const char* field;
    std::vector<std::vector<std::pair<std::string, float>>> cells;
    const char* expected;
    bool inLexicon;
  };
  const Case cases[] = {
      {"sex", {{{"男", 30}, {"另", 90}}}, "男", true},
      {"sex", {{{"攵", 50}, {"女", 70}}}, "女", true},
      {"ethnic", {{{"汊", 40}, {"汉", 55}}}, "汉", true},
      {"ethnic", {{{"维", 30}}, {{"吾", 30}}, {{"尔", 30}}}, "维吾尔", true},
      {"ethnic", {{{"维", 30}}, {{"晤", 30}, {"吾", 60}}, {{"尔", 30}}}, "维吾尔", true},
      // One cell read poorly in small print: the short names scored there
      // (汉 262, 彝 235) win over a long name whose other characters have no
      // cell at all (柯尔克孜).
      {"ethnic",
       {{{"汶", 251},
         {"滢", 256},
         {"濛", 257},
         {"汊", 274},
         {"汉", 262},
         {"回", 368},
         {"京", 372}}},
       "汉",
       true},
      {"ethnic",
       {{{"吞", 223}, {"鑫", 230}, {"彝", 235}, {"莽", 263}, {"汉", 343}, {"京", 290}}},
       "彝",
       true},
      // Nothing in the list fits: the best string is returned with the flag.
      {"ethnic", {{{"天", 30}}}, "", false},
      // A cell left of the value (strokes of the label 族) or right of it (a
      // speck): the name is read where it stands, flagged for the cell left
      // over.
      {"ethnic", {{{"旅", 60}, {"族", 70}}, {{"汉", 30}}}, "汉", false},
      {"ethnic", {{{"汉", 30}}, {{"丶", 90}}}, "汉", false},
      {"ethnic", {{{"旅", 60}}, {{"土", 30}}, {{"家", 30}}}, "土家", false},
      // One poorly read cell: a longer name whose first character it holds
      // a little better does not win on its missing characters.
      {"ethnic", {{{"汊", 150}, {"柯", 190}, {"汉", 200}}}, "汉", true},
  };
  for (const Case& c : cases) {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      cells.push_back(MakeCell(c.cells[i], static_cast<int>(i)));
    const FieldValue v = DecodeField(c.field, cells);
    if (*c.expected) {
      EXPECT_EQ(v.text, c.expected) << c.field;
    }
    EXPECT_EQ(v.satisfied, c.inLexicon) << c.field << " " << v.text;
    if (!c.inLexicon) {
      EXPECT_LE(v.confidence, 0.5);
    }
  }
  EXPECT_EQ(Lexicon::Get().EthnicNames().size(), 56u);
  const FieldValue none = DecodeSex({});
  EXPECT_EQ(none.text, "");
  EXPECT_FALSE(none.satisfied);
}

// The sex line's region also holds the blue label 民族; at low resolution
// some of its strokes stay and make a second cell, sometimes wider than the
// value. The value is the cell that reads as 男 or 女, wherever it stands.
TEST(LexiconFields, SexIsReadFromTheCellThatFitsNotTheWidest) {
  struct Case {
    std::vector<std::pair<std::string, float>> value, label;
    bool labelFirst;
    const char* expected;
  };
  const Case cases[] = {
      {{{"男", 132}, {"晃", 195}, {"女", 260}},
       {{"训", 173}, {"女", 240}, {"男", 250}},
       false,
       "男"},
      {{{"女", 62}, {"文", 167}, {"男", 240}},
       {{"盯", 200}, {"男", 230}, {"女", 245}},
       false,
       "女"},
      {{{"男", 91}, {"勇", 152}, {"女", 250}}, {{"挠", 229}, {"女", 236}, {"男", 260}}, true, "男"},
  };
  for (const Case& c : cases) {
    const Cell value = MakeCell(c.value, c.labelFirst ? 1 : 0, 30);
    const Cell label = MakeCell(c.label, c.labelFirst ? 0 : 1, 38);
    const std::vector<Cell> cells =
        c.labelFirst ? std::vector<Cell>{label, value} : std::vector<Cell>{value, label};
    const FieldValue v = DecodeSex(cells);
    EXPECT_EQ(v.text, c.expected) << c.value.front().first;
    ASSERT_EQ(v.chars.size(), 1u);
    EXPECT_EQ(v.chars[0].cell.box.left, value.box.left);
  }
}

TEST(NameDecoder, FamilyNameClassAndCompoundFamilyNames) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::pair<std::string, float>>> cells;
    const char* expected;
    bool compound;
  };
  const Case cases[] = {
      {"plain", {{{"王", 20}}, {{"建", 30}}, {{"波", 30}}}, "王建波", false},
      // The first cell's best candidate is no family name; the best one that is wins.
      {"family-name class",
       {{{"圭", 20}, {"王", 35}}, {{"建", 30}}, {{"波", 30}}},
       "王建波",
       false},
      {"compound supported closely",
       {{{"欧", 30}}, {{"阴", 30}, {"阳", 45}}, {{"娜", 30}}},
       "欧阳娜",
       true},
      {"compound not supported: kept as read",
       {{{"司", 30}}, {{"乌", 30}, {"马", 120}}, {{"光", 30}}},
       "司乌光",
       false},
  };
  for (const Case& c : cases) {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      cells.push_back(MakeCell(c.cells[i], static_cast<int>(i)));
    const FieldValue v = DecodeName(cells);
    EXPECT_EQ(v.text, c.expected) << c.what;
    EXPECT_EQ(v.checks["compound_family_name"].get<bool>(), c.compound) << c.what;
  }
}

TEST(AddressDecoder, DigitsWhereNarrowAndDivisionNames) {
  // 北京市朝阳区 then 1组5号: the narrow cells and digit neighbours take
  // digits even where a Chinese candidate scores a little better.
  std::vector<std::vector<std::pair<std::string, float>>> candidates = {{{"北", 30}},
                                                                        {{"京", 30}, {"凉", 40}},
                                                                        {{"帀", 30}, {"市", 38}},
                                                                        {{"朝", 30}},
                                                                        {{"阳", 30}},
                                                                        {{"区", 30}},
                                                                        {{"丨", 30}, {"1", 50}},
                                                                        {{"组", 30}},
                                                                        {{"s", 30}, {"5", 45}},
                                                                        {{"号", 30}}};
  std::vector<Cell> cells;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const bool narrow = i == 6 || i == 8;
    cells.push_back(MakeCell(candidates[i], static_cast<int>(i), narrow ? 14 : 36));
  }
  const FieldValue v = DecodeAddress(cells);
  EXPECT_EQ(v.text, "北京市朝阳区1组5号");
  EXPECT_EQ(v.checks["divisions"]["province"], "北京市");
  EXPECT_EQ(v.checks["divisions"]["county"], "朝阳区");
}

TEST(AddressDecoder, TownshipNamesWhereTheCandidatesHoldThem) {
  // 北京市朝阳区 then a township, one of whose characters reads as another;
  // the true one is the second candidate, `gap` behind.
  struct Case {
    const char* what;
    std::string township;  // as printed
    std::string wrong;     // read instead of the township's third character
    float gap;
    std::string expected;
    std::string found;  // the township the checks report, "" for none
  };
  const Case cases[] = {
      {"a township of the county, close behind", "三里屯街道", "吨", 15.0f,
       "北京市朝阳区三里屯街道5号", "三里屯街道"},
      {"far behind: the reading stays", "三里屯街道", "吨", 200.0f, "北京市朝阳区三里吨街道5号",
       ""},
      {"a township of another county, close behind", "城南庄镇", "压", 15.0f,
       "北京市朝阳区城南庄镇5号", "城南庄镇"},
      {"a township of another county, far behind", "城南庄镇", "压", 200.0f,
       "北京市朝阳区城南压镇5号", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::pair<std::string, float>>> lists;
    for (const char* ch : {"北", "京", "市", "朝", "阳", "区"}) lists.push_back({{ch, 30.0f}});
    const std::vector<std::string> chars = SplitUtf8(c.township);
    for (std::size_t i = 0; i < chars.size(); ++i)
      lists.push_back(i == 2 ? std::vector<std::pair<std::string, float>>{{c.wrong, 30.0f},
                                                                          {chars[i], 30.0f + c.gap}}
                             : std::vector<std::pair<std::string, float>>{{chars[i], 30.0f}});
    lists.push_back({{"5", 30.0f}});
    lists.push_back({{"号", 30.0f}});
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < lists.size(); ++i)
      cells.push_back(MakeCell(lists[i], static_cast<int>(i), i + 2 == lists.size() ? 14 : 36));
    const FieldValue v = DecodeAddress(cells);
    EXPECT_EQ(v.text, c.expected) << c.what;
    EXPECT_EQ(v.checks["divisions"].value("township", ""), c.found) << c.what;
  }
}

TEST(AddressDecoder, AProvinceKnownFromThePrefectureAfterIt) {
  // 新疆维吾尔自治区 with five of its characters read as others, the true
  // ones `gap` behind (too far for the name on its own), then 喀什地区 read
  // right or with its last character lost, 伽师县 and 5号.
  struct Case {
    const char* what;
    float gap;
    bool prefectureRead;
    std::string province;  // as the checks report it, "" for none
  };
  const Case cases[] = {
      {"anchored by its prefecture", 55.0f, true, "新疆维吾尔自治区"},
      {"too far behind even so", 110.0f, true, ""},
      {"no prefecture to anchor it", 55.0f, false, ""},
  };
  const std::vector<std::pair<std::string, std::string>> province = {
      {"新", "浙"}, {"疆", "襟"}, {"维", "械"}, {"吾", ""},
      {"尔", ""},   {"自", ""},   {"治", "分"}, {"区", "纲"}};
  for (const Case& c : cases) {
    std::vector<Cell> cells;
    int i = 0;
    for (const auto& [truth, wrong] : province)
      cells.push_back(wrong.empty() ? MakeCell({{truth, 30.0f}}, i++, 36)
                                    : MakeCell({{wrong, 30.0f}, {truth, 30.0f + c.gap}}, i++, 36));
    for (const char* ch : {"喀", "什", "地"}) cells.push_back(MakeCell({{ch, 30.0f}}, i++, 36));
    cells.push_back(MakeCell({{c.prefectureRead ? "区" : "匡", 30.0f}}, i++, 36));
    for (const char* ch : {"伽", "师", "县"}) cells.push_back(MakeCell({{ch, 30.0f}}, i++, 36));
    cells.push_back(MakeCell({{"5", 30.0f}}, i++, 14));
    cells.push_back(MakeCell({{"号", 30.0f}}, i++, 36));
    const FieldValue v = DecodeAddress(cells);
    EXPECT_EQ(v.checks["divisions"].value("province", ""), c.province) << c.what;
    if (!c.province.empty()) {
      EXPECT_EQ(v.text, "新疆维吾尔自治区喀什地区伽师县5号") << c.what;
      EXPECT_EQ(v.checks["divisions"].value("county", ""), "伽师县") << c.what;
    } else {
      EXPECT_EQ(v.text.rfind("浙襟械", 0), 0u) << c.what << ": " << v.text;
    }
  }
}

TEST(AddressDecoder, UnitsAfterNumbers) {
  // The tail of an address: "#" stands for a cell that reads as `wrong`
  // with the unit `gap` behind it; digits are narrow cells read right.
  struct Case {
    std::string tail;
    std::string wrong, unit;
    float gap;
    std::string expected;
  };
  const Case cases[] = {
      {"12#148号", "咀", "组", 40.0f, "北京市朝阳区12组148号"},   // between numbers
      {"194#", "另", "号", 30.0f, "北京市朝阳区194号"},           // at the end
      {"12#148号", "咀", "组", 100.0f, "北京市朝阳区12咀148号"},  // too far behind
      {"大#1号", "村", "组", 25.0f, "北京市朝阳区大村1号"},       // not after a number
      {"12#148号", "咀", "室", 25.0f, "北京市朝阳区12咀148号"},   // 室 cannot precede 号
      {"5号2#201室", "咀", "栋", 40.0f, "北京市朝阳区5号2栋201室"},
      // A unit read out of order is a misread unit; one in its place stays.
      {"7#106号", "室", "组", 40.0f, "北京市朝阳区7组106号"},
      {"7#106号", "室", "组", 100.0f, "北京市朝阳区7室106号"},
      {"5号2#201室", "室", "栋", 40.0f, "北京市朝阳区5号2栋201室"},
      {"5号2#201室", "栋", "室", 10.0f, "北京市朝阳区5号2栋201室"},
  };
  for (const Case& c : cases) {
    std::vector<Cell> cells;
    int i = 0;
    for (const char* ch : {"北", "京", "市", "朝", "阳", "区"})
      cells.push_back(MakeCell({{ch, 30.0f}}, i++, 36));
    for (const std::string& ch : SplitUtf8(c.tail)) {
      if (ch == "#") {
        cells.push_back(MakeCell({{c.wrong, 30.0f}, {c.unit, 30.0f + c.gap}}, i++, 36));
      } else {
        const bool digit = ch[0] >= '0' && ch[0] <= '9';
        cells.push_back(MakeCell({{ch, 30.0f}}, i++, digit ? 14 : 36));
      }
    }
    EXPECT_EQ(DecodeAddress(cells).text, c.expected) << c.tail << " " << c.gap;
  }
}

TEST(ValidityDecoder, DatesAndLongTerm) {
  struct Case {
    const char* printed;
    const char* expected;
    bool ok;
  };
  for (const Case& c : {Case{"2015030220250302", "2015.03.02-2025.03.02", true},
                        Case{"2015030220050302", "2015.03.02-2005.03.02", false},
                        Case{"20150302长期", "2015.03.02-长期", true}}) {
    std::vector<Cell> cells;
    int i = 0;
    for (const std::string& ch : SplitUtf8(c.printed)) {
      if (ch.size() == 1) {
        cells.push_back(DigitCells(ch)[0]);
        cells.back().box.left = i * 40;
        cells.back().box.right = i * 40 + 18;
      } else {
        cells.push_back(MakeCell({{ch, 30}}, i));
      }
      ++i;
    }
    const FieldValue v = DecodeValidity(cells);
    EXPECT_EQ(v.text, c.expected) << c.printed;
    EXPECT_EQ(v.satisfied, c.ok) << c.printed;
  }
}

}  // namespace
}  // namespace read
}  // namespace idchar
