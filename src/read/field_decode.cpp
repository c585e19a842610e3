#include "field_decode.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "confidence.h"
#include "idchar/recognition.hpp"
#include "lexicon.h"

namespace idchar {
namespace read {
namespace {

// What a character costs in a cell whose ten candidates do not hold it: more
// than the last of them.
constexpr double kMissingCost = 80.0;
// What a cell costs that a lexicon string leaves over, beyond what it reads
// as: a cell that reads well as a character is not left over lightly.
constexpr double kLeftOverCost = 40.0;
// Temperature of the choice among a lexicon's strings (distance units).
constexpr double kOptionTemperature = 25.0;

bool IsDigitClass(std::int32_t c) {
  return c >= Classes::Numbers().first && c < Classes::Numbers().last;
}

int FindCandidate(const Cell& cell, const std::string& text) {
  for (std::size_t k = 0; k < cell.candidates.size(); ++k)
    if (cell.candidates[k].text == text) return static_cast<int>(k);
  return -1;
}

double CostOf(const Cell& cell, int k) {
  if (cell.candidates.empty()) return 1000.0;
  if (k < 0) return cell.candidates.back().distance + kMissingCost;
  return cell.candidates[static_cast<std::size_t>(k)].distance;
}

CharChoice Choose(const Cell& cell, int k) {
  CharChoice c;
  c.cell = cell;
  c.candidate = k;
  if (k >= 0 && k < static_cast<int>(cell.candidates.size())) {
    c.text = cell.candidates[static_cast<std::size_t>(k)].text;
    c.score = RawCandidateScore(cell, k);
    c.confidence = CalibratedCharConfidence(c.score);
  }
  return c;
}

// The field's text and confidence from its characters.
FieldValue Finish(std::vector<CharChoice> chars, nlohmann::json checks, bool satisfied) {
  FieldValue v;
  double product = chars.empty() ? 0.0 : 1.0;
  for (const CharChoice& c : chars) {
    v.text += c.text;
    product *= RawCandidateScore(c.cell, c.candidate);
  }
  v.score = product;
  v.confidence = CalibratedFieldConfidence(product);
  if (!satisfied) v.confidence = std::min(v.confidence, 0.5);
  v.chars = std::move(chars);
  v.checks = std::move(checks);
  v.satisfied = satisfied;
  return v;
}

int BestDigit(const Cell& cell, bool allowX) {
  for (std::size_t k = 0; k < cell.candidates.size(); ++k) {
    const std::int32_t c = cell.candidates[k].classIndex;
    if (IsDigitClass(c) || (allowX && c == Classes::Numbers().last)) return static_cast<int>(k);
  }
  return -1;
}

// A choice among a few strings (sex, ethnic group) for the cells.
FieldValue ChooseOption(const std::vector<Cell>& cells, const std::vector<std::string>& options,
                        const char* checkName) {
  double bestCost = std::numeric_limits<double>::infinity();
  std::size_t best = 0, bestStart = 0;
  std::vector<double> costs;
  for (std::size_t o = 0; o < options.size(); ++o) {
    const std::vector<std::string> chars = SplitUtf8(options[o]);
    const std::size_t n = std::min(chars.size(), cells.size());
    double cost = std::numeric_limits<double>::infinity();
    std::size_t start = 0;
    if (chars.size() < cells.size()) {
      // More cells than the string has characters: its characters at the
      // run of cells that fits them best (what is left of the printed label
      // beside the value, a speck after it), each cell left over costing a
      // little more than what it reads as, all averaged over the cells.
      for (std::size_t s = 0; s + n <= cells.size(); ++s) {
        double c = 0.0;
        for (std::size_t i = 0; i < cells.size(); ++i)
          c += i >= s && i < s + n ? CostOf(cells[i], FindCandidate(cells[i], chars[i - s]))
                                   : CostOf(cells[i], 0) + kLeftOverCost;
        if (c < cost) {
          cost = c;
          start = s;
        }
      }
      cost /= static_cast<double>(cells.size());
    } else {
      // Characters with no cell each add a missing character's cost to the
      // average of those read: averaged in, they would let a long name whose
      // first character the one cell holds poorly (柯 of 柯尔克孜) beat the
      // short one it holds (汉).
      cost = 0.0;
      for (std::size_t i = 0; i < n; ++i)
        cost += CostOf(cells[i], FindCandidate(cells[i], chars[i]));
      cost /= static_cast<double>(std::max<std::size_t>(1, n));
      cost += 150.0 * static_cast<double>(chars.size() - n);
    }
    costs.push_back(cost);
    if (cost < bestCost) {
      bestCost = cost;
      best = o;
      bestStart = start;
    }
  }
  const std::vector<std::string> chars = SplitUtf8(options[best]);
  std::vector<CharChoice> choices;
  bool found = cells.size() == chars.size();
  for (std::size_t i = 0; i < std::min(chars.size(), cells.size()); ++i) {
    const Cell& cell = cells[bestStart + i];
    const int k = FindCandidate(cell, chars[i]);
    if (k < 0) found = false;
    choices.push_back(Choose(cell, k));
    choices.back().text = chars[i];
  }
  nlohmann::json checks = {{checkName, found}};
  if (cells.size() > chars.size()) checks["cells_left_over"] = cells.size() - chars.size();
  FieldValue v = Finish(choices, checks, found && !cells.empty());
  if (cells.empty()) {
    v.text.clear();
    v.confidence = 0.0;
    v.score = 0.0;
    return v;
  }
  // The field's confidence: the chosen string's share among all of them,
  // tempered by how well it scores at all.
  double total = 0.0;
  for (double c : costs) total += std::exp(-(c - bestCost) / kOptionTemperature);
  const double share = 1.0 / total;
  const double fit = 1.0 / (1.0 + std::exp((bestCost - 160.0) / 20.0));
  v.score = share * fit;
  v.confidence = CalibratedFieldConfidence(v.score);
  if (!found) v.confidence = std::min(v.confidence, 0.5);
  return v;
}

int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The best-scoring assignment of digit candidates (top three per cell) to
// `cells` that `valid` accepts; false when none does.
bool BestDigits(const std::vector<const Cell*>& cells,
                const std::function<bool(const std::string&)>& valid, std::vector<int>* choice) {
  const std::size_t n = cells.size();
  std::vector<std::vector<int>> options(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < cells[i]->candidates.size() && options[i].size() < 3; ++k)
      if (IsDigitClass(cells[i]->candidates[k].classIndex))
        options[i].push_back(static_cast<int>(k));
    if (options[i].empty()) return false;
  }
  double best = std::numeric_limits<double>::infinity();
  std::vector<std::size_t> index(n, 0);
  std::string digits(n, '0');
  bool any = false;
  for (;;) {
    double cost = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const Candidate& c = cells[i]->candidates[static_cast<std::size_t>(options[i][index[i]])];
      digits[i] = c.text[0];
      cost += c.distance;
    }
    if (cost < best && valid(digits)) {
      best = cost;
      choice->assign(n, 0);
      for (std::size_t i = 0; i < n; ++i) (*choice)[i] = options[i][index[i]];
      any = true;
    }
    std::size_t i = 0;
    while (i < n && ++index[i] == options[i].size()) index[i++] = 0;
    if (i == n) break;
  }
  return any;
}

// A cell reads as a digit when its best candidate is one, or a digit comes
// close behind a best candidate that is not a printed label.
bool LooksLikeDigit(const Cell& cell) {
  if (cell.candidates.empty()) return false;
  if (IsDigitClass(cell.candidates[0].classIndex)) return true;
  const int d = BestDigit(cell, false);
  return d >= 0 && CostOf(cell, d) <= cell.candidates[0].distance + 25.0;
}

std::int32_t CellWidth(const Cell& c) { return c.box.right - c.box.left; }
std::int32_t LineHeight(const std::vector<Cell>& cells) {
  std::int32_t h = 0;
  for (const Cell& c : cells) h = std::max(h, c.box.bottom - c.box.top);
  return h;
}

// Free text of Chinese characters and digits: digits where the cell is
// narrow or its neighbours are digits, otherwise the best candidate.
std::vector<CharChoice> MixedText(const std::vector<Cell>& cells) {
  const double h = LineHeight(cells);
  std::vector<int> choice(cells.size(), 0);
  std::vector<bool> digit(cells.size(), false);
  for (std::size_t i = 0; i < cells.size(); ++i) digit[i] = LooksLikeDigit(cells[i]);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    if (c.candidates.empty()) {
      choice[i] = -1;
      continue;
    }
    const bool narrow = CellWidth(c) < 0.7 * h;
    const bool digitNeighbour = (i > 0 && digit[i - 1]) || (i + 1 < cells.size() && digit[i + 1]);
    const int d = BestDigit(c, false);
    if (d > 0 && (narrow || digitNeighbour) &&
        CostOf(c, d) <= c.candidates[0].distance + (narrow ? 60.0 : 30.0))
      choice[i] = d;
    if (IsDigitClass(c.candidates[static_cast<std::size_t>(choice[i])].classIndex) && !narrow &&
        CellWidth(c) > 0.85 * h) {
      // Too wide for a digit: the best Chinese candidate, when close.
      for (std::size_t k = 0; k < c.candidates.size(); ++k)
        if (c.candidates[k].classIndex < Classes::Numbers().first &&
            c.candidates[k].distance <= c.candidates[0].distance + 30.0) {
          choice[i] = static_cast<int>(k);
          break;
        }
    }
  }
  std::vector<CharChoice> out;
  for (std::size_t i = 0; i < cells.size(); ++i) out.push_back(Choose(cells[i], choice[i]));
  return out;
}

