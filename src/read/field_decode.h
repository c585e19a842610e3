// The card's own rules applied to a line's cells: every field is decoded
// from the ten candidates of each cell, never from characters the
// candidates do not hold. A field whose rules cannot be met is returned
// with a flag rather than "corrected".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cell.h"

namespace idchar {
namespace read {

struct CharChoice {
  Cell cell;
  int candidate = -1;  // index into cell.candidates; -1: no candidate fits
  std::string text;
  double confidence = 0.0;
  double score = 0.0;  // the raw score `confidence` is calibrated from
};

struct FieldValue {
  std::string text;
  double confidence = 0.0;
  double score = 0.0;  // the raw score `confidence` is calibrated from
  std::vector<CharChoice> chars;
  nlohmann::json checks = nlohmann::json::object();
  bool satisfied = true;  // the field's rules hold for `text`
};

FieldValue DecodeName(const std::vector<Cell>& cells);
FieldValue DecodeSex(const std::vector<Cell>& cells);
FieldValue DecodeEthnic(const std::vector<Cell>& cells);
FieldValue DecodeBirth(const std::vector<Cell>& cells);
FieldValue DecodeAddress(const std::vector<Cell>& cells);
FieldValue DecodeNumber(const std::vector<Cell>& cells);
FieldValue DecodeAuthority(const std::vector<Cell>& cells);
FieldValue DecodeValidity(const std::vector<Cell>& cells);

// A card prints the birth date twice: in the birth line and in digits 7 to
// 14 of the number. Where the number meets all its rules and the birth
// line's cells hold its date's digits closely (the line prints month and
// day without a leading zero), `birth` is decoded again as that date;
// otherwise it is left as read. True when the text changed.
bool AgreeBirthWithNumber(const FieldValue& number, FieldValue* birth);

// By field name (name sex ethnic birth address number authority validity).
FieldValue DecodeField(const std::string& field, const std::vector<Cell>& cells);

// ISO 7064 MOD 11-2 over an 18-character number (digits, X last).
bool NumberChecksumHolds(const std::string& number);
// YYYYMMDD is a real date from 1900 to 2100.
bool IsValidDate(const std::string& yyyymmdd);

}  // namespace read
}  // namespace idchar
