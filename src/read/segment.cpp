#include "segment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <opencv2/imgproc.hpp>

#include "binarise.h"

namespace idchar {
namespace read {
namespace {

struct Component {
  cv::Rect rect;
  std::int32_t area = 0;
  std::int32_t label = 0;
};

// Widest span of a cell and the run width from which a run is cut again,
// as fractions of the character height.
double MaxCellWidth(CellShape shape) { return shape == CellShape::kNarrow ? 1.15 : 1.4; }
// Mixed text cuts runs as narrow as two touching digits.
double CutRunsWiderThan(CellShape shape) {
  return shape == CellShape::kNarrow ? 0.8 : shape == CellShape::kMixed ? 1.0 : 1.2;
}

// Cost of a cell's shape, in the units of the engine's distance: Chinese
// cells narrower than a character (a piece of 川 or 明) and digit cells
// wider than a digit (two digits taken as one) cost more. What the cell
// reads as decides which rule applies.
double ShapeCost(double widthRatio, bool digitBest) {
  if (digitBest) {
    const double over = std::max(0.0, widthRatio - 0.75);
    return 400.0 * over;
  }
  const double under = std::max(0.0, 0.62 - widthRatio);
  return 600.0 * under;
}

// Spans that cost this much per cell keep the dynamic programme from
// preferring many small cells to fewer whole ones. A digit in mixed text
// earns a little instead: two digits must not merge into one wide Chinese
// cell (12 read as 惶), while pieces of a Chinese character (川) read as
// digits still cost more than the whole character.
constexpr double kCellCost = 40.0;
constexpr double kMixedDigitCost = -80.0;
// A 1 earns less: the strokes of 川 read as three of them.
constexpr double kMixedOneCost = -40.0;
constexpr double kSkipCost = 250.0;
constexpr double kWholeAtomSkipCost = 200.0;
constexpr std::size_t kSkipped = static_cast<std::size_t>(-1);
// A distance past which a Chinese cell's box is worth trying a little
// narrower.
constexpr double kPoorlyPlaced = 150.0;
double CellCost(CellShape shape, const Candidate& top, bool digitBest) {
  // Only a digit the engine places well earns: not a fragment that reads as
  // one at a poor distance.
  if (shape == CellShape::kSquare || !digitBest || top.distance >= 250.0) return kCellCost;
  return top.text == "1" ? kMixedOneCost : kMixedDigitCost;
}

// An address numbers its units: 12组 5号 3栋 170室. Two narrow digits
// before one of them can score together as one Chinese character (11 as 口,
// 10 as 托); there the span is cut back into its atoms when each reads as a
// good digit and, with the digits the place expects, they cost less.
constexpr double kUnitDigitCost = -60.0;
// How well each digit must be placed for the split: in small blurred print
// a good digit scores 220 or so (20 before 号 merged as 加).
constexpr double kUnitDigitPlaced = 230.0;
// A unit of an address number among the cell's first candidates (组 often
// reads as 纪).
bool IsUnitCell(const Cell& c) {
  for (std::size_t k = 0; k < std::min<std::size_t>(3, c.candidates.size()); ++k)
    for (const char* u : {"组", "号", "栋", "室", "单", "楼", "层", "幢", "弄", "巷"})
      if (c.candidates[k].text == u) return true;
  return false;
}

template <typename CellOf>
void SplitDigitsBeforeUnits(std::vector<std::pair<std::size_t, std::size_t>>* spans,
                            const std::vector<std::pair<int, int>>& atoms, double h,
                            CellOf& cellOf) {
  // A unit among the next cell's first candidates (组 often reads as 纪).
  auto IsUnit = [](const Cell& c) {
    for (std::size_t k = 0; k < std::min<std::size_t>(3, c.candidates.size()); ++k)
      for (const char* u : {"组", "号", "栋", "室"})
        if (c.candidates[k].text == u) return true;
    return false;
  };
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t t = 0; t < spans->size(); ++t) {
    const auto span = (*spans)[t];
    Cell merged, next;
    bool split = false;
    if (span.second > span.first && t + 1 < spans->size() &&
        cellOf(span.first, span.second, &merged) &&
        cellOf((*spans)[t + 1].first, (*spans)[t + 1].second, &next) &&
        merged.candidates.front().classIndex < Classes::Numbers().first && !IsUnit(merged) &&
        (IsUnit(next) || next.candidates.front().classIndex >= Classes::Numbers().first)) {
      const double width = atoms[span.second].second - atoms[span.first].first;
      const double mergedCost =
          merged.candidates.front().distance + ShapeCost(width / h, false) + kCellCost;
      double splitCost = 0.0;
      split = true;
      for (std::size_t k = span.first; k <= span.second && split; ++k) {
        Cell one;
        const Candidate* digit = nullptr;
        if (cellOf(k, k, &one))
          for (const Candidate& c : one.candidates)
            if (c.classIndex >= Classes::Numbers().first) {
              digit = &c;
              break;
            }
        if (digit == nullptr || digit->distance >= kUnitDigitPlaced) {
          split = false;
          break;
        }
        const double w = atoms[k].second - atoms[k].first;
        splitCost += digit->distance + ShapeCost(w / h, true) +
                     CellCost(CellShape::kMixed, *digit, true) + kUnitDigitCost;
      }
      split = split && splitCost < mergedCost;
    }
    if (split) {
      for (std::size_t k = span.first; k <= span.second; ++k) out.emplace_back(k, k);
    } else {
      out.push_back(span);
    }
  }
  *spans = std::move(out);
}

// What earns digits their bonus in mixed text is where an address puts
// numbers: before a unit or another digit. A run of digit cells followed by
// some other Chinese character (四711省, 甫711大街) is most often the
// strokes of one split character (川 儿 八); there the run is scored again
// as one cell, with digits at the plain cell cost. Only before a word the
// engine places well, and by a character it places fairly well: in small
// print a unit misread (栋 as 练) must not turn its digits (15) into a guess
// (巧).
constexpr double kWordWellPlaced = 150.0;
constexpr double kMergedPlaced = 200.0;
template <typename CellOf, typename Cost>
void MergeDigitRunsBeforeWords(std::vector<std::pair<std::size_t, std::size_t>>* spans,
                               const std::vector<std::pair<int, int>>& atoms, double maxWidth,
                               CellOf& cellOf, Cost& plainCost) {
  auto IsDigit = [](const Cell& c) {
    return !c.candidates.empty() && c.candidates.front().classIndex >= Classes::Numbers().first;
  };
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t t = 0; t < spans->size();) {
    Cell cell;
    if (!cellOf((*spans)[t].first, (*spans)[t].second, &cell) || !IsDigit(cell)) {
      out.push_back((*spans)[t++]);
      continue;
    }
    std::size_t end = t;
    double split = 0.0;
    for (; end < spans->size(); ++end) {
      Cell c;
      if (!cellOf((*spans)[end].first, (*spans)[end].second, &c) || !IsDigit(c)) break;
      split += plainCost((*spans)[end].first, (*spans)[end].second);
    }
    // Only a run inside the line, with a word after it: at the line's end
    // the number may go on in the next line.
    bool merge = false;
    const std::size_t first = (*spans)[t].first;
    const std::size_t last = (*spans)[end - 1].second;
    Cell next, merged;
    if (end - t >= 2 && end < spans->size() &&
        cellOf((*spans)[end].first, (*spans)[end].second, &next) && !IsUnitCell(next) &&
        next.candidates.front().distance < kWordWellPlaced &&
        atoms[last].second - atoms[first].first <= maxWidth && cellOf(first, last, &merged) &&
        !IsDigit(merged) && merged.candidates.front().distance < kMergedPlaced)
      merge = plainCost(first, last) < split;
    if (merge) {
      out.emplace_back(first, last);
    } else {
      out.insert(out.end(), spans->begin() + static_cast<std::ptrdiff_t>(t),
                 spans->begin() + static_cast<std::ptrdiff_t>(end));
    }
    t = end;
  }
  *spans = std::move(out);
}

}  // namespace