// Of `names`, the one at position `pos` whose characters the cells support
// at a cost close to what they read as; adopted into `chars`. Returns its
// index in `names`, or -1.
int MatchName(const std::vector<Cell>& cells, std::vector<CharChoice>* chars, std::size_t pos,
              const std::vector<const std::string*>& names) {
  int best = -1;
  double bestExcess = std::numeric_limits<double>::infinity();
  std::vector<int> bestPicks;
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::vector<std::string> name = SplitUtf8(*names[n]);
    if (pos + name.size() > cells.size()) continue;
    double excess = 0.0;
    std::vector<int> picks;
    bool ok = true;
    for (std::size_t i = 0; i < name.size() && ok; ++i) {
      const Cell& c = cells[pos + i];
      const int k = FindCandidate(c, name[i]);
      if (k < 0) ok = false;
      excess += CostOf(c, k) - CostOf(c, (*chars)[pos + i].candidate);
      picks.push_back(k);
    }
    if (!ok) continue;
    // Longer names that fit are better evidence; ties go to the longer one.
    excess -= 5.0 * static_cast<double>(name.size());
    if (excess <= 25.0 * static_cast<double>(name.size()) && excess < bestExcess) {
      bestExcess = excess;
      best = static_cast<int>(n);
      bestPicks = picks;
    }
  }
  if (best >= 0)
    for (std::size_t i = 0; i < bestPicks.size(); ++i)
      (*chars)[pos + i] = Choose(cells[pos + i], bestPicks[i]);
  return best;
}

