/*
 * Makes up identities whose fields agree with one another: the number carries the county code,
 * birth date and sex, the address and the issuing authority name the same county, and the validity
 * follows from the age at issue. IdentityMaker loads its lists once and drops entries with
 * characters outside the engine's classes. Make then draws from those lists, so they must have
 * been loaded with success, which ok() tells; the lists stay unchanged and the variation comes
 * from the caller's SampleRng.
 */
#include "card_identity.h"

#include <fstream>
#include <map>

#include "idchar/recognition.hpp"
#include "lexicon.h"

namespace idchar {
namespace cards {
namespace {

// Splits a file into tab-separated rows, skipping blank lines and those starting with #. Empty
// cells are kept, so callers can rely on column positions. A file that cannot be opened gives no
// rows and no error here.
std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      fields.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
  }
  return rows;
}

// Every character is an engine class (the card shows nothing else).
bool AllClasses(const std::string& text) {
  // A negative class means the character is unknown to the engine. An empty text passes, which
  // lets a county without a prefecture through.
  for (const std::string& c : read::SplitUtf8(text))
    if (read::Lexicon::Get().ClassOf(c) < 0) return false;
  return true;
}

// Holds for 0 to 99: 7 gives 07. A larger value would produce a character that is not a digit.
std::string TwoDigits(int v) {
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

// month runs from 1 to 12. February has 29 days in 2000 and 2024, but 28 in 1900.
int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The list must not be empty. The result refers into the list and is not a copy.
template <typename T>
const T& Pick(synth::SampleRng& rng, const std::vector<T>& items) {
  return items[static_cast<std::size_t>(rng.Int(0, static_cast<std::int32_t>(items.size()) - 1))];
}

}  // namespace

std::string Identity::address() const {
  std::string all;
  for (const std::string& l : addressLines) all += l;
  return all;
}

// Needs exactly 17 digits. The weighted sum modulo 11 picks the character: seventeen ones sum to
// 100, remainder 1, which gives 0. Remainder 2 gives X.
char NumberCheckCharacter(const std::string& first17) {
  static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (first17[static_cast<std::size_t>(i)] - '0') * weights[i];
  return "10X98765432"[sum % 11];
}

IdentityMaker::IdentityMaker(const std::string& dir) {
  std::map<std::string, std::string> names;
  // Collects the names of all levels by code first, so the second pass finds the parents of a
  // county whatever the order of the rows.
  for (const auto& row : ReadTable(dir + "/divisions.tsv"))
    if (row.size() >= 3) names[row[1]] = row[2];
  for (const auto& row : ReadTable(dir + "/divisions.tsv")) {
    if (row.size() < 3 || row[0] != "county") continue;
    County c;
    c.code = row[1];
    // The first two digits of a county code name its province, the first four its prefecture.
    // Without a prefecture row the name stays empty, and Make then uses the province.
    c.province = names[row[1].substr(0, 2)];
    c.prefecture = names.count(row[1].substr(0, 4)) ? names[row[1].substr(0, 4)] : "";
    c.name = row[2];
    if (AllClasses(c.province + c.prefecture + c.name)) counties_.push_back(c);
  }
  for (const auto& row : ReadTable(dir + "/townships_sample.tsv"))
    if (row.size() >= 3 && AllClasses(row[2])) townships_.emplace_back(row[1], row[2]);
  // Names start with a family-name class, as real names do.
  for (const auto& row : ReadTable(dir + "/person_names_sample.txt"))
    if (!row.empty() && AllClasses(row[0]) &&
        read::Lexicon::Get().ClassOf(read::SplitUtf8(row[0])[0]) <= Classes::Surnames().last)
      names_.push_back(row[0]);
  for (const auto& row : ReadTable(dir + "/given_names_faker.txt"))
    if (!row.empty() && AllClasses(row[0])) given_.push_back(row[0]);
  for (const auto& row : ReadTable(dir + "/surnames_classical_pinyinpro.txt"))
    if (!row.empty() && read::SplitUtf8(row[0]).size() == 2 && AllClasses(row[0]))
      compound_.push_back(row[0]);
  if (!ok()) error_ = "no divisions or names in " + dir;
}

Identity IdentityMaker::Make(synth::SampleRng& rng) const {
  Identity id;
  // Names: mostly whole names of the list; some two-character names (the
  // surname with one given character) and a few compound surnames.
  const std::string& whole = Pick(rng, names_);
  const std::vector<std::string> chars = read::SplitUtf8(whole);
  // One draw selects the kind: 6 percent compound surname, 24 percent two characters, 6 percent
  // surname with a listed given name, and the rest whole names. An empty optional list passes its
  // share on to a later branch. In the two-character case ABC becomes AC.
  const double kind = rng.Unit();
  if (kind < 0.06 && !compound_.empty()) {
    id.name = Pick(rng, compound_) + (rng.Chance(0.5) ? Pick(rng, given_) : chars.back());
  } else if (kind < 0.3) {
    id.name = chars[0] + chars.back();
  } else if (kind < 0.36 && !given_.empty()) {
    id.name = chars[0] + Pick(rng, given_);
  } else {
    id.name = whole;
  }
  const bool male = rng.Chance(0.5);
  id.sex = male ? "男" : "女";
  static const std::vector<std::string> minorities = {
      "蒙古",   "回",       "藏",     "维吾尔",   "苗",   "彝",     "壮",   "布依",
      "朝鲜",   "满",       "侗",     "瑶",       "白",   "土家",   "哈尼", "哈萨克",
      "傣",     "黎",       "傈僳",   "佤",       "畲",   "高山",   "拉祜", "水",
      "东乡",   "纳西",     "景颇",   "柯尔克孜", "土",   "达斡尔", "仫佬", "羌",
      "布朗",   "撒拉",     "毛南",   "仡佬",     "锡伯", "阿昌",   "普米", "塔吉克",
      "怒",     "乌孜别克", "俄罗斯", "鄂温克",   "德昂", "保安",   "裕固", "京",
      "塔塔尔", "独龙",     "鄂伦春", "赫哲",     "门巴", "珞巴",   "基诺"};
  // These names do not pass through AllClasses, so an addition to the list is not checked against
  // the engine's classes.
  id.ethnic = rng.Chance(0.85) ? "汉" : Pick(rng, minorities);
  const int year = rng.Int(1940, 2008);
  const int month = rng.Int(1, 12);
  const int day = rng.Int(1, DaysIn(year, month));
  // The fixed YYYY-MM-DD layout matters: the number below and the front's birth line cut it at
  // positions 0, 5 and 8.
  id.birth = std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day);

