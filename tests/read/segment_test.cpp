// Cutting a line into cells: split characters merged, touching characters
// cut, specks dropped; first with a scorer that knows the right cells, then
// through the engine on rendered text.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "lexicon.h"
#include "read_fixture.h"
#include "reader.h"
#include "segment.h"

#if defined(IDCHAR_HAVE_CARDS)
#include "card_text.h"
#endif

namespace idchar {
namespace read {
namespace {

// A scorer that rates a cell well only where it matches one of the true
// cells' column ranges, as the engine does with a whole character.
CellScorer KnowingScorer(const std::vector<std::pair<int, int>>& truth,
                         std::vector<CharBox>* asked) {
  return [truth, asked](const CharBox& box, Cell* cell) {
    if (asked != nullptr) asked->push_back(box);
    Candidate c;
    c.text = "?";
    c.classIndex = 100;
    c.distance = 250.0f;
    for (const auto& t : truth)
      if (std::abs(box.left - t.first) <= 2 && std::abs(box.right - t.second) <= 2)
        c.distance = 30.0f;
    cell->candidates = {c};
    return true;
  };
}

// One candidate of the lexicon's class for `text`.
Candidate CandidateOf(const char* text, float distance) {
  Candidate k;
  k.text = text;
  k.classIndex = Lexicon::Get().ClassOf(text);
  k.distance = distance;
  return k;
}

LineInk InkOf(const cv::Mat& mask) {
  LineInk ink;
  ink.mask = mask;
  ink.height = 40;
  ink.bandTop = 0;
  ink.bandBottom = mask.rows;
  return ink;
}

TEST(SegmentLine, MergesSplitCharactersAndCutsTouchingOnes) {
  cv::Mat mask = cv::Mat::zeros(44, 240, CV_8U);
  // 川: three bars, each a separate run of columns.
  for (int x : {2, 16, 30}) cv::rectangle(mask, cv::Rect(x, 2, 6, 40), 255, cv::FILLED);
  // A plain square character.
  cv::rectangle(mask, cv::Rect(50, 2, 36, 40), 255, cv::FILLED);
  // Two characters joined by a thin bridge: one run 76 columns wide.
  cv::rectangle(mask, cv::Rect(100, 2, 36, 40), 255, cv::FILLED);
  cv::rectangle(mask, cv::Rect(140, 2, 36, 40), 255, cv::FILLED);
  cv::rectangle(mask, cv::Rect(136, 20, 4, 2), 255, cv::FILLED);
  const std::vector<std::pair<int, int>> truth = {{2, 36}, {50, 86}, {100, 138}, {138, 176}};
  std::vector<CharBox> asked;
  const std::vector<Cell> cells =
      SegmentLine(InkOf(mask), CellShape::kSquare, KnowingScorer(truth, &asked));
  ASSERT_EQ(cells.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) {
    EXPECT_NEAR(cells[i].box.left, truth[i].first, 2) << i;
    EXPECT_NEAR(cells[i].box.right, truth[i].second, 2) << i;
    EXPECT_EQ(cells[i].box.top, 2) << i;
    EXPECT_EQ(cells[i].box.bottom, 42) << i;
  }
  // Each box is scored once, however many paths use its span.
  std::sort(asked.begin(), asked.end(), [](const CharBox& a, const CharBox& b) {
    return std::tie(a.left, a.right, a.top, a.bottom) < std::tie(b.left, b.right, b.top, b.bottom);
  });
  EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end(),
                               [](const CharBox& a, const CharBox& b) {
                                 return a.left == b.left && a.right == b.right && a.top == b.top &&
                                        a.bottom == b.bottom;
                               }),
            asked.end());
}

TEST(SegmentLine, ExpectedCountWinsForTheNumber) {
  // Eighteen narrow digits, two pairs touching: exactly 18 cells.
  cv::Mat mask = cv::Mat::zeros(44, 18 * 24 + 4, CV_8U);
  std::vector<std::pair<int, int>> truth;
  for (int i = 0; i < 18; ++i) {
    const int x = 2 + i * 24 - (i == 5 || i == 11 ? 4 : 0);
    cv::rectangle(mask, cv::Rect(x, 6, 20, 34), 255, cv::FILLED);
    truth.emplace_back(x, x + 20);
  }
  const std::vector<Cell> cells =
      SegmentLine(InkOf(mask), CellShape::kNarrow, KnowingScorer(truth, nullptr), 18);
  EXPECT_EQ(cells.size(), 18u);
}

// In an address two narrow 1s before a unit (组 号 栋 室) scored together
// as 口 better than apart; before any other character they may stay one.
TEST(SegmentLine, DigitsBeforeAnAddressUnitAreNotMerged) {
  cv::Mat mask = cv::Mat::zeros(44, 120, CV_8U);
  cv::rectangle(mask, cv::Rect(10, 4, 8, 36), 255, cv::FILLED);   // 1
  cv::rectangle(mask, cv::Rect(30, 4, 8, 36), 255, cv::FILLED);   // 1
  cv::rectangle(mask, cv::Rect(50, 2, 36, 40), 255, cv::FILLED);  // the unit
  struct Case {
    const char* next;
    float digit;   // each 1 alone
    float merged;  // both bars as one Chinese character
    std::size_t cells;
  };
  // Blurred small print places even good digits at 215 or so; digits worse
  // than that stay merged.
  const Case cases[] = {
      {"组", 156.0f, 140.0f, 3},
      {"号", 156.0f, 140.0f, 3},
      {"街", 156.0f, 140.0f, 2},
      {"号", 215.0f, 260.0f, 3},
      {"号", 240.0f, 300.0f, 2},
      // Before another digit (205号 read as 四5号) the number goes on.
      {"5", 156.0f, 140.0f, 3},
  };
  for (const Case& c : cases) {
    const CellScorer score = [&](const CharBox& box, Cell* cell) {
      auto add = [&](const char* text, float distance) {
        cell->candidates.push_back(CandidateOf(text, distance));
      };
      cell->candidates.clear();
      if (box.left >= 48) {
        add(c.next, box.right - box.left > 30 ? 50.0f : 260.0f);
      } else if (box.right - box.left > 20) {
        add("口", c.merged);  // both bars: the engine's best is a Chinese character
        add("皿", c.merged + 7.0f);
      } else {
        add("1", c.digit);  // a blurred 1, placed only fairly well
        add("工", c.digit + 63.0f);
      }
      return true;
    };
    const std::vector<Cell> cells = SegmentLine(InkOf(mask), CellShape::kMixed, score);
    ASSERT_EQ(cells.size(), c.cells) << c.next;
    if (c.cells == 3) {
      EXPECT_EQ(cells[0].box.right, 18) << c.next;
      EXPECT_EQ(cells[1].box.left, 30) << c.next;
    }
  }
}

// The strokes of 川 read as good 1s each; the mixed text's digit bonus makes
// three of them cheaper than the whole character. Before a unit they stay
// digits, before another word they are one character when it scores well,
// and at the line's end (the number may go on in the next line), where the
// whole reads badly or the word after them does (a misread unit) they stay.
TEST(SegmentLine, StrokesReadAsDigitsBeforeAWordAreOneCharacter) {
  struct Case {
    const char* next;  // nullptr: the run ends the line
    float nextDistance;
    float whole;  // the engine's distance for the three strokes together
    std::size_t cells;
  };
  const Case cases[] = {
      {"街", 50.0f, 120.0f, 2},  {"省", 50.0f, 170.0f, 2},   {"号", 50.0f, 120.0f, 4},
      {"室", 50.0f, 120.0f, 4},  {nullptr, 0.0f, 120.0f, 3}, {"街", 50.0f, 230.0f, 4},
      {"练", 220.0f, 170.0f, 4},
  };
  for (const Case& c : cases) {
    cv::Mat mask = cv::Mat::zeros(44, 100, CV_8U);
    for (int x : {2, 16, 30}) cv::rectangle(mask, cv::Rect(x, 2, 6, 40), 255, cv::FILLED);
    if (c.next != nullptr) cv::rectangle(mask, cv::Rect(50, 2, 36, 40), 255, cv::FILLED);
    const CellScorer score = [&](const CharBox& box, Cell* cell) {
      auto add = [&](const char* text, float distance) {
        cell->candidates.push_back(CandidateOf(text, distance));
      };
      cell->candidates.clear();
      const int width = box.right - box.left;
      if (box.left >= 48) {
        add(c.next, width > 30 ? c.nextDistance : 260.0f);
      } else if (box.right > 48) {
        add("口", 300.0f);  // strokes and the word together
      } else if (width <= 8) {
        add("1", 60.0f);
        add("工", 210.0f);
      } else if (width >= 30) {
        add("川", c.whole);
        add("州", c.whole + 40.0f);
      } else {
        add("儿", 240.0f);  // two of the three strokes
      }
      return true;
    };
    const std::vector<Cell> cells = SegmentLine(InkOf(mask), CellShape::kMixed, score);
    const std::string label = c.next != nullptr ? c.next : "end of line";
    ASSERT_EQ(cells.size(), c.cells) << label << " " << c.whole;
    if (c.cells == 2) {
      EXPECT_EQ(cells[0].box.left, 2) << label;
      EXPECT_EQ(cells[0].box.right, 36) << label;
      EXPECT_EQ(cells[0].candidates.front().text, "川") << label;
    }
  }
}

// In blurred print the left stroke of 区 touches 池: a cut lands inside
// 区, 池 takes the stroke and the rest reads as a good 8. A lone digit
// between words is not an address number: it earns no bonus there, and the
// two whole characters win. Before a unit or at the line's end it is a
// number and keeps its bonus; an X never earns one in an address.
TEST(SegmentLine, ALoneDigitBetweenWordsIsNoNumber) {
  struct Case {
    const char* fragment;  // what the rest of 区 reads as
    const char* next;      // nullptr: the line ends after the pair
    const char* first;     // the first cell as cut
  };
  const Case cases[] = {
      {"8", "联", "池"}, {"X", "联", "池"},    {"1", "联", "池"}, {"8", "号", "汹"},
      {"8", "组", "汹"}, {"8", nullptr, "汹"}, {"1", "号", "汹"},
  };
  for (const Case& c : cases) {
    // 池 over columns 2..34 and 区 over 34..74, joined by a bridge; inside 区
    // its left stroke stands apart from the rest but for thin bars.
    cv::Mat mask = cv::Mat::zeros(44, 140, CV_8U);
    cv::rectangle(mask, cv::Rect(2, 2, 32, 40), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(34, 20, 2, 4), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(36, 2, 4, 40), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(40, 2, 4, 2), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(40, 40, 4, 2), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(44, 2, 30, 40), 255, cv::FILLED);
    if (c.next != nullptr) cv::rectangle(mask, cv::Rect(90, 2, 36, 40), 255, cv::FILLED);
    const CellScorer score = [&](const CharBox& box, Cell* cell) {
      auto add = [&](const char* text, float distance) {
        cell->candidates.push_back(CandidateOf(text, distance));
      };
      cell->candidates.clear();
      const std::pair<int, int> span(box.left, box.right);
      if (box.left >= 88) {
        add(c.next, 60.0f);
      } else if (span == std::make_pair(2, 34)) {
        add("池", 200.0f);
      } else if (span == std::make_pair(2, 40)) {
        add("汹", 210.0f);  // 池 with the stroke of 区
      } else if (span == std::make_pair(34, 74)) {
        add("区", 160.0f);
      } else if (span == std::make_pair(40, 74)) {
        add(c.fragment, 170.0f);
        add("河", 200.0f);
      } else {
        add("濯", 320.0f);
      }
      return true;
    };
    const std::vector<Cell> cells = SegmentLine(InkOf(mask), CellShape::kMixed, score);
    const std::string label = std::string(c.fragment) + " before " + (c.next ? c.next : "end");
    ASSERT_EQ(cells.size(), c.next != nullptr ? 3u : 2u) << label;
    EXPECT_EQ(cells[0].candidates.front().text, c.first) << label;
  }
}

// A poorly placed Chinese cell is scored again in other boxes: drawn in on
// the sides where touching characters were cut, which may better its
// reading's score but not change the reading (a part of a character must not
// become another one), and grown on its free sides, where the engine sees the
// halo of blurred ink and a different reading may win. A cell placed well is
// scored once.
TEST(SegmentLine, APoorCellIsTriedInOtherBoxes) {
  struct Case {
    const char* what;
    int bridge;            // columns of ink joining the two characters
    float distance;        // of the right character's box as cut
    const char* narrower;  // what the box drawn in reads as
    const char* grown;     // what the grown box reads as
    bool narrowerTried;
    const char* text;  // the right cell's reading
    float kept;        // and its distance
  };
  const Case cases[] = {
      {"touching, poor, same reading narrower", 4, 200.0f, "濯", nullptr, true, "濯", 100.0f},
      {"touching, poor, another reading narrower", 4, 200.0f, "区", nullptr, true, "濯", 200.0f},
      {"touching, well placed", 4, 90.0f, "濯", "区", false, "濯", 90.0f},
      {"apart, poor, grown reads better", 0, 200.0f, "濯", "区", false, "区", 100.0f},
  };
  for (const Case& c : cases) {
    cv::Mat mask = cv::Mat::zeros(44, 100, CV_8U);
    cv::rectangle(mask, cv::Rect(2, 2, 36, 40), 255, cv::FILLED);
    if (c.bridge > 0) cv::rectangle(mask, cv::Rect(38, 20, c.bridge, 3), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(42, 2, 36, 40), 255, cv::FILLED);
    bool tried = false;
    const CellScorer score = [&](const CharBox& box, Cell* cell) {
      auto reads = [&](const char* text, float distance) {
        cell->candidates = {CandidateOf(text, distance)};
        return true;
      };
      // The right character's box as cut starts at the bridge or after the gap.
      const int asCut = c.bridge > 0 ? 38 : 42;
      if (box.left <= 2 && box.right >= 36 && box.right <= 42) return reads("濯", 60.0f);
      if (box.right == 78 && box.left == asCut) return reads("濯", c.distance);
      if (box.right == 78 && box.left > asCut && box.left <= asCut + 4) {
        tried = true;
        return reads(c.narrower, 100.0f);
      }
      if (c.grown != nullptr && box.right > 78 && box.top < 2 && box.bottom > 42)
        return reads(c.grown, 100.0f);
      return reads("濯", 300.0f);
    };
    const std::vector<Cell> cells = SegmentLine(InkOf(mask), CellShape::kSquare, score);
    ASSERT_EQ(cells.size(), 2u) << c.what;
    EXPECT_EQ(tried, c.narrowerTried) << c.what;
    EXPECT_EQ(cells[1].candidates.front().text, c.text) << c.what;
    EXPECT_EQ(cells[1].candidates.front().distance, c.kept) << c.what;
  }
}

// A digit of an address that reads poorly is read again in a grown box once
// the line is cut: a better digit there wins, a Chinese character does not
// (the digit keeps its place), and a digit placed well is left as it is.
TEST(SegmentLine, APoorDigitIsReadAgainInAGrownBox) {
  struct Case {
    const char* what;
    float asCut;        // the digit's distance in its own box
    const char* grown;  // what the grown box reads as, at 100
    const char* text;
  };
  const Case cases[] = {
      {"poor, a better digit grown", 200.0f, "2", "2"},
      {"poor, a Chinese character grown", 200.0f, "乙", "7"},
      {"placed well", 120.0f, "2", "7"},
  };
  for (const Case& c : cases) {
    cv::Mat mask = cv::Mat::zeros(44, 100, CV_8U);
    cv::rectangle(mask, cv::Rect(10, 4, 18, 36), 255, cv::FILLED);  // the digit
    cv::rectangle(mask, cv::Rect(40, 2, 36, 40), 255, cv::FILLED);  // the unit
    const CellScorer score = [&](const CharBox& box, Cell* cell) {
      auto reads = [&](const char* text, float distance) {
        cell->candidates = {CandidateOf(text, distance)};
        return true;
      };
      if (box.left >= 38) return reads("组", 60.0f);
      if (box.left == 10 && box.right == 28) return reads("7", c.asCut);
      if (box.left < 10 && box.right > 28) return reads(c.grown, 100.0f);
      return reads("濯", 300.0f);
    };
    const std::vector<Cell> cells = SegmentLine(InkOf(mask), CellShape::kMixed, score);
    ASSERT_EQ(cells.size(), 2u) << c.what;
    EXPECT_EQ(cells[0].candidates.front().text, c.text) << c.what;
  }
}

// A faint character in small print reads badly everywhere; it keeps its
// cell all the same, while a scratch or a speck touching the line that reads
// as badly is left out.
TEST(SegmentLine, APoorlyReadCharacterKeepsItsCellNoiseDoesNot) {
  struct Case {
    const char* what;
    cv::Rect atom;  // between two well read characters
    CellShape shape;
    std::size_t cells;
  };
  const Case cases[] = {
      {"a faint character, address", {50, 2, 36, 40}, CellShape::kMixed, 3},
      {"a faint character, name", {50, 2, 36, 40}, CellShape::kSquare, 3},
      {"a short scratch", {50, 30, 36, 8}, CellShape::kMixed, 2},
      {"a narrow sliver", {60, 2, 8, 40}, CellShape::kMixed, 2},
  };
  for (const Case& c : cases) {
    cv::Mat mask = cv::Mat::zeros(44, 150, CV_8U);
    cv::rectangle(mask, cv::Rect(2, 2, 36, 40), 255, cv::FILLED);
    cv::rectangle(mask, c.atom, 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(100, 2, 36, 40), 255, cv::FILLED);
    const CellScorer score = [&](const CharBox& box, Cell* cell) {
      Candidate k;
      k.text = "濯";
      k.classIndex = Lexicon::Get().ClassOf(k.text);
      const bool between = box.left >= 48 && box.right <= 90;
      k.distance = between ? 320.0f : box.right - box.left == 36 ? 60.0f : 400.0f;
      cell->candidates = {k};
      return true;
    };
    const std::vector<Cell> cells = SegmentLine(InkOf(mask), c.shape, score);
    ASSERT_EQ(cells.size(), c.cells) << c.what;
    if (c.cells == 3) {
      EXPECT_EQ(cells[1].box.left, c.atom.x) << c.what;
    }
  }
}

TEST(FindLineInk, DropsSpecksAndOtherLinesKeepsDots) {
  cv::Mat grey(60, 200, CV_8U, cv::Scalar(235));
  cv::rectangle(grey, cv::Rect(10, 10, 36, 40), 30, cv::FILLED);  // a character
  cv::rectangle(grey, cv::Rect(60, 14, 30, 36), 30, cv::FILLED);  // its neighbour
  cv::rectangle(grey, cv::Rect(92, 10, 3, 3), 30, cv::FILLED);    // a dot beside it (丶)
  cv::rectangle(grey, cv::Rect(150, 30, 3, 2), 30, cv::FILLED);   // a speck far from both
  cv::rectangle(grey, cv::Rect(100, 0, 60, 2), 30, cv::FILLED);   // the line above's descender
  const LineInk ink = FindLineInk(grey, 0, 0, CellShape::kSquare);
  EXPECT_EQ(ink.height, 40);
  EXPECT_GT(ink.mask.at<std::uint8_t>(30, 20), 0);
  EXPECT_GT(ink.mask.at<std::uint8_t>(11, 93), 0) << "a dot next to a character is part of it";
  EXPECT_EQ(ink.mask.at<std::uint8_t>(31, 151), 0) << "a lone speck is no character";
  EXPECT_EQ(ink.mask.at<std::uint8_t>(1, 120), 0) << "ink of another line";
  // Digits have no dots: the number field drops even the one beside it.
  const LineInk digits = FindLineInk(grey, 0, 0, CellShape::kNarrow);
  EXPECT_EQ(digits.mask.at<std::uint8_t>(11, 93), 0);
}

// Characters whose tall parts are their lower halves (高 雷) pull the band
// down; the flat top of 高 stays all the same, ink of the line above does not.
TEST(FindLineInk, KeepsTheFlatTopOfACharacterBelowTheBand) {
  cv::Mat grey(70, 200, CV_8U, cv::Scalar(235));
  // 高: a flat top (亠), a small middle part, a tall lower part.
  cv::rectangle(grey, cv::Rect(10, 12, 36, 5), 30, cv::FILLED);
  cv::rectangle(grey, cv::Rect(18, 20, 20, 8), 30, cv::FILLED);
  cv::rectangle(grey, cv::Rect(10, 31, 36, 25), 30, cv::FILLED);
  // 雷: an upper part shorter than half the character, a tall lower part.
  cv::rectangle(grey, cv::Rect(60, 14, 36, 14), 30, cv::FILLED);
  cv::rectangle(grey, cv::Rect(60, 32, 36, 24), 30, cv::FILLED);
  // A third character with a descender of the line above close over it.
  cv::rectangle(grey, cv::Rect(110, 6, 30, 4), 30, cv::FILLED);
  cv::rectangle(grey, cv::Rect(110, 20, 36, 36), 30, cv::FILLED);
  const LineInk ink = FindLineInk(grey, 0, 0, CellShape::kSquare);
  EXPECT_EQ(ink.height, 42);
  EXPECT_GT(ink.mask.at<std::uint8_t>(14, 20), 0) << "the flat top of 高";
  EXPECT_EQ(ink.bandTop, 12);
  EXPECT_EQ(ink.mask.at<std::uint8_t>(7, 120), 0) << "ink of the line above";
}

TEST(FindLineInk, DigitLinesDropShortPartsStandingAlone) {
  cv::Mat grey(60, 200, CV_8U, cv::Scalar(235));
  cv::rectangle(grey, cv::Rect(10, 10, 18, 40), 30, cv::FILLED);  // a digit
  // A 7 whose bar came apart from its stem: the bar shares the stem's columns.
  cv::rectangle(grey, cv::Rect(40, 10, 18, 5), 30, cv::FILLED);
  cv::rectangle(grey, cv::Rect(52, 18, 6, 32), 30, cv::FILLED);
  // What stays of a blue label (日) after the digits: a short upright sliver
  // taller than a speck.
  cv::rectangle(grey, cv::Rect(120, 30, 3, 12), 30, cv::FILLED);
  // Other remains: a short part just left of a tall thin stroke. Dropping
  // the part alone would leave the stroke to read as a 1.
  cv::rectangle(grey, cv::Rect(150, 26, 12, 6), 30, cv::FILLED);
  cv::rectangle(grey, cv::Rect(165, 20, 2, 26), 30, cv::FILLED);
  const LineInk ink = FindLineInk(grey, 0, 0, CellShape::kNarrow);
  EXPECT_EQ(ink.height, 40);
  EXPECT_GT(ink.mask.at<std::uint8_t>(12, 45), 0) << "the bar of a broken 7";
  EXPECT_EQ(ink.mask.at<std::uint8_t>(35, 121), 0) << "a short part alone is no digit";
  EXPECT_GT(ink.mask.at<std::uint8_t>(28, 155), 0) << "a short part close to a tall one";
  // On the validity line dots and dashes stand that close to digits and go.
  const LineInk validity = FindLineInk(grey, 0, 0, CellShape::kNarrow, true);
  EXPECT_EQ(validity.mask.at<std::uint8_t>(28, 155), 0);
  // In Chinese text short parts alone are characters (一) and stay.
  const LineInk text = FindLineInk(grey, 0, 0, CellShape::kMixed);
  EXPECT_GT(text.mask.at<std::uint8_t>(35, 121), 0);
}

TEST(FindLineInk, NothingButGround) {
  cv::Mat grey(40, 120, CV_8U, cv::Scalar(230));
  for (int y = 3; y < 40; y += 6) cv::line(grey, cv::Point(0, y), cv::Point(119, y + 2), 215);
  const LineInk ink = FindLineInk(grey, 0, 0, CellShape::kSquare);
  EXPECT_TRUE(SegmentLine(ink, CellShape::kSquare, KnowingScorer({}, nullptr)).empty());
}

#if defined(IDCHAR_HAVE_CARDS)
// Rendered lines through the engine: split characters (川 北 小 心), one
// pair drawn touching, digits, and a speck.
class EngineSegment : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = read_test::TrainedModel();
    if (!model_) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
    specs_.resize(2);
    specs_[0].name = "wqy-zenhei";
    specs_[0].path = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
    specs_[1].name = "ocr-b";
    specs_[1].path = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
    faces_ = std::make_unique<synth::FaceCache>(specs_);
    if (!faces_->Covers(0, 0x5DDD) || !faces_->Covers(1, '1'))
      GTEST_SKIP() << "card fonts not installed";
  }

  nlohmann::json Read(std::size_t font, const std::string& text, double spacing,
                      const std::string& field, bool speck = false) {
    cv::Mat page(80, 600, CV_8UC3, cv::Scalar(240, 240, 240));
    synth::GlyphStyle style;
    style.emPixels = 44;
    double x = 20;
    cards::DrawText(*faces_, font, text, style, spacing, cv::Scalar(25, 25, 25), &x, 58, &page);
    if (speck)
      cv::rectangle(page, cv::Rect(static_cast<int>(x) + 30, 40, 3, 3), cv::Scalar(25, 25, 25),
                    cv::FILLED);
    RecognitionContext context(model_);
    ImageView view{page.data, page.cols, page.rows, 3, static_cast<std::ptrdiff_t>(page.step)};
    return ReadLine(context, view, {0, 0, page.cols, page.rows}, field);
  }

  std::shared_ptr<const RecognitionModel> model_;
  std::vector<synth::FontSpec> specs_;
  std::unique_ptr<synth::FaceCache> faces_;
};

TEST_F(EngineSegment, SplitCharactersAreOneCell) {
  const nlohmann::json r = Read(0, "川北小心", 6, "address");
  EXPECT_EQ(r["text"], "川北小心");
  EXPECT_EQ(r["chars"].size(), 4u);
}

TEST_F(EngineSegment, TouchingCharactersAreCut) {
  // A negative spacing makes the strokes of neighbours meet (at 44 px the
  // faces' side bearings are about 2 px each).
  const nlohmann::json r = Read(0, "王五林", -5, "name");
  EXPECT_EQ(r["text"], "王五林");
}

TEST_F(EngineSegment, DigitsAndASpeck) {
  const nlohmann::json r = Read(1, "11010519491231002X", 1, "number", true);
  EXPECT_EQ(r["text"], "11010519491231002X");
  EXPECT_TRUE(r["checks"]["checksum"].get<bool>());
}
#endif

}  // namespace
}  // namespace read
}  // namespace idchar