LineInk FindLineInk(const cv::Mat& grey, std::int32_t originX, std::int32_t originY,
                    CellShape shape, bool punctuation) {
  LineInk ink;
  ink.originX = originX;
  ink.originY = originY;
  cv::Mat mask = InkMask(grey, grey.rows);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  std::vector<Component> comps;
  for (int i = 1; i < n; ++i) {
    Component c;
    c.rect = cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                      stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    c.area = stats.at<int>(i, cv::CC_STAT_AREA);
    c.label = i;
    comps.push_back(c);
  }
  // Character height: the tallest stack of components that look like print
  // (not long thin ground lines, not sparse scribbles). A stack is a part
  // with the parts just above and below it that share its columns, so that
  // characters built of stacked parts (号 三 昌) count whole.
  auto printLike = [](const Component& c) {
    const double fill = static_cast<double>(c.area) / (c.rect.width * c.rect.height);
    return c.area >= 8 && c.rect.height >= 3 && fill >= 0.08 && c.rect.width <= 6 * c.rect.height;
  };
  std::int32_t height = 0;
  for (const Component& c : comps) {
    if (!printLike(c)) continue;
    int top = c.rect.y, bottom = c.rect.y + c.rect.height;
    for (const Component& o : comps) {
      if (&o == &c || !printLike(o)) continue;
      const int overlap =
          std::min(c.rect.x + c.rect.width, o.rect.x + o.rect.width) - std::max(c.rect.x, o.rect.x);
      if (overlap * 2 < std::min(c.rect.width, o.rect.width)) continue;
      const int gap = std::max(o.rect.y - bottom, top - (o.rect.y + o.rect.height));
      if (gap > 0.25 * c.rect.height) continue;
      top = std::min(top, o.rect.y);
      bottom = std::max(bottom, o.rect.y + o.rect.height);
    }
    height = std::max(height, std::min(bottom - top, grey.rows));
  }
  if (height == 0) {
    ink.mask = cv::Mat::zeros(grey.size(), CV_8U);
    return ink;
  }
  // The line's band: around the area-weighted centre of the tall parts.
  double sumY = 0, sumW = 0;
  for (const Component& c : comps) {
    if (c.rect.height * 2 < height) continue;
    sumY += c.area * (c.rect.y + c.rect.height / 2.0);
    sumW += c.area;
  }
  const double centre = sumY / sumW;
  const double bandLow = centre - 0.62 * height;
  const double bandHigh = centre + 0.62 * height;

  std::vector<const Component*> kept, outside;
  for (const Component& c : comps) {
    // Ground lines and rules: long, thin and flat.
    if (c.rect.height < 0.2 * height && c.rect.width > 1.5 * height) continue;
    const double cy = c.rect.y + c.rect.height / 2.0;
    (cy < bandLow || cy > bandHigh ? outside : kept).push_back(&c);
  }
  // The tall parts are often the lower parts of characters (口 of 高, 田 of
  // 雷), which pulls the band down: a flat top part (the 亠 of 高) outside
  // it still belongs to the line where it touches, or nearly, a part in the
  // band over its columns, and with the band's parts over those columns
  // spans no more than one character's height.
  const std::size_t inBand = kept.size();
  for (const Component* c : outside) {
    bool touches = false;
    int top = c->rect.y, bottom = c->rect.y + c->rect.height;
    for (std::size_t i = 0; i < inBand; ++i) {
      const cv::Rect& o = kept[i]->rect;
      const int overlap =
          std::min(c->rect.x + c->rect.width, o.x + o.width) - std::max(c->rect.x, o.x);
      if (overlap * 2 < std::min(c->rect.width, o.width)) continue;
      const int gap = std::max(o.y - (c->rect.y + c->rect.height), c->rect.y - (o.y + o.height));
      touches = touches || gap <= 0.25 * height;
      top = std::min(top, o.y);
      bottom = std::max(bottom, o.y + o.height);
    }
    if (touches && bottom - top <= 1.1 * height) kept.push_back(c);
  }
  // Specks: small and with no large part of a character close by (the dot
  // of a Chinese character lies over or beside its other strokes). Digits
  // have no detached dots at all.
  const double speck = (shape == CellShape::kNarrow ? 0.25 : 0.12) * height;
  const double reach = 0.2 * height;
  std::vector<bool> drop(kept.size(), false);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const cv::Rect& r = kept[i]->rect;
    if (punctuation && (std::max(r.width, r.height) < 0.25 * height ||
                        (r.height < 0.2 * height && r.width < 0.7 * height))) {
      drop[i] = true;
      continue;
    }
    if (shape == CellShape::kNarrow && r.height < 0.5 * height) {
      // Digits stand the line's full height; a short part is one only
      // beside a tall part over about the same columns (the bar of a
      // broken 7). Alone it is what stays of a blue label (年 月 日) or
      // noise. Close to a tall part it stays, whatever it is, so that a
      // label's remains are not halved into a lone upright stroke (a 1);
      // not where dots and dashes stand close to the digits (validity).
      const double close = punctuation ? 1.0 : 0.15 * height;
      bool beside = false;
      for (const Component* o : kept)
        if (o->rect.height >= 0.5 * height && r.x < o->rect.x + o->rect.width + close &&
            o->rect.x < r.x + r.width + close)
          beside = true;
      if (!beside) {
        drop[i] = true;
        continue;
      }
    }
    if (std::max(r.width, r.height) >= speck) continue;
    bool near = false;
    if (shape != CellShape::kNarrow) {
      for (const Component* o : kept) {
        if (o->rect.height < 0.3 * height) continue;
        if (r.x < o->rect.x + o->rect.width + reach && o->rect.x < r.x + r.width + reach)
          near = true;
      }
    }
    drop[i] = !near;
  }
  ink.mask = cv::Mat::zeros(grey.size(), CV_8U);
  std::vector<std::uint8_t> keepLabel(static_cast<std::size_t>(n), 0);
  ink.bandTop = grey.rows;
  ink.bandBottom = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (drop[i]) continue;
    keepLabel[static_cast<std::size_t>(kept[i]->label)] = 1;
    ink.bandTop = std::min(ink.bandTop, kept[i]->rect.y);
    ink.bandBottom = std::max(ink.bandBottom, kept[i]->rect.y + kept[i]->rect.height);
  }
  for (int y = 0; y < labels.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    std::uint8_t* m = ink.mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < labels.cols; ++x)
      m[x] = keepLabel[static_cast<std::size_t>(l[x])] ? 255 : 0;
  }
  if (ink.bandBottom <= ink.bandTop) ink.bandTop = ink.bandBottom = 0;
  ink.height = height;
  return ink;
}

