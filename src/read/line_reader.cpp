#include "line_reader.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "cell_looks.h"
#include "lexicon.h"

namespace idchar {
namespace read {

void AppendCandidates(const Recognition& r, Cell* cell) {
  for (std::int32_t k = 0; k < r.count; ++k) {
    const RankedCandidate& c = r.candidates[static_cast<std::size_t>(k)];
    Candidate out;
    out.classIndex = c.classIndex;
    out.text = Lexicon::Get().CharOfCode(c.code);
    out.distance = c.distance;
    out.reportedDistance = c.reportedDistance;
    cell->candidates.push_back(out);
  }
}

namespace {

// Adds the candidates of a second search over other classes, keeping the
// ten best overall (the distances of one classifier compare directly).
void MergeCandidates(Cell* cell, const Cell& more) {
  for (const Candidate& c : more.candidates) {
    bool seen = false;
    for (const Candidate& d : cell->candidates) seen = seen || d.classIndex == c.classIndex;
    if (!seen) cell->candidates.push_back(c);
  }
  std::stable_sort(cell->candidates.begin(), cell->candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  if (cell->candidates.size() > static_cast<std::size_t>(kReportedCandidates))
    cell->candidates.resize(static_cast<std::size_t>(kReportedCandidates));
}

// Whether the class is among the cell's first `ranks` candidates.
bool HasClass(const Cell& cell, std::int32_t cls, std::size_t ranks) {
  for (std::size_t k = 0; k < std::min(ranks, cell.candidates.size()); ++k)
    if (cell.candidates[k].classIndex == cls) return true;
  return false;
}

// The division names as class indices, once.
struct DivisionName {
  const Division* division;
  std::vector<std::int32_t> classes;  // -1 for a character with no class
};
const std::vector<DivisionName>& DivisionNames() {
  static const std::vector<DivisionName> names = [] {
    std::vector<DivisionName> out;
    const Lexicon& lexicon = Lexicon::Get();
    for (const Division& d : lexicon.Divisions()) {
      DivisionName n{&d, {}};
      for (const std::string& c : SplitUtf8(d.name)) n.classes.push_back(lexicon.ClassOf(c));
      out.push_back(std::move(n));
    }
    return out;
  }();
  return names;
}

// The class's own distance at the cell joins its candidates, in its place
// by score (the decoders read the list best first).
void AddScoredClass(RecognitionContext& context, const PageView& page, std::int32_t cls,
                    Cell* cell) {
  if (cls < 0 || HasClass(*cell, cls, cell->candidates.size())) return;
  const Recognition r = context.Recognise(page, cell->box, {cls, cls});
  if (!r.recognised() || r.count < 1) return;
  Candidate c;
  c.classIndex = r.candidates[0].classIndex;
  c.text = Lexicon::Get().CharOfCode(r.candidates[0].code);
  c.distance = r.candidates[0].distance;
  c.reportedDistance = r.candidates[0].reportedDistance;
  auto where = std::find_if(cell->candidates.begin(), cell->candidates.end(),
                            [&](const Candidate& k) { return k.distance > c.distance; });
  cell->candidates.insert(where, c);
}

// The words of addresses (街道 社区 开发区) and authorities (公安局): where a word's first
// character is what its cell reads as, or nearly, and all but one of the others are too, the
// missing one is scored at its cell (道 read as 滢).
void AddTermCandidates(RecognitionContext& context, const PageView& page,
                       const std::vector<std::string>& terms, std::vector<Cell>* cells) {
  const Lexicon& lexicon = Lexicon::Get();
  for (const std::string& term : terms) {
    std::vector<std::int32_t> classes;
    for (const std::string& c : SplitUtf8(term)) classes.push_back(lexicon.ClassOf(c));
    if (classes.size() < 2) continue;
    for (std::size_t s = 0; s + classes.size() <= cells->size(); ++s) {
      std::size_t missing = 0, at = 0;
      for (std::size_t i = 0; i < classes.size() && missing <= 1; ++i)
        if (!HasClass((*cells)[s + i], classes[i], 3)) {
          ++missing;
          at = i;
        }
      if (missing == 1 && at > 0) AddScoredClass(context, page, classes[at], &(*cells)[s + at]);
    }
  }
}

// The township names as class indices, once.
const std::vector<std::vector<std::int32_t>>& TownshipClasses() {
  static const std::vector<std::vector<std::int32_t>> names = [] {
    std::vector<std::vector<std::int32_t>> out;
    const Lexicon& lexicon = Lexicon::Get();
    for (const std::string& name : lexicon.Townships()) {
      std::vector<std::int32_t> classes;
      for (const std::string& c : SplitUtf8(name)) classes.push_back(lexicon.ClassOf(c));
      out.push_back(std::move(classes));
    }
    return out;
  }();
  return names;
}

// A county's townships after its name: the county is read, so few names
// are possible and each may miss up to half of its characters (two at
// most; the first only in a name of three or more), or, where none fits
// so, two of three. Where none of them fits, any township of the list that misses one character,
// not its last, when few names do: the division list is not always the card's.
void AddTownshipCandidates(RecognitionContext& context, const PageView& page, std::size_t pos,
                           const std::string& county, std::vector<Cell>* cells) {
  const Lexicon& lexicon = Lexicon::Get();
  bool local = false;
  for (const std::string& name : lexicon.TownshipsOf(county)) {
    std::vector<std::int32_t> classes;
    for (const std::string& c : SplitUtf8(name)) classes.push_back(lexicon.ClassOf(c));
    if (classes.size() < 2 || pos + classes.size() > cells->size()) continue;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < classes.size(); ++i)
      if (!HasClass((*cells)[pos + i], classes[i], 3)) missing.push_back(i);
    const std::size_t allowed = classes.size() >= 3 ? 2 : 1;
    if (missing.size() > allowed || 2 * missing.size() > classes.size() ||
        (!missing.empty() && missing.front() == 0 && classes.size() < 3))
      continue;
    local = true;
    for (std::size_t at : missing) AddScoredClass(context, page, classes[at], &(*cells)[pos + at]);
  }
  if (local) return;
  // None fits so: in small blurred print two of a three-character name may
  // be lost (东良镇 read as 东自撬); the one read then pins it among the
  // county's few names.
  for (const std::string& name : lexicon.TownshipsOf(county)) {
    std::vector<std::int32_t> classes;
    for (const std::string& c : SplitUtf8(name)) classes.push_back(lexicon.ClassOf(c));
    if (classes.size() != 3 || pos + 3 > cells->size()) continue;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < 3; ++i)
      if (!HasClass((*cells)[pos + i], classes[i], 3)) missing.push_back(i);
    if (missing.size() != 2) continue;
    for (std::size_t at : missing) AddScoredClass(context, page, classes[at], &(*cells)[pos + at]);
  }
  std::vector<std::pair<std::size_t, std::int32_t>> adds;  // cell, class
  for (const std::vector<std::int32_t>& classes : TownshipClasses()) {
    if (classes.size() < 3 || pos + classes.size() > cells->size()) continue;
    std::size_t missing = 0, at = 0;
    for (std::size_t i = 0; i < classes.size() && missing <= 1; ++i)
      if (!HasClass((*cells)[pos + i], classes[i], 3)) {
        ++missing;
        at = i;
      }
    if (missing != 1 || at + 1 == classes.size() || classes[at] < 0) continue;
    const std::pair<std::size_t, std::int32_t> add{pos + at, classes[at]};
    if (std::find(adds.begin(), adds.end(), add) == adds.end()) adds.push_back(add);
  }
  // Many names that fit as well say nothing about the one missing.
  constexpr std::size_t kMostNames = 4;
  if (adds.size() > kMostNames) return;
  for (const auto& [cell, cls] : adds) AddScoredClass(context, page, cls, &(*cells)[cell]);
}

// The candidates of a box searched over `classes`, best first.
bool RecogniseInto(RecognitionContext& context, const PageView& page, const CharBox& box,
                   Classes classes, Cell* cell) {
  const Recognition r = context.Recognise(page, box, classes);
  cell->box = box;
  cell->candidates.clear();
  if (!r.recognised()) return false;
  AppendCandidates(r, cell);
  return !cell->candidates.empty();
}

// Where a province's prefecture follows it as read, at most one character
// missed, the province is known though its own cells read poorly (a long
// name in blurred print, 新疆维吾尔自治区 as 浙襟械吾尔自分纲): the
// characters of its name the cells miss are scored there. Returns the
// provinces so anchored, with the cell after each.
std::vector<std::pair<std::size_t, std::string>> AnchoredProvinces(RecognitionContext& context,
                                                                   const PageView& page,
                                                                   std::vector<Cell>* cells) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const DivisionName& p : DivisionNames()) {
    if (p.division->level != "province") continue;
    const std::size_t at = p.classes.size();
    std::size_t read = 0;
    for (std::size_t i = 0; i < at && i < cells->size(); ++i)
      read += HasClass((*cells)[i], p.classes[i], 3);
    if (read == 0) continue;  // nothing of the name: a prefecture alone is too weak
    bool anchored = false;
    for (const DivisionName& f : DivisionNames()) {
      const Division& d = *f.division;
      if (d.level != "prefecture" || d.code.compare(0, 2, p.division->code) != 0) continue;
      if (f.classes.size() < 2 || at + f.classes.size() > cells->size()) continue;
      std::size_t missing = 0, miss = 0;
      for (std::size_t i = 0; i < f.classes.size() && missing <= 1; ++i)
        if (!HasClass((*cells)[at + i], f.classes[i], 3)) {
          ++missing;
          miss = i;
        }
      if (missing == 0 || (missing == 1 && miss > 0)) anchored = true;
    }
    if (!anchored) continue;
    for (std::size_t i = 0; i < at; ++i)
      if (!HasClass((*cells)[i], p.classes[i], 3))
        AddScoredClass(context, page, p.classes[i], &(*cells)[i]);
    out.push_back({at, p.division->code});
  }
  return out;
}