// The names of `level` (children of `parentCode`) tried at `pos`.
const Division* MatchDivision(const std::vector<Cell>& cells, std::vector<CharChoice>* chars,
                              std::size_t pos, const std::string& level,
                              const std::string& parentCode) {
  std::vector<const Division*> divisions;
  std::vector<const std::string*> names;
  for (const Division& d : Lexicon::Get().Divisions()) {
    if (d.level != level || d.code.compare(0, parentCode.size(), parentCode) != 0) continue;
    divisions.push_back(&d);
    names.push_back(&d.name);
  }
  const int best = MatchName(cells, chars, pos, names);
  return best < 0 ? nullptr : divisions[static_cast<std::size_t>(best)];
}

// A province whose own cells read too poorly for MatchName, known from a
// prefecture of its own that follows it as read (喀什地区 after the cells
// of 新疆维吾尔自治区): adopted where every character of the name is among
// its cell's candidates, each within kAnchoredExcess of what the cell reads
// as on average.
const Division* MatchAnchoredProvince(const std::vector<Cell>& cells,
                                      std::vector<CharChoice>* chars) {
  constexpr double kAnchoredExcess = 60.0;
  const Division* best = nullptr;
  double bestExcess = std::numeric_limits<double>::infinity();
  std::vector<int> bestPicks;
  for (const Division& p : Lexicon::Get().Divisions()) {
    if (p.level != "province") continue;
    const std::vector<std::string> name = SplitUtf8(p.name);
    if (name.size() >= cells.size()) continue;
    double excess = 0.0;
    std::vector<int> picks;
    for (std::size_t i = 0; i < name.size() && picks.size() == i; ++i) {
      const int k = FindCandidate(cells[i], name[i]);
      if (k < 0) break;
      excess += CostOf(cells[i], k) - CostOf(cells[i], (*chars)[i].candidate);
      picks.push_back(k);
    }
    if (picks.size() != name.size() || excess > kAnchoredExcess * static_cast<double>(name.size()))
      continue;
    // The anchor: one of its prefectures read as it stands, every character
    // what its cell reads as.
    bool anchored = false;
    for (const Division& f : Lexicon::Get().Divisions()) {
      if (f.level != "prefecture" || f.code.compare(0, p.code.size(), p.code) != 0) continue;
      const std::vector<std::string> fn = SplitUtf8(f.name);
      if (name.size() + fn.size() > cells.size()) continue;
      bool all = true;
      for (std::size_t i = 0; i < fn.size() && all; ++i)
        all = (*chars)[name.size() + i].text == fn[i];
      anchored = anchored || all;
    }
    if (anchored && excess < bestExcess) {
      bestExcess = excess;
      best = &p;
      bestPicks = picks;
    }
  }
  if (best != nullptr)
    for (std::size_t i = 0; i < bestPicks.size(); ++i) (*chars)[i] = Choose(cells[i], bestPicks[i]);
  return best;
}