std::vector<Cell> SegmentLine(const LineInk& ink, CellShape shape, const CellScorer& score,
                              std::int32_t expectedCells) {
  std::vector<Cell> cells;
  if (ink.height == 0 || ink.mask.empty()) return cells;
  const double h = ink.height;
  const int width = ink.mask.cols;
  std::vector<int> projection(static_cast<std::size_t>(width), 0);
  for (int y = 0; y < ink.mask.rows; ++y) {
    const std::uint8_t* m = ink.mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < width; ++x) projection[static_cast<std::size_t>(x)] += m[x] != 0;
  }
  // Atoms: runs of ink columns, the wide ones cut at projection minima
  // (touching characters), each minimum a candidate the programme may use.
  std::vector<std::pair<int, int>> atoms;
  for (int x = 0; x < width;) {
    if (projection[static_cast<std::size_t>(x)] == 0) {
      ++x;
      continue;
    }
    int end = x;
    while (end < width && projection[static_cast<std::size_t>(end)] > 0) ++end;
    std::vector<int> cuts;
    if (end - x > CutRunsWiderThan(shape) * h) {
      const bool fine = shape != CellShape::kSquare;
      const int radius = std::max(1, static_cast<int>(std::lround((fine ? 0.12 : 0.2) * h)));
      const int margin = std::max(1, static_cast<int>(std::lround((fine ? 0.25 : 0.3) * h)));
      for (int c = x + margin; c <= end - margin; ++c) {
        const int v = projection[static_cast<std::size_t>(c)];
        bool minimum = true;
        for (int k = std::max(x, c - radius); k <= std::min(end - 1, c + radius) && minimum; ++k)
          if (projection[static_cast<std::size_t>(k)] < v) minimum = false;
        if (minimum && (cuts.empty() || c - cuts.back() > radius)) cuts.push_back(c);
      }
    }
    int start = x;
    for (int c : cuts) {
      atoms.emplace_back(start, c);
      start = c;
    }
    atoms.emplace_back(start, end);
    x = end;
  }
  if (atoms.empty()) return cells;

  const std::size_t n = atoms.size();
  const double maxWidth = MaxCellWidth(shape) * h;
  std::map<std::pair<std::size_t, std::size_t>, Cell> scored;
  // Scores the cell over columns left..right-1, its box the rows with ink
  // there.
  auto scoreColumns = [&](int left, int right, Cell* c) {
    int top = ink.mask.rows, bottom = 0;
    for (int y = 0; y < ink.mask.rows; ++y) {
      const std::uint8_t* m = ink.mask.ptr<std::uint8_t>(y);
      for (int x = left; x < right; ++x) {
        if (m[x] != 0) {
          top = std::min(top, y);
          bottom = std::max(bottom, y + 1);
          break;
        }
      }
    }
    if (bottom <= top) return false;
    c->box = {ink.originX + left, ink.originY + top, ink.originX + right, ink.originY + bottom};
    return score(c->box, c) && !c->candidates.empty();
  };
  // Scores `box` grown by about 0.06 of the line's height on its free sides
  // (not where it was cut from a touching neighbour).
  const int step = std::max(1, static_cast<int>(std::lround(0.06 * h)));
  auto scoreGrown = [&](const CharBox& box, bool cutLeft, bool cutRight, Cell* grown) {
    grown->box = box;
    grown->box.top = std::max(ink.originY, box.top - step);
    grown->box.bottom = std::min(ink.originY + ink.mask.rows, box.bottom + step);
    if (!cutLeft) grown->box.left = std::max(ink.originX, box.left - step);
    if (!cutRight) grown->box.right = std::min(ink.originX + width, box.right + step);
    return score(grown->box, grown) && !grown->candidates.empty();
  };
  auto cutAt = [&](int left, int right) {
    return std::make_pair(left > 0 && projection[static_cast<std::size_t>(left - 1)] > 0,
                          right < width && projection[static_cast<std::size_t>(right)] > 0);
  };
  auto cellOf = [&](std::size_t i, std::size_t j, Cell* cell) -> bool {
    const auto key = std::make_pair(i, j);
    const auto found = scored.find(key);
    if (found != scored.end()) {
      *cell = found->second;
      return !cell->candidates.empty();
    }
    const int left = atoms[i].first;
    const int right = atoms[j].second;
    Cell c;
    if (!scoreColumns(left, right, &c)) c.candidates.clear();
    // A Chinese-sized cell the engine places poorly is scored again in
    // boxes a little different, the best kept. Where touching characters
    // were cut, the cut's columns hold ink of both, and a blurred stroke of
    // the neighbour inside the box can cost a well-cut character its place
    // (区 at 199 with two columns of 池, at 151 without): the cut sides are
    // drawn in, keeping the reading and bettering its score only, so that no
    // new character is made of a part. In blurred print the ink's halo lies
    // outside the mask's box, and the engine learnt boxes with a margin of a
    // pixel or two: the box is grown on its free sides, where a different
    // reading may win (布篮镇 read whole as 布德镇).
    const double w = right - left;
    if (shape != CellShape::kNarrow && !c.candidates.empty() &&
        c.candidates.front().distance > kPoorlyPlaced && w >= 0.6 * h && w <= 1.2 * h) {
      const auto [cutLeft, cutRight] = cutAt(left, right);
      const Cell asCut = c;
      for (int dl = 0; dl <= (cutLeft ? 2 : 0); ++dl) {
        for (int dr = 0; dr <= (cutRight ? 2 : 0); ++dr) {
          if (dl == 0 && dr == 0) continue;
          Cell v;
          if (scoreColumns(left + dl * step, right - dr * step, &v) &&
              v.candidates.front().classIndex == asCut.candidates.front().classIndex &&
              v.candidates.front().distance < c.candidates.front().distance)
            c = v;
        }
      }
      Cell grown;
      if (scoreGrown(asCut.box, cutLeft, cutRight, &grown) &&
          grown.candidates.front().distance < c.candidates.front().distance)
        c = grown;
    }
    scored[key] = c;
    *cell = c;
    return !c.candidates.empty();
  };

  // What the span of atoms i..j adds to a path; `costShape` kSquare scores
  // digits at the plain cell cost, without the mixed text's bonus.
  auto spanCost = [&](std::size_t i, std::size_t j, CellShape costShape) {
    Cell cell;
    if (!cellOf(i, j, &cell)) return 1e6;  // no usable cell here
    const int spanWidth = atoms[j].second - atoms[i].first;
    const Candidate& top = cell.candidates.front();
    const bool digit = top.classIndex >= Classes::Numbers().first;
    double cost = top.distance + ShapeCost(spanWidth / h, digit) + CellCost(costShape, top, digit);
    // A digit stands as tall as the line's digits: a short piece of a
    // Chinese character (the hook of 号) that reads as one is not.
    const double tall = (cell.box.bottom - cell.box.top) / h;
    if (digit && shape != CellShape::kNarrow && tall < 0.6)
      cost += 150.0 * (0.6 - tall) / 0.6 + 60.0;
    return cost;
  };

  // In mixed text a digit earns its bonus only where an address puts
  // numbers: before another digit, before a unit, or at the line's end (the
  // number may go on in the next line). Elsewhere a lone "digit" is most
  // often a piece of a Chinese character cut off its neighbour (the left
  // stroke of 区 joined to 池, the rest read as 8). The programme carries
  // what the last cell would earn and pays it out when the next cell shows
  // it was a number.
  const bool contextual = shape == CellShape::kMixed;
  auto earns = [&](std::size_t i, std::size_t j) -> double {
    Cell cell;
    if (!contextual || !cellOf(i, j, &cell)) return 0.0;
    const Candidate& top = cell.candidates.front();
    const bool digit = top.classIndex >= Classes::Numbers().first && top.text != "X";
    return CellCost(CellShape::kMixed, top, digit) - kCellCost;
  };
  auto numbersOn = [&](std::size_t i, std::size_t j) {
    Cell cell;
    return cellOf(i, j, &cell) &&
           (cell.candidates.front().classIndex >= Classes::Numbers().first || IsUnitCell(cell));
  };
  // best[k][j][e]: least cost of cutting atoms 0..j-1 into k cells, the last
  // cell's pending earning being kEarnings[e]. Counting cells lets the number
  // field ask for exactly its 18.
  const std::vector<double> kEarnings = {0.0, kMixedDigitCost - kCellCost,
                                         kMixedOneCost - kCellCost};
  const std::size_t states = contextual ? kEarnings.size() : 1;
  auto stateOf = [&](double earning) {
    for (std::size_t e = 1; e < states; ++e)
      if (earning == kEarnings[e]) return e;
    return std::size_t{0};
  };
  const std::size_t maxCells = n;
  const double inf = std::numeric_limits<double>::infinity();
  struct Step {
    std::size_t from = 0, state = 0;
  };
  std::vector<std::vector<std::vector<double>>> best(
      maxCells + 1, std::vector<std::vector<double>>(n + 1, std::vector<double>(states, inf)));
  std::vector<std::vector<std::vector<Step>>> from(
      maxCells + 1, std::vector<std::vector<Step>>(n + 1, std::vector<Step>(states)));
  best[0][0][0] = 0.0;
  const CellShape pathShape = contextual ? CellShape::kSquare : shape;
  for (std::size_t j = 1; j <= n; ++j) {
    // An atom may be left out as a fragment of noise (a speck touching the
    // line, a scratch), at a cost that grows with its width: worse than any
    // plausible character, better than a cell the engine cannot place.
    const double atomWidth = atoms[j - 1].second - atoms[j - 1].first;
    double skip = kSkipCost + 100.0 * atomWidth / h;
    // An atom of a Chinese character's size is a character, however badly
    // it reads (a faint 深 in small print): left out, it loses its place in
    // the line, where the division names could still read it.
    Cell atom;
    if (shape != CellShape::kNarrow && atomWidth >= 0.6 * h && cellOf(j - 1, j - 1, &atom) &&
        atom.box.bottom - atom.box.top >= 0.6 * h)
      skip += kWholeAtomSkipCost;
    for (std::size_t k = 0; k <= maxCells; ++k) {
      for (std::size_t e = 0; e < states; ++e) {
        if (best[k][j - 1][e] == inf) continue;
        if (best[k][j - 1][e] + skip < best[k][j][e]) {
          best[k][j][e] = best[k][j - 1][e] + skip;
          from[k][j][e] = {kSkipped, e};
        }
      }
    }
    for (std::size_t i = j; i-- > 0;) {
      const int spanWidth = atoms[j - 1].second - atoms[i].first;
      if (i + 1 < j && spanWidth > maxWidth) break;
      const double cost = spanCost(i, j - 1, pathShape);
      const std::size_t next = stateOf(earns(i, j - 1));
      const bool paysOut = contextual && numbersOn(i, j - 1);
      for (std::size_t k = 1; k <= maxCells; ++k) {
        for (std::size_t e = 0; e < states; ++e) {
          if (best[k - 1][i][e] == inf) continue;
          const double total = best[k - 1][i][e] + cost + (paysOut ? kEarnings[e] : 0.0);
          if (total < best[k][j][next]) {
            best[k][j][next] = total;
            from[k][j][next] = {i, e};
          }
        }
      }
    }
  }
  std::size_t count = 0, state = 0;
  double least = inf;
  for (std::size_t k = 0; k <= maxCells; ++k) {
    for (std::size_t e = 0; e < states; ++e) {
      if (best[k][n][e] == inf) continue;
      // The expected count wins over any other when reachable.
      const double value =
          best[k][n][e] + kEarnings[e] +
          (expectedCells > 0 && static_cast<std::int32_t>(k) != expectedCells ? 1e5 : 0.0);
      if (value < least) {
        least = value;
        count = k;
        state = e;
      }
    }
  }
  if (least == inf) return cells;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t k = count, j = n, e = state; j > 0;) {
    const Step step = from[k][j][e];
    e = step.state;
    if (step.from == kSkipped) {
      --j;
      continue;
    }
    spans.emplace_back(step.from, j - 1);
    j = step.from;
    --k;
  }
  std::reverse(spans.begin(), spans.end());
  if (shape == CellShape::kMixed) {
    SplitDigitsBeforeUnits(&spans, atoms, h, cellOf);
    auto plainCost = [&](std::size_t i, std::size_t j) {
      return spanCost(i, j, CellShape::kSquare);
    };
    MergeDigitRunsBeforeWords(&spans, atoms, maxWidth, cellOf, plainCost);
  }
  for (const auto& s : spans) {
    Cell cell;
    if (!cellOf(s.first, s.second, &cell)) continue;
    // A digit of an address placed poorly is read again in a grown box too,
    // once its place in the line is settled (in the programme, grown pieces
    // of characters would read as digits the better): a better digit wins.
    const Candidate& top = cell.candidates.front();
    const int left = atoms[s.first].first, right = atoms[s.second].second;
    Cell grown;
    if (shape == CellShape::kMixed && right - left < 0.6 * h && top.distance > kPoorlyPlaced &&
        top.classIndex >= Classes::Numbers().first &&
        scoreGrown(cell.box, cutAt(left, right).first, cutAt(left, right).second, &grown) &&
        grown.candidates.front().classIndex >= Classes::Numbers().first &&
        grown.candidates.front().distance < top.distance)
      cell = grown;
    cells.push_back(cell);
  }
  return cells;
}

}  // namespace read
}  // namespace idchar
