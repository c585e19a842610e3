#include "line_reader.h"

#include <algorithm>

#include "lexicon.h"

namespace idchar {
namespace read {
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

// A county's townships after its name: the county is read, so few names
// are possible and each may miss two of its characters (at least one other
// than the first, telling, one is read, and never more than half).
void AddTownshipCandidates(RecognitionContext& context, const PageView& page, std::size_t pos,
                           const std::string& county, std::vector<Cell>* cells) {
  const Lexicon& lexicon = Lexicon::Get();
  for (const std::string& name : lexicon.TownshipsOf(county)) {
    std::vector<std::int32_t> classes;
    for (const std::string& c : SplitUtf8(name)) classes.push_back(lexicon.ClassOf(c));
    if (classes.size() < 2 || pos + classes.size() > cells->size()) continue;
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < classes.size(); ++i)
      if (!HasClass((*cells)[pos + i], classes[i], 3)) missing.push_back(i);
    const std::size_t allowed = classes.size() >= 3 ? 2 : 1;
    if (missing.empty() || missing.size() > allowed || 2 * missing.size() > classes.size() ||
        missing.front() == 0)
      continue;
    for (std::size_t at : missing) AddScoredClass(context, page, classes[at], &(*cells)[pos + at]);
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
    }
    if (field == "authority") continue;  // every level from the start
    starts.insert(starts.end(), next.begin(), next.end());
  }
  for (const Start& start : starts)
    if (start.code.size() == 6) AddTownshipCandidates(context, page, start.pos, start.code, cells);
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

std::vector<Cell> ReadCells(RecognitionContext& context, const cv::Mat& grey, const cv::Rect& line,
                            const std::string& field) {
  const FieldProfile profile = ProfileOf(field);
  const LineInk ink = FindLineInk(grey(line), line.x, line.y, profile.shape, field == "validity");
  PageRows rows(grey.data, grey.cols, grey.rows, static_cast<std::ptrdiff_t>(grey.step));
  const PageView page = rows.view();
  const Lexicon& lexicon = Lexicon::Get();
  auto recognise = [&](const CharBox& box, Classes classes, Cell* cell) {
    const Recognition r = context.Recognise(page, box, classes);
    cell->candidates.clear();
    if (!r.recognised()) return false;
    for (std::int32_t k = 0; k < r.count; ++k) {
      const RankedCandidate& c = r.candidates[static_cast<std::size_t>(k)];
      Candidate out;
      out.classIndex = c.classIndex;
      out.text = lexicon.CharOfCode(c.code);
      out.distance = c.distance;
      out.reportedDistance = c.reportedDistance;
      cell->candidates.push_back(out);
    }
    return !cell->candidates.empty();
  };
  const CellScorer score = [&](const CharBox& box, Cell* cell) {
    if (!recognise(box, profile.classes, cell)) return false;
    // Narrow cells searched over all classes: the digits on their own as well,
    // so that the ten candidates always hold the best digits.
    if (profile.classes.first < Classes::Numbers().first &&
        profile.classes.last >= Classes::Numbers().first && ink.height > 0 &&
        (box.right - box.left) < 0.75 * ink.height) {
      Cell digits;
      if (recognise(box, Classes::Numbers(), &digits)) MergeCandidates(cell, digits);
    }
    return true;
  };
  std::vector<Cell> cells = SegmentLine(ink, profile.shape, score, profile.expectedCells);
  // Sex and ethnic group are a choice among a few strings: every character
  // those strings could have at a cell's place gets its own distance there
  // (a one-class search), so the choice never falls back on guesses.
  if (field == "sex" || field == "ethnic") {
    std::vector<std::string> options = {"男", "女"};
    if (field == "ethnic") options = lexicon.EthnicNames();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      for (const std::string& option : options) {
        const std::vector<std::string> chars = SplitUtf8(option);
        if (chars.size() != cells.size() && field == "ethnic") continue;
        const std::string& want = chars[std::min(i, chars.size() - 1)];
        const std::int32_t cls = lexicon.ClassOf(want);
        bool present = cls < 0;
        for (const Candidate& c : cells[i].candidates) present = present || c.classIndex == cls;
        if (present) continue;
        Cell one;
        if (recognise(cells[i].box, {cls, cls}, &one))
          cells[i].candidates.push_back(one.candidates.front());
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
