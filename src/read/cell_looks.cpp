/*
 * Averages several readings of one character cell into a single candidate list, then settles for a
 * whole field whether the averaged or the first readings serve it better. LookAgain collects the
 * readings through the caller's scorers and passes them to CombineLooks, which ranks classes by
 * mean distance. DecodeWithLooks compares decoded results by DivisionLength. LookAgain does not
 * test for doubt itself; NeedsMoreLooks is there for that.
 */
#include "cell_looks.h"

#include <algorithm>

#include "lexicon.h"
#include "line_reader.h"

namespace idchar {
namespace read {
namespace {

// Small print's best distances are poor even where the character is right,
// so only a close second says the reading is in doubt.
constexpr float kCloseGap = 20.0f;
// What a class beyond a look's ten scores there at least.
constexpr float kMissingMargin = 20.0f;

}  // namespace

bool NeedsMoreLooks(const Cell& cell) {
  if (cell.candidates.empty()) return false;
  // A lone candidate has no rival and so no doubt. Distances 50 and 65 ask for another look, 50
  // and 70 do not.
  return cell.candidates.size() > 1 &&
         cell.candidates[1].distance - cell.candidates[0].distance < kCloseGap;
}

Cell CombineLooks(const std::vector<Cell>& looks) {
  Cell out;
  if (looks.empty()) return out;
  out.box = looks.front().box;
  std::vector<const Cell*> used;
  for (const Cell& look : looks)
    if (!look.candidates.empty()) used.push_back(&look);
  if (used.empty()) return out;
  std::vector<Candidate> all;
  for (const Cell* look : used)
    for (const Candidate& c : look->candidates)
      if (std::none_of(all.begin(), all.end(),
                       [&](const Candidate& k) { return k.classIndex == c.classIndex; }))
        all.push_back(c);
  for (Candidate& c : all) {
    double sum = 0.0;
    for (const Cell* look : used) {
      auto it = std::find_if(look->candidates.begin(), look->candidates.end(),
                             [&](const Candidate& k) { return k.classIndex == c.classIndex; });
      // A class at 30 in one look and absent from another whose last distance is 90 averages (30 +
      // 110) / 2 = 70.
      sum += it != look->candidates.end() ? it->distance
                                          : look->candidates.back().distance + kMissingMargin;
    }
    c.distance = static_cast<float>(sum / static_cast<double>(used.size()));
    c.reportedDistance = static_cast<std::int32_t>(c.distance);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  if (all.size() > static_cast<std::size_t>(kReportedCandidates))
    all.resize(static_cast<std::size_t>(kReportedCandidates));
  out.candidates = std::move(all);
  return out;
}

void LookAgain(const std::vector<Look>& looks, Cell* cell) {
  std::vector<Cell> read = {*cell};
  for (const Look& look : looks) {
    Cell again;
    if (!look.read(cell->box, &again)) continue;
    // Weight works by repetition: 3 pushes two copies here and the moved original below.
    for (int k = 1; k < look.weight; ++k) read.push_back(again);
    read.push_back(std::move(again));
  }
  if (read.size() < 2) return;
  Cell combined = CombineLooks(read);
  // CombineLooks leaves confidence at 0, so the first reading's value is carried over.
  combined.confidence = cell->confidence;
  *cell = std::move(combined);
}

std::size_t DivisionLength(const FieldValue& value) {
  std::size_t n = 0;
  const auto divisions = value.checks.find("divisions");
  // Fields without division checks count 0, which makes DecodeWithLooks keep the combined reading.
  if (divisions == value.checks.end()) return 0;
  for (const auto& name : divisions->items())
    if (name.value().is_string()) n += SplitUtf8(name.value().get<std::string>()).size();
  return n;
}

FieldValue DecodeWithLooks(RecognitionContext& context, const cv::Mat& grey,
                           const std::string& field, const std::vector<Cell>& plain,
                           std::vector<Cell> looked) {
  // Takes the cells by value, so added division candidates never reach `plain` or `looked`.
  const auto decode = [&](std::vector<Cell> cells) {
    AddDivisionCandidates(context, grey, field, &cells);
    return DecodeField(field, cells);
  };
  if (plain.empty() || plain.size() != looked.size()) return decode(std::move(looked));
  FieldValue combined = decode(looked);
  FieldValue first = decode(plain);
  const std::size_t names = std::min(DivisionLength(first), plain.size());
  if (names <= DivisionLength(combined)) return combined;
  // If plain covers 9 characters and looked 3, cells 0 to 8 come from plain.
  std::copy(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(names), looked.begin());
  FieldValue mixed = decode(std::move(looked));
  // The mixture can still match shorter names; the plain decoding then stands whole.
  return DivisionLength(mixed) >= names ? mixed : first;
}

}  // namespace read
}  // namespace idchar