// Province, prefecture, county and township names from the start of an
// address; the township only after its county.
nlohmann::json MatchDivisions(const std::vector<Cell>& cells, std::vector<CharChoice>* chars) {
  nlohmann::json found = nlohmann::json::object();
  std::size_t pos = 0;
  std::string code;
  const Division* p = MatchDivision(cells, chars, pos, "province", "");
  if (p == nullptr) p = MatchAnchoredProvince(cells, chars);
  if (p != nullptr) {
    found["province"] = p->name;
    code = p->code;
    pos += SplitUtf8(p->name).size();
  }
  const Division* f = MatchDivision(cells, chars, pos, "prefecture", code);
  if (f != nullptr) {
    found["prefecture"] = f->name;
    code = f->code;
    pos += SplitUtf8(f->name).size();
  }
  if (p == nullptr && f == nullptr) return found;
  const Division* c = MatchDivision(cells, chars, pos, "county", code);
  if (c == nullptr) return found;
  found["county"] = c->name;
  pos += SplitUtf8(c->name).size();
  std::vector<const std::string*> townships;
  for (const std::string& t : Lexicon::Get().TownshipsOf(c->code)) townships.push_back(&t);
  int t = MatchName(cells, chars, pos, townships);
  if (t < 0 && pos < cells.size()) {
    // Not one of the county's: any township of the list of three or more
    // characters (UTF-8 bytes: 9) whose first character the first cell
    // holds.
    townships.clear();
    for (const std::string& name : Lexicon::Get().Townships())
      for (const Candidate& k : cells[pos].candidates)
        if (name.size() >= 9 && name.compare(0, k.text.size(), k.text) == 0 && k.text.size() > 1) {
          townships.push_back(&name);
          break;
        }
    t = MatchName(cells, chars, pos, townships);
  }
  if (t >= 0) found["township"] = *townships[static_cast<std::size_t>(t)];
  return found;
}

