// What the card's fields may contain: the engine's classes as characters,
// the 56 ethnic names, compound family names and the division names.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace idchar {
namespace read {

// Splits UTF-8 text into characters (one string each).
std::vector<std::string> SplitUtf8(const std::string& text);

// The words addresses are made of (街道 社区 号 室), longest first.
const std::vector<std::string>& AddressTerms();
// The words a number stands before in an address (12组 5号 3栋 201室).
const std::vector<std::string>& NumberUnits();

struct Division {
  std::string level;  // province, prefecture or county
  std::string code;   // 2, 4 or 6 digits
  std::string name;
};

class Lexicon {
 public:
  // The one instance, parsed from the compiled-in data on first use.
  static const Lexicon& Get();

  // The character of a GBK code as the code table gives it ("" if unknown).
  const std::string& CharOfCode(std::uint16_t code) const;
  // The class index of a character, -1 when it is not a class.
  std::int32_t ClassOf(const std::string& character) const;

  // Names without the final 族, as the card prints them (汉, 维吾尔).
  const std::vector<std::string>& EthnicNames() const { return ethnic_; }
  const std::unordered_set<std::string>& CompoundSurnames() const { return compound_; }
  const std::vector<Division>& Divisions() const { return divisions_; }
  bool IsProvinceCode(const std::string& twoDigits) const;
  // The division whose code is `code` (2, 4 or 6 digits), or null.
  const Division* DivisionOfCode(const std::string& code) const;
  // The township names (towns, townships, street offices) of the county
  // whose code is `county` (6 digits); empty when it has none.
  const std::vector<std::string>& TownshipsOf(const std::string& county) const;
  // Every township name, in the list's order.
  const std::vector<std::string>& Townships() const { return allTownships_; }

 private:
  Lexicon();
  std::unordered_map<std::uint16_t, std::string> charOfCode_;
  std::unordered_map<std::string, std::int32_t> classOf_;
  std::vector<std::string> ethnic_;
  std::unordered_set<std::string> compound_;
  std::vector<Division> divisions_;
  std::unordered_map<std::string, std::size_t> divisionOfCode_;
  std::unordered_map<std::string, std::vector<std::string>> townships_;
  std::vector<std::string> allTownships_;
};

}  // namespace read
}  // namespace idchar