// A unit among the cell's first `depth` candidates, within 20 of its best.
bool UnitAmongFirst(const Cell& cell, std::size_t depth) {
  for (std::size_t k = 0; k < std::min(depth, cell.candidates.size()); ++k)
    for (const std::string& unit : NumberUnits())
      if (cell.candidates[k].text == unit &&
          cell.candidates[k].distance <= cell.candidates[0].distance + 20.0f)
        return true;
  return false;
}

// The words a number stands before in an address (12组 5号 3栋 201室).
// The cell reads as one: its best candidate, or the second close behind (纽
// for 组), not a candidate far down the list (组 behind 维).
bool IsNumberUnit(const Cell& cell) { return UnitAmongFirst(cell, 2); }

// A unit close behind the best among the cell's first few candidates (栋
// read as 练 枕 综 栋): enough where the unit before it says a number stands
// between them.
bool MayBeNumberUnit(const Cell& cell) { return UnitAmongFirst(cell, 5); }

// `parts` boxes side by side across `box`, cut at the columns of least ink
// near the even cuts.
std::vector<CharBox> CutBox(const cv::Mat& grey, const CharBox& box, int parts) {
  const int w = box.right - box.left;
  std::vector<double> ink(static_cast<std::size_t>(w), 0.0);
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = 0; x < w; ++x)
      ink[static_cast<std::size_t>(x)] += 255 - grey.at<uchar>(y, box.left + x);
  std::vector<CharBox> out;
  int left = box.left;
  for (int p = 1; p < parts; ++p) {
    const int even = w * p / parts;
    const int reach = std::max(1, w / (3 * parts));
    int cut = even;
    for (int x = std::max(1, even - reach); x <= std::min(w - 1, even + reach); ++x)
      if (ink[static_cast<std::size_t>(x)] < ink[static_cast<std::size_t>(cut)]) cut = x;
    out.push_back({left, box.top, box.left + cut, box.bottom});
    left = box.left + cut;
  }
  out.push_back({left, box.top, box.right, box.bottom});
  return out;
}

}  // namespace