void AddCandidatesOf(std::vector<CharChoice>* chars, const std::vector<Cell>& cells,
                     std::size_t pos, const std::string& term) {
  const std::vector<std::string> t = SplitUtf8(term);
  for (std::size_t s = pos; s + t.size() <= cells.size(); ++s) {
    double excess = 0.0;
    std::vector<int> picks;
    bool ok = true;
    for (std::size_t i = 0; i < t.size() && ok; ++i) {
      const int k = FindCandidate(cells[s + i], t[i]);
      if (k < 0) ok = false;
      excess += CostOf(cells[s + i], k) - CostOf(cells[s + i], (*chars)[s + i].candidate);
      picks.push_back(k);
    }
    if (ok && excess > 0 && excess <= 20.0 * static_cast<double>(t.size()))
      for (std::size_t i = 0; i < t.size(); ++i) (*chars)[s + i] = Choose(cells[s + i], picks[i]);
  }
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool IsValidDate(const std::string& d) {
  if (d.size() != 8) return false;
  for (char c : d)
    if (c < '0' || c > '9') return false;
  const int year = std::stoi(d.substr(0, 4));
  const int month = std::stoi(d.substr(4, 2));
  const int day = std::stoi(d.substr(6, 2));
  return year >= 1900 && year <= 2100 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysIn(year, month);
}

bool NumberChecksumHolds(const std::string& number) {
  if (number.size() != 18) return false;
  static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) {
    const char c = number[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    sum += (c - '0') * weights[i];
  }
  return number[17] == "10X98765432"[sum % 11];
}

FieldValue DecodeName(const std::vector<Cell>& cells) {
  std::vector<CharChoice> chars;
  for (const Cell& c : cells) chars.push_back(Choose(c, c.candidates.empty() ? -1 : 0));
  nlohmann::json checks = nlohmann::json::object();
  bool surname = false;
  if (!cells.empty()) {
    // The first character is a family name: the best family-name candidate.
    for (std::size_t k = 0; k < cells[0].candidates.size(); ++k)
      if (cells[0].candidates[k].classIndex >= 0 &&
          cells[0].candidates[k].classIndex <= Classes::Surnames().last) {
        chars[0] = Choose(cells[0], static_cast<int>(k));
        surname = true;
        break;
      }
  }
  // Compound family names where the first two cells support one closely.
  bool compound = false;
  if (cells.size() >= 3) {
    double bestExcess = 30.0;
    const double base = CostOf(cells[0], chars[0].candidate) + CostOf(cells[1], chars[1].candidate);
    for (const std::string& name : Lexicon::Get().CompoundSurnames()) {
      const std::vector<std::string> two = SplitUtf8(name);
      const int a = FindCandidate(cells[0], two[0]);
      const int b = FindCandidate(cells[1], two[1]);
      if (a < 0 || b < 0) continue;
      const double excess = CostOf(cells[0], a) + CostOf(cells[1], b) - base;
      if (excess <= bestExcess) {
        bestExcess = excess;
        chars[0] = Choose(cells[0], a);
        chars[1] = Choose(cells[1], b);
        compound = true;
      }
    }
  }
  checks["family_name_class"] = surname;
  checks["compound_family_name"] = compound;
  checks["length"] = cells.size();
  const bool lengthOk = !cells.empty() && cells.size() <= 5;
  return Finish(chars, checks, surname && lengthOk);
}

FieldValue DecodeSex(const std::vector<Cell>& cells) {
  // A split or speck-ridden cell must not add characters: the one cell that
  // reads best as 男 or 女. Not the widest: what is left of the blue label
  // 民族 beside the value can be wider than the value itself.
  std::vector<Cell> one;
  if (!cells.empty()) {
    std::size_t best = 0;
    double bestCost = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const double cost = std::min(CostOf(cells[i], FindCandidate(cells[i], "男")),
                                   CostOf(cells[i], FindCandidate(cells[i], "女")));
      if (cost < bestCost || (cost == bestCost && CellWidth(cells[i]) > CellWidth(cells[best]))) {
        bestCost = cost;
        best = i;
      }
    }
    one.push_back(cells[best]);
  }
  return ChooseOption(one, {"男", "女"}, "sex_lexicon");
}

FieldValue DecodeEthnic(const std::vector<Cell>& cells) {
  return ChooseOption(cells, Lexicon::Get().EthnicNames(), "ethnic_lexicon");
}

FieldValue DecodeBirth(const std::vector<Cell>& cells) {
  // Digit groups, split at the printed 年 月 日 or, without them, at the
  // widest gaps.
  std::vector<std::vector<const Cell*>> groups(1);
  for (const Cell& c : cells) {
    if (LooksLikeDigit(c)) {
      groups.back().push_back(&c);
    } else if (!groups.back().empty()) {
      groups.emplace_back();
    }
  }
  if (groups.back().empty()) groups.pop_back();
  if (groups.size() < 3) {
    std::vector<const Cell*> digits;
    for (const auto& g : groups) digits.insert(digits.end(), g.begin(), g.end());
    groups.clear();
    if (digits.size() >= 6) {
      groups.emplace_back(digits.begin(), digits.begin() + 4);
      std::size_t split = 5;
      std::int32_t widest = -1;
      for (std::size_t i = 5; i < digits.size() && i <= 6; ++i) {
        const std::int32_t gap = digits[i]->box.left - digits[i - 1]->box.right;
        if (gap > widest) {
          widest = gap;
          split = i;
        }
      }
      groups.emplace_back(digits.begin() + 4, digits.begin() + static_cast<std::ptrdiff_t>(split));
      groups.emplace_back(digits.begin() + static_cast<std::ptrdiff_t>(split), digits.end());
    }
  }
  nlohmann::json checks = nlohmann::json::object();
  const bool shaped = groups.size() >= 3 && groups[0].size() == 4 && groups[1].size() >= 1 &&
                      groups[1].size() <= 2 && groups[2].size() >= 1 && groups[2].size() <= 2;
  if (!shaped) {
    checks["valid_date"] = false;
    std::vector<CharChoice> chars;
    for (const Cell& c : cells) chars.push_back(Choose(c, BestDigit(c, false)));
    FieldValue v = Finish(chars, checks, false);
    return v;
  }
  std::vector<const Cell*> all;
  for (std::size_t g = 0; g < 3; ++g) all.insert(all.end(), groups[g].begin(), groups[g].end());
  const std::size_t monthDigits = groups[1].size();
  auto valid = [&](const std::string& d) {
    const std::string month = d.substr(4, monthDigits);
    const std::string day = d.substr(4 + monthDigits);
    const std::string full = d.substr(0, 4) + (month.size() == 1 ? "0" : "") + month +
                             (day.size() == 1 ? "0" : "") + day;
    return IsValidDate(full);
  };
  std::vector<int> pick;
  const bool ok = BestDigits(all, valid, &pick);
  std::vector<CharChoice> chars;
  for (std::size_t i = 0; i < all.size(); ++i)
    chars.push_back(Choose(*all[i], ok ? pick[i] : BestDigit(*all[i], false)));
  checks["valid_date"] = ok;
  FieldValue v = Finish(chars, checks, ok);
  // YYYY-MM-DD from the digits.
  std::string d;
  for (const CharChoice& c : chars) d += c.text;
  if (d.size() == all.size()) {
    const std::string month = d.substr(4, monthDigits);
    const std::string day = d.substr(4 + monthDigits);
    v.text = d.substr(0, 4) + "-" + (month.size() == 1 ? "0" : "") + month + "-" +
             (day.size() == 1 ? "0" : "") + day;
  }
  return v;
}