  const County& county = Pick(rng, counties_);
  std::string address = county.province;
  if (!county.prefecture.empty() && county.prefecture != county.province)
    address += county.prefecture;
  address += county.name;
  // Townships whose code starts with the county's six digits. With none, or in 20 percent of the
  // other cases, the whole list is used, so the township may belong to another county.
  std::vector<const std::pair<std::string, std::string>*> local;
  for (const auto& t : townships_)
    if (t.first.compare(0, 6, county.code) == 0) local.push_back(&t);
  if (!local.empty() && rng.Chance(0.8))
    address +=
        local[static_cast<std::size_t>(rng.Int(0, static_cast<std::int32_t>(local.size()) - 1))]
            ->second;
  else
    address += Pick(rng, townships_).second;
  static const std::vector<std::string> places = {"村", "社区", "路", "街", "大街", "巷"};
  const std::vector<std::string> nameChars = read::SplitUtf8(Pick(rng, names_));
  address += nameChars[1] + nameChars.back() + Pick(rng, places);
  if (rng.Chance(0.5)) address += std::to_string(rng.Int(1, 12)) + "组";
  address += std::to_string(rng.Int(1, 299)) + "号";
  if (rng.Chance(0.3))
    address += std::to_string(rng.Int(1, 20)) + "栋" + std::to_string(rng.Int(101, 2604)) + "室";
  // Lines of at most 11 characters, 3 at most.
  const std::vector<std::string> all = read::SplitUtf8(address);
  // A 25-character address gives lines of 11, 11 and 3. Beyond 33 characters the rest is dropped,
  // and address() joins the kept lines, so the expected text matches the print.
  for (std::size_t i = 0; i < all.size() && id.addressLines.size() < 3; i += 11) {
    std::string line;
    for (std::size_t k = i; k < std::min(all.size(), i + 11); ++k) line += all[k];
    id.addressLines.push_back(line);
  }

  std::string number =
      county.code + id.birth.substr(0, 4) + id.birth.substr(5, 2) + id.birth.substr(8, 2);
  number += TwoDigits(rng.Int(0, 99));
  // Odd for men and even for women: a draw of 3 gives 7 or 6. It is the 17th digit, and the check
  // character can be computed once it is in place.
  const int sexDigit = rng.Int(0, 4) * 2 + (male ? 1 : 0);
  number += static_cast<char>('0' + sexDigit);
  number += NumberCheckCharacter(number);
  id.number = number;

  const std::string& unit = county.prefecture.empty() ? county.province : county.prefecture;
  // The sign for district takes 3 bytes in UTF-8, hence the comparison of the last 3 bytes.
  // Districts get a branch office of the unit above them, other counties their own office.
  id.authority = county.name.size() > 3 && county.name.compare(county.name.size() - 3, 3, "区") == 0
                     ? unit + "公安局" + county.name + "分局"
                     : county.name + "公安局";
  // The back's line holds about 15 characters.
  if (read::SplitUtf8(id.authority).size() > 15) id.authority = county.name + "公安局";
  // Issue is at 16 or later and not before 2005. The latest birth year, 2008, leaves 2024 to 2025;
  // a birth year above 2009 would make the range empty.
  const int issue = rng.Int(std::max(year + 16, 2005), 2025);
  const int im = rng.Int(1, 12);
  const int idd = rng.Int(1, DaysIn(issue, im));
  const std::string from = std::to_string(issue) + "." + TwoDigits(im) + "." + TwoDigits(idd);
  // A difference of years that ignores month and day. Ages 16 to 25 get 10 years, 26 to 45 get 20,
  // and from 46 on there is no end date.
  const int age = issue - year;
  if (age >= 46) {
    id.validity = from + "-长期";
  } else {
    const int span = age < 26 ? 10 : 20;
    // Keeps the end date real: an issue on 2012.02.29 for 10 years ends on 2022.02.28.
    const int endDay = std::min(idd, DaysIn(issue + span, im));
    id.validity =
        from + "-" + std::to_string(issue + span) + "." + TwoDigits(im) + "." + TwoDigits(endDay);
  }
  return id;
}

}  // namespace cards
}  // namespace idchar