// How much worse than the character the digits may read, on average, where
// the place between two units says they are a number, and how well each must
// be placed.
constexpr double kBetweenUnitsMargin = 60.0;
constexpr double kBetweenUnitsPlaced = 260.0;

// A number before its unit that the segmenter took for one Chinese
// character (87号 read as 幻号, 12组 as 口组): the cell cut into two or three
// digits, each searched over the digits alone. The digits replace the cell
// when they read better, on average, than the cell does as one character.
void SplitNumbersBeforeUnits(RecognitionContext& context, const cv::Mat& grey,
                             std::vector<Cell>* cells, std::size_t from) {
  PageRows rows(grey.data, grey.cols, grey.rows, static_cast<std::ptrdiff_t>(grey.step));
  const PageView page = rows.view();
  std::int32_t h = 0;  // the line's height: cells are cut to their ink
  for (const Cell& c : *cells) h = std::max(h, c.box.bottom - c.box.top);
  auto isDigit = [](const Cell& c) {
    return !c.candidates.empty() && c.candidates[0].classIndex >= Classes::Numbers().first;
  };
  for (std::size_t i = from; i + 1 < cells->size(); ++i) {
    const Cell& cell = (*cells)[i];
    if (cell.candidates.empty() || isDigit(cell)) continue;
    // After a unit and before the next one (号 15 栋, 组 19 号) an address
    // holds nothing but the number: there small print's digits, merged into
    // one cell, need not read better than the character they make.
    bool betweenUnits = false;
    if (i > from && IsNumberUnit((*cells)[i - 1]) && !IsNumberUnit(cell)) {
      std::size_t j = i + 1;
      while (j < cells->size() && isDigit((*cells)[j])) ++j;
      betweenUnits = j < cells->size() && MayBeNumberUnit((*cells)[j]);
      // A digit close behind among its candidates: one digit read as a
      // character, which the decoder weighs; not two merged.
      for (const Candidate& c : cell.candidates)
        if (c.classIndex >= Classes::Numbers().first &&
            c.distance <= cell.candidates[0].distance + kBetweenUnitsMargin)
          betweenUnits = false;
    }
    if (!betweenUnits && !IsNumberUnit((*cells)[i + 1])) continue;
    const std::int32_t w = cell.box.right - cell.box.left;
    std::vector<Cell> best;
    double bestMean = cell.candidates[0].distance + (betweenUnits ? kBetweenUnitsMargin : 0.0);
    for (int parts = 2; parts <= 3; ++parts) {
      if (w < parts * 2 || (parts == 3 && w < 1.2 * h)) continue;
      std::vector<Cell> digits;
      double sum = 0.0;
      for (const CharBox& b : CutBox(grey, cell.box, parts)) {
        Cell d;
        if (!RecogniseInto(context, page, b, Classes::Numbers(), &d) ||
            (betweenUnits && d.candidates[0].distance >= kBetweenUnitsPlaced))
          break;
        sum += d.candidates[0].distance;
        digits.push_back(std::move(d));
      }
      if (digits.size() != static_cast<std::size_t>(parts)) continue;
      const double mean = sum / parts;
      if (mean < bestMean) {
        bestMean = mean;
        best = std::move(digits);
      }
    }
    if (best.empty()) continue;
    const std::size_t n = best.size();
    cells->erase(cells->begin() + static_cast<std::ptrdiff_t>(i));
    cells->insert(cells->begin() + static_cast<std::ptrdiff_t>(i), best.begin(), best.end());
    i += n - 1;
  }
}