bool AgreeBirthWithNumber(const FieldValue& number, FieldValue* birth) {
  if (!number.satisfied || number.text.size() != 18 || birth->chars.empty()) return false;
  auto unpadded = [](const std::string& two) { return two[0] == '0' ? two.substr(1) : two; };
  const std::string printed = number.text.substr(6, 4) + unpadded(number.text.substr(10, 2)) +
                              unpadded(number.text.substr(12, 2));
  if (printed.size() != birth->chars.size()) return false;
  // How far a digit other than the cell's own best may lie behind it: the
  // confusions of small print (5 6, 2 7, 3 8) lie within this.
  constexpr double kAgreeMargin = 80.0;
  std::vector<CharChoice> chars;
  bool changed = false;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const Cell& cell = birth->chars[i].cell;
    const int k = FindCandidate(cell, printed.substr(i, 1));
    if (k < 0) return false;
    const int own = BestDigit(cell, false);
    if (own < 0 || CostOf(cell, k) > CostOf(cell, own) + kAgreeMargin) return false;
    changed = changed || k != birth->chars[i].candidate;
    chars.push_back(Choose(cell, k));
  }
  if (!changed) return false;
  nlohmann::json checks = birth->checks;
  checks["valid_date"] = true;
  checks["agreed_with_number"] = true;
  FieldValue agreed = Finish(std::move(chars), checks, true);
  agreed.text =
      number.text.substr(6, 4) + "-" + number.text.substr(10, 2) + "-" + number.text.substr(12, 2);
  const bool textChanged = agreed.text != birth->text;
  *birth = std::move(agreed);
  return textChanged;
}

// A cell after a number and before another, or at the address's end,
// holds the number's unit (12组148号 with 组 read as 咀): a unit among its
// candidates, close enough behind what it reads as, is taken. Units come in
// their order (5组12号3栋201室): only one that falls between the units read
// before and after the cell, also in place of a unit read out of that order.
void PreferUnitsAfterNumbers(const std::vector<Cell>& cells, std::vector<CharChoice>* chars) {
  constexpr double kUnitMargin = 60.0;
  static const std::vector<std::string> kOrder = {"组", "弄", "号", "栋", "室"};
  auto rank = [](const std::string& text) {
    const auto it = std::find(kOrder.begin(), kOrder.end(), text);
    return it == kOrder.end() ? -1 : static_cast<int>(it - kOrder.begin());
  };
  auto digit = [&](std::size_t i) {
    const int k = (*chars)[i].candidate;
    return k >= 0 && IsDigitClass(cells[i].candidates[static_cast<std::size_t>(k)].classIndex);
  };
  for (std::size_t i = 1; i < cells.size(); ++i) {
    if (digit(i) || !digit(i - 1) || (i + 1 < cells.size() && !digit(i + 1))) continue;
    int before = -1, after = static_cast<int>(kOrder.size());
    for (std::size_t j = i; j-- > 0;)
      if (rank((*chars)[j].text) >= 0) {
        before = rank((*chars)[j].text);
        break;
      }
    for (std::size_t j = i + 1; j < cells.size(); ++j)
      if (rank((*chars)[j].text) >= 0) {
        after = rank((*chars)[j].text);
        break;
      }
    // A unit read in its place stays; one out of order (7室106号) is a misread
    // unit and may be replaced like any other reading.
    const int own = rank((*chars)[i].text);
    if (own > before && own < after) continue;
    int best = -1;
    for (int u = before + 1; u < after; ++u) {
      const int k = FindCandidate(cells[i], kOrder[static_cast<std::size_t>(u)]);
      if (k >= 0 && (best < 0 || CostOf(cells[i], k) < CostOf(cells[i], best))) best = k;
    }
    if (best >= 0 &&
        CostOf(cells[i], best) <= CostOf(cells[i], (*chars)[i].candidate) + kUnitMargin)
      (*chars)[i] = Choose(cells[i], best);
  }
}

FieldValue DecodeAddress(const std::vector<Cell>& cells) {
  std::vector<CharChoice> chars = MixedText(cells);
  PreferUnitsAfterNumbers(cells, &chars);
  // The words addresses are made of, where the candidates hold them closely
  // (镇 for a 镍 that scores a little better).
  for (const std::string& term : AddressTerms()) AddCandidatesOf(&chars, cells, 0, term);
  // Again after the words: a unit taken as a word may stand out of the
  // units' order (7室106号).
  PreferUnitsAfterNumbers(cells, &chars);
  nlohmann::json checks = {{"divisions", MatchDivisions(cells, &chars)}};
  bool all = !cells.empty();
  for (const CharChoice& c : chars) all = all && c.candidate >= 0;
  return Finish(chars, checks, all);
}

FieldValue DecodeAuthority(const std::vector<Cell>& cells) {
  std::vector<CharChoice> chars = MixedText(cells);
  nlohmann::json divisions = nlohmann::json::object();
  // An authority starts with a division name of any level.
  for (const char* level : {"province", "prefecture", "county"}) {
    const Division* d = MatchDivision(cells, &chars, 0, level, "");
    if (d != nullptr) {
      divisions[level] = d->name;
      break;
    }
  }
  for (const char* term : {"公安局", "分局", "派出所"}) AddCandidatesOf(&chars, cells, 0, term);
  std::string text;
  for (const CharChoice& c : chars) text += c.text;
  const bool term = EndsWith(text, "公安局") || EndsWith(text, "分局") || EndsWith(text, "派出所");
  nlohmann::json checks = {{"divisions", divisions}, {"authority_term", term}};
  return Finish(chars, checks, term);
}

FieldValue DecodeValidity(const std::vector<Cell>& cells) {
  std::vector<const Cell*> digits;
  std::vector<const Cell*> words;
  for (const Cell& c : cells) (LooksLikeDigit(c) ? digits : words).push_back(&c);
  // 长期 (no end date): two word cells that hold 长 and 期.
  bool longTerm = false;
  const Cell* chang = nullptr;
  const Cell* qi = nullptr;
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (FindCandidate(*words[i], "长") >= 0 && FindCandidate(*words[i + 1], "期") >= 0) {
      longTerm = true;
      chang = words[i];
      qi = words[i + 1];
    }
  nlohmann::json checks = nlohmann::json::object();
  checks["long_term"] = longTerm;
  std::vector<CharChoice> chars;
  bool ok = true;
  std::string text;
  auto date = [&](std::size_t from, const char* name) {
    std::vector<const Cell*> group(digits.begin() + static_cast<std::ptrdiff_t>(from),
                                   digits.begin() + static_cast<std::ptrdiff_t>(from + 8));
    std::vector<int> pick;
    const bool valid = BestDigits(group, IsValidDate, &pick);
    checks[name] = valid;
    ok = ok && valid;
    std::string d;
    for (std::size_t i = 0; i < 8; ++i) {
      chars.push_back(Choose(*group[i], valid ? pick[i] : BestDigit(*group[i], false)));
      d += chars.back().text;
    }
    return d.size() == 8 ? d.substr(0, 4) + "." + d.substr(4, 2) + "." + d.substr(6, 2) : d;
  };
  const std::size_t needed = longTerm ? 8 : 16;
  if (digits.size() != needed) {
    checks["digits"] = digits.size();
    for (const Cell* c : digits) chars.push_back(Choose(*c, BestDigit(*c, false)));
    return Finish(chars, checks, false);
  }
  const std::string start = date(0, "start_valid");
  text = start + "-";
  if (longTerm) {
    chars.push_back(Choose(*chang, FindCandidate(*chang, "长")));
    chars.push_back(Choose(*qi, FindCandidate(*qi, "期")));
    text += "长期";
  } else {
    const std::string end = date(8, "end_valid");
    text += end;
    const bool after = end > start;
    checks["end_after_start"] = after;
    ok = ok && after;
  }
  FieldValue v = Finish(chars, checks, ok);
  v.text = text;
  return v;
}