namespace {

// Among the cell's first three candidates a digit, close behind the best.
bool ReadsAsDigit(const Cell& cell) {
  for (std::size_t k = 0; k < std::min<std::size_t>(3, cell.candidates.size()); ++k)
    if (cell.candidates[k].classIndex >= Classes::Numbers().first &&
        cell.candidates[k].distance <= cell.candidates[0].distance + 30.0f)
      return true;
  return false;
}

// A cell after a number, before another or at the address's end, holds the
// number's unit (12组148号): the units' own scores join its candidates.
void AddUnitCandidates(RecognitionContext& context, const PageView& page, std::vector<Cell>* cells,
                       std::size_t from) {
  const Lexicon& lexicon = Lexicon::Get();
  for (std::size_t i = std::max<std::size_t>(from, 1); i < cells->size(); ++i) {
    Cell& cell = (*cells)[i];
    if (cell.candidates.empty() || ReadsAsDigit(cell) || !ReadsAsDigit((*cells)[i - 1])) continue;
    if (i + 1 < cells->size() && !ReadsAsDigit((*cells)[i + 1])) continue;
    for (const std::string& unit : NumberUnits())
      AddScoredClass(context, page, lexicon.ClassOf(unit), &cell);
  }
}

}  // namespace

void AddDivisionCandidates(RecognitionContext& context, const cv::Mat& grey,
                           const std::string& field, std::vector<Cell>* cells) {
  if ((field != "address" && field != "authority") || cells->empty()) return;
  PageRows rows(grey.data, grey.cols, grey.rows, static_cast<std::ptrdiff_t>(grey.step));
  const PageView page = rows.view();
  struct Start {
    std::size_t pos;
    std::string code;
  };
  // An address runs province, prefecture, county (a level may be missing);
  // an authority starts with a name of any level.
  std::vector<Start> starts = {{0, ""}};
  for (const char* level : {"province", "prefecture", "county"}) {
    std::vector<Start> next;
    for (const Start& start : starts) {
      const std::size_t before = next.size();
      for (const DivisionName& n : DivisionNames()) {
        const Division& d = *n.division;
        if (d.level != level || d.code.compare(0, start.code.size(), start.code) != 0) continue;
        if (n.classes.size() < 2 || start.pos + n.classes.size() > cells->size()) continue;
        // The name's other characters are what their cells read as, or
        // nearly: among the first three candidates.
        std::size_t missing = 0, at = 0;
        for (std::size_t i = 0; i < n.classes.size() && missing <= 1; ++i)
          if (!HasClass((*cells)[start.pos + i], n.classes[i], 3)) {
            ++missing;
            at = i;
          }
        // A two-character name needs its first, telling, character: most
        // end in the same few (县 区 市).
        if (missing > 1 || (missing == 1 && n.classes.size() == 2 && at == 0)) continue;
        next.push_back({start.pos + n.classes.size(), d.code});
        if (missing == 1) AddScoredClass(context, page, n.classes[at], &(*cells)[start.pos + at]);
      }
      // No county of the prefecture read so: one of three characters whose
      // first, telling, one is read, and the prefecture's few counties, pin
      // the name (伽师县 read as 伽呻鼻).
      if (next.size() == before && start.code.size() == 4 && std::string(level) == "county")
        for (const DivisionName& n : DivisionNames()) {
          const Division& d = *n.division;
          if (d.level != level || d.code.compare(0, 4, start.code) != 0) continue;
          if (n.classes.size() != 3 || start.pos + 3 > cells->size()) continue;
          if (!HasClass((*cells)[start.pos], n.classes[0], 3)) continue;
          next.push_back({start.pos + 3, d.code});
          for (std::size_t i = 1; i < 3; ++i)
            if (!HasClass((*cells)[start.pos + i], n.classes[i], 3))
              AddScoredClass(context, page, n.classes[i], &(*cells)[start.pos + i]);
        }
    }
    if (field == "authority") continue;  // every level from the start
    if (next.empty() && std::string(level) == "province")
      for (const auto& [pos, code] : AnchoredProvinces(context, page, cells))
        next.push_back({pos, code});
    starts.insert(starts.end(), next.begin(), next.end());
  }
  for (const Start& start : starts)
    if (start.code.size() == 6) AddTownshipCandidates(context, page, start.pos, start.code, cells);
  // Division names hold no digits: numbers are looked for after the
  // longest run of them the cells may hold.
  if (field == "address") {
    std::size_t from = 0;
    for (const Start& start : starts) from = std::max(from, start.pos);
    SplitNumbersBeforeUnits(context, grey, cells, from);
    AddUnitCandidates(context, page, cells, from);
  }
  static const std::vector<std::string> kAuthorityTerms = {"公安局", "分局", "派出所"};
  AddTermCandidates(context, page, field == "address" ? AddressTerms() : kAuthorityTerms, cells);
}

FieldProfile ProfileOf(const std::string& field) {
  FieldProfile p;
  if (field == "number") {
    p.shape = CellShape::kNarrow;
    p.classes = Classes::Numbers();
    p.expectedCells = 18;
  } else if (field == "birth" || field == "validity") {
    // Digits mostly, cut as digits; all classes searched, so that the
    // printed 年 月 日 (in a grey image) and the validity's 长期 read as what
    // they are.
    p.shape = CellShape::kNarrow;
    p.classes = Classes::All();
  } else if (field == "address" || field == "authority") {
    p.shape = CellShape::kMixed;
    p.classes = Classes::All();
  } else if (field == "name") {
    p.classes = Classes::Chinese();
  }
  return p;
}

namespace {

// Address print under this height in photograph pixels is read from several
// samplings.
constexpr double kSmallPrint = 14.0;

// The poor cells of a line of small print read again: in their boxes moved
// by a pixel each way, and on the line with its ink a pixel thinner (a 2 by
// 2 maximum of the grey), which parts strokes the photograph's blur ran
// together. The thinner ink differs most from the cell's own reading, so it
// counts twice. False when no cell was in doubt.
template <typename ScoreOn>
bool LookAgainAtPoorCells(const cv::Mat& grey, const cv::Rect& line, const CellScorer& score,
                          const ScoreOn& scoreOn, std::vector<Cell>* cells) {
  if (std::none_of(cells->begin(), cells->end(), NeedsMoreLooks)) return false;
  const cv::Rect around = cv::Rect(line.x - 8, line.y - 8, line.width + 16, line.height + 16) &
                          cv::Rect(0, 0, grey.cols, grey.rows);
  cv::Mat thinner;
  cv::dilate(grey(around), thinner, cv::Mat::ones(2, 2, CV_8U));
  PageRows thinnerRows(thinner.data, thinner.cols, thinner.rows,
                       static_cast<std::ptrdiff_t>(thinner.step));
  const PageView thinnerPage = thinnerRows.view();
  std::vector<Look> looks;
  for (int d : {-1, 1})
    looks.push_back({[&, d](const CharBox& b, Cell* c) {
                       return score({b.left + d, b.top, b.right + d, b.bottom}, c);
                     },
                     1});
  for (int d : {-1, 1})
    looks.push_back({[&, d](const CharBox& b, Cell* c) {
                       return score({b.left, b.top + d, b.right, b.bottom + d}, c);
                     },
                     1});
  looks.push_back({[&](const CharBox& b, Cell* c) {
                     const CharBox in{b.left - around.x, b.top - around.y, b.right - around.x,
                                      b.bottom - around.y};
                     if (!scoreOn(thinnerPage, in, c)) return false;
                     c->box = b;
                     return true;
                   },
                   2});
  for (Cell& c : *cells)
    if (NeedsMoreLooks(c)) LookAgain(looks, &c);
  return true;
}

}  // namespace