FieldValue DecodeNumber(const std::vector<Cell>& cells) {
  nlohmann::json checks = nlohmann::json::object();
  checks["length"] = cells.size();
  if (cells.size() != 18) {
    std::vector<CharChoice> chars;
    for (const Cell& c : cells) chars.push_back(Choose(c, c.candidates.empty() ? -1 : 0));
    checks["checksum"] = false;
    return Finish(chars, checks, false);
  }
  // Beam search over the candidates: the valid numbers (checksum, a real
  // birth date, a province code) with the least total distance.
  struct Partial {
    double cost;
    std::string text;
    std::vector<int> picks;
  };
  std::vector<Partial> beam = {{0.0, "", {}}};
  constexpr std::size_t kBeam = 400;
  for (std::size_t i = 0; i < 18; ++i) {
    std::vector<Partial> next;
    const Cell& c = cells[i];
    for (const Partial& p : beam) {
      for (std::size_t k = 0; k < c.candidates.size(); ++k) {
        const Candidate& cand = c.candidates[k];
        const bool x = cand.classIndex == Classes::Numbers().last;
        if (!IsDigitClass(cand.classIndex) && !(x && i == 17)) continue;
        Partial q = p;
        q.cost += cand.distance;
        q.text += cand.text;
        q.picks.push_back(static_cast<int>(k));
        next.push_back(std::move(q));
      }
    }
    std::sort(next.begin(), next.end(),
              [](const Partial& a, const Partial& b) { return a.cost < b.cost; });
    if (next.size() > kBeam) next.resize(kBeam);
    beam = std::move(next);
    if (beam.empty()) break;
  }
  auto violations = [](const std::string& t) {
    int v = 0;
    if (!NumberChecksumHolds(t)) v += 4;
    if (!IsValidDate(t.substr(6, 8))) v += 2;
    if (!Lexicon::Get().IsProvinceCode(t.substr(0, 2))) v += 1;
    return v;
  };
  const Partial* chosen = nullptr;
  int least = 100;
  for (const Partial& p : beam) {
    if (p.text.size() != 18) continue;
    const int v = violations(p.text);
    if (v < least) {  // the beam is sorted, so the first of each level is its cheapest
      least = v;
      chosen = &p;
    }
    if (v == 0) break;
  }
  std::vector<CharChoice> chars;
  int changed = 0;
  for (std::size_t i = 0; i < 18; ++i) {
    const int k = chosen != nullptr ? chosen->picks[i] : (cells[i].candidates.empty() ? -1 : 0);
    changed += k > 0;
    chars.push_back(Choose(cells[i], k));
  }
  std::string text;
  for (const CharChoice& c : chars) text += c.text;
  const bool checksum = NumberChecksumHolds(text);
  const bool date = text.size() == 18 && IsValidDate(text.substr(6, 8));
  const bool province = text.size() == 18 && Lexicon::Get().IsProvinceCode(text.substr(0, 2));
  checks["checksum"] = checksum;
  checks["birth_date_valid"] = date;
  checks["province_code"] = province;
  checks["changed_by_rules"] = changed;
  if (date)
    checks["birth"] = text.substr(6, 4) + "-" + text.substr(10, 2) + "-" + text.substr(12, 2);
  if (text.size() == 18 && text[16] >= '0' && text[16] <= '9')
    checks["sex"] = (text[16] - '0') % 2 ? "男" : "女";
  return Finish(chars, checks, checksum && date && province);
}

FieldValue DecodeField(const std::string& field, const std::vector<Cell>& cells) {
  if (field == "name") return DecodeName(cells);
  if (field == "sex") return DecodeSex(cells);
  if (field == "ethnic") return DecodeEthnic(cells);
  if (field == "birth") return DecodeBirth(cells);
  if (field == "address") return DecodeAddress(cells);
  if (field == "number") return DecodeNumber(cells);
  if (field == "authority") return DecodeAuthority(cells);
  return DecodeValidity(cells);
}

}  // namespace read
}  // namespace idchar