std::vector<Cell> ReadCells(RecognitionContext& context, const cv::Mat& grey, const cv::Rect& line,
                            const std::string& field, double photoScale, std::vector<Cell>* plain) {
  const FieldProfile profile = ProfileOf(field);
  const LineInk ink = FindLineInk(grey(line), line.x, line.y, profile.shape, field == "validity");
  PageRows rows(grey.data, grey.cols, grey.rows, static_cast<std::ptrdiff_t>(grey.step));
  const PageView page = rows.view();
  const Lexicon& lexicon = Lexicon::Get();
  auto recognise = [&](const CharBox& box, Classes classes, Cell* cell) {
    return RecogniseInto(context, page, box, classes, cell);
  };
  const auto scoreOn = [&](const PageView& on, const CharBox& box, Cell* cell) {
    if (!RecogniseInto(context, on, box, profile.classes, cell)) return false;
    // Narrow cells searched over all classes: the digits on their own as well,
    // so that the ten candidates always hold the best digits.
    if (profile.classes.first < Classes::Numbers().first &&
        profile.classes.last >= Classes::Numbers().first && ink.height > 0 &&
        (box.right - box.left) < 0.75 * ink.height) {
      Cell digits;
      if (RecogniseInto(context, on, box, Classes::Numbers(), &digits))
        MergeCandidates(cell, digits);
    }
    return true;
  };
  const CellScorer score = [&](const CharBox& box, Cell* cell) { return scoreOn(page, box, cell); };
  std::vector<Cell> cells = SegmentLine(ink, profile.shape, score, profile.expectedCells);
  // Print a few pixels high in the photograph: a poor cell's reading hangs
  // on where the samples happened to fall, so an address's poor cells are
  // read from several.
  if (plain != nullptr) plain->clear();
  if (field == "address" && ink.height > 0 && ink.height * photoScale < kSmallPrint) {
    std::vector<Cell> first = cells;
    if (LookAgainAtPoorCells(grey, line, score, scoreOn, &cells) && plain != nullptr)
      *plain = std::move(first);
  }
  // Sex and ethnic group are a choice among a few strings: every character
  // those strings could have at a cell's place gets its own distance there
  // (a one-class search), so the choice never falls back on guesses.
  if (field == "sex" || field == "ethnic") {
    std::vector<std::string> options = {"男", "女"};
    if (field == "ethnic") options = lexicon.EthnicNames();
    auto add = [&](std::size_t i, const std::string& want) {
      const std::int32_t cls = lexicon.ClassOf(want);
      bool present = cls < 0;
      for (const Candidate& c : cells[i].candidates) present = present || c.classIndex == cls;
      if (present) return;
      Cell one;
      if (recognise(cells[i].box, {cls, cls}, &one))
        cells[i].candidates.push_back(one.candidates.front());
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
      for (const std::string& option : options) {
        const std::vector<std::string> chars = SplitUtf8(option);
        if (field == "sex") {
          add(i, chars.front());
        } else if (chars.size() == cells.size()) {
          add(i, chars[i]);
        } else if (chars.size() < cells.size() && cells.size() <= 3) {
          // A cell more than the name has characters (the label's last
          // character, a speck): its characters wherever they may stand.
          for (std::size_t j = 0; j < chars.size(); ++j)
            if (i >= j && i - j + chars.size() <= cells.size()) add(i, chars[j]);
        }
      }
    }
  }
  // A name starts with a family name: its cell searched over those classes.
  if (field == "name" && !cells.empty()) {
    Cell surnames;
    if (recognise(cells[0].box, Classes::Surnames(), &surnames))
      MergeCandidates(&cells[0], surnames);
  }
  return cells;
}

}  // namespace read
}  // namespace idchar
