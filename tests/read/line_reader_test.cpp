// The line reader's second looks at an address's cells, on rendered text
// through the engine: a number the segmenter took for one character, before
// a unit or between two.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "binarise.h"
#include "lexicon.h"
#include "line_reader.h"
#include "read_fixture.h"

#if defined(IDCHAR_HAVE_CARDS)
#include "card_text.h"
#endif

namespace idchar {
namespace read {
namespace {

#if defined(IDCHAR_HAVE_CARDS)
class NumbersBeforeUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = read_test::TrainedModel();
    if (!model_) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
    specs_.resize(1);
    specs_[0].name = "wqy-zenhei";
    specs_[0].path = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
    faces_ = std::make_unique<synth::FaceCache>(specs_);
    if (!faces_->Covers(0, 0x53F7)) GTEST_SKIP() << "card fonts not installed";
  }

  // `lead` drawn tight and given to the engine as one cell over the Chinese
  // classes, as the segmenter can leave it, then `unit` as a cell of its own.
  // Returns the cells' best candidates after the split.
  std::vector<std::string> Split(const std::string& lead, const std::string& unit) {
    cv::Mat page(80, 400, CV_8UC3, cv::Scalar(240, 240, 240));
    synth::GlyphStyle style;
    style.emPixels = 44;
    double x = 20;
    const std::vector<cards::DrawnChar> first =
        cards::DrawText(*faces_, 0, lead, style, -1, cv::Scalar(25, 25, 25), &x, 58, &page);
    x += 2;
    const std::vector<cards::DrawnChar> second =
        cards::DrawText(*faces_, 0, unit, style, 2, cv::Scalar(25, 25, 25), &x, 58, &page);
    const cv::Mat grey = InkGrey(page);
    cv::Rect leadBox = first.front().box;
    for (const cards::DrawnChar& c : first) leadBox |= c.box;
    const cv::Rect unitBox = second.front().box;
    RecognitionContext context(model_);
    PageRows rows(grey.data, grey.cols, grey.rows, static_cast<std::ptrdiff_t>(grey.step));
    std::vector<Cell> cells(2);
    const std::pair<cv::Rect, Classes> looks[] = {{leadBox, Classes::Chinese()},
                                                  {unitBox, Classes::All()}};
    for (std::size_t i = 0; i < 2; ++i) {
      const cv::Rect& b = looks[i].first;
      cells[i].box = {b.x, b.y, b.x + b.width, b.y + b.height};
      const Recognition r = context.Recognise(rows.view(), cells[i].box, looks[i].second);
      AppendCandidates(r, &cells[i]);
    }
    SplitNumbersBeforeUnits(context, grey, &cells);
    std::vector<std::string> best;
    for (const Cell& c : cells) best.push_back(c.candidates.empty() ? "" : c.candidates[0].text);
    return best;
  }

  std::shared_ptr<const RecognitionModel> model_;
  std::vector<synth::FontSpec> specs_;
  std::unique_ptr<synth::FaceCache> faces_;
};

TEST_F(NumbersBeforeUnits, DigitsReadAsOneCharacterAreCutCharactersAreKept) {
  struct Case {
    std::string lead, unit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"87", "号", {"8", "7", "号"}},
      {"12", "组", {"1", "2", "组"}},
      {"125", "号", {"1", "2", "5", "号"}},
      {"大", "号", {"大", "号"}},  // a character before a unit stays whole
      {"林", "组", {"林", "组"}},
      {"87", "路", {"", "路"}},  // not a number's unit: nothing is tried
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = Split(c.lead, c.unit);
    if (c.expected.front().empty()) {
      EXPECT_EQ(got.size(), 2u) << c.lead << c.unit;
      continue;
    }
    EXPECT_EQ(got, c.expected) << c.lead << c.unit;
  }
}

// A number between two units (号 15 栋) merged into one cell that reads as a
// character (巧): cut into its digits although they read a little worse than
// the character, but only there, only when no digit is close among the
// cell's candidates and only within a margin.
class NumbersBetweenUnits : public NumbersBeforeUnits {
 protected:
  // The cells of 号 15 栋 (or `before` 15 栋), the middle one holding
  // `middle` as its candidates; the best candidates after the split and, in
  // `digitMean`, the mean distance of the digits when cut.
  std::vector<std::string> Split(const std::string& before, const std::vector<Candidate>& middle,
                                 double* digitMean = nullptr) {
    cv::Mat page(80, 400, CV_8UC3, cv::Scalar(240, 240, 240));
    synth::GlyphStyle style;
    style.emPixels = 44;
    double x = 20;
    std::vector<cv::Rect> boxes;
    for (const std::string& part : {before, std::string("15"), std::string("栋")}) {
      const std::vector<cards::DrawnChar> drawn =
          cards::DrawText(*faces_, 0, part, style, -1, cv::Scalar(25, 25, 25), &x, 58, &page);
      cv::Rect box = drawn.front().box;
      for (const cards::DrawnChar& c : drawn) box |= c.box;
      boxes.push_back(box);
      x += 4;
    }
    const cv::Mat grey = InkGrey(page);
    RecognitionContext context(model_);
    PageRows rows(grey.data, grey.cols, grey.rows, static_cast<std::ptrdiff_t>(grey.step));
    std::vector<Cell> cells(3);
    for (std::size_t i = 0; i < 3; ++i) {
      const cv::Rect& b = boxes[i];
      cells[i].box = {b.x, b.y, b.x + b.width, b.y + b.height};
      if (i == 1) {
        cells[i].candidates = middle;
        continue;
      }
      const Recognition r = context.Recognise(rows.view(), cells[i].box, Classes::Chinese());
      AppendCandidates(r, &cells[i]);
    }
    SplitNumbersBeforeUnits(context, grey, &cells);
    std::vector<std::string> best;
    double sum = 0.0;
    int digits = 0;
    for (const Cell& c : cells) {
      best.push_back(c.candidates.empty() ? "" : c.candidates[0].text);
      if (!c.candidates.empty() && c.candidates[0].classIndex >= Classes::Numbers().first) {
        sum += c.candidates[0].distance;
        ++digits;
      }
    }
    if (digitMean != nullptr) *digitMean = digits > 0 ? sum / digits : 0.0;
    return best;
  }

  static Candidate Char(const std::string& text, float distance) {
    Candidate c;
    c.text = text;
    c.classIndex = Lexicon::Get().ClassOf(text);
    c.distance = distance;
    return c;
  }
};

TEST_F(NumbersBetweenUnits, MergedDigitsAfterAUnitAreCutWithinTheMargin) {
  // Placed hopelessly, the middle cell is cut wherever it stands before a
  // unit: that gives the digits' own mean.
  double mean = 0.0;
  ASSERT_EQ(Split("路", {Char("巧", 1000.0f)}, &mean),
            (std::vector<std::string>{"路", "1", "5", "栋"}));
  ASSERT_GT(mean, 0.0);
  struct Case {
    const char* what;
    std::string before;
    std::vector<Candidate> middle;
    std::vector<std::string> expected;
  };
  const auto q = static_cast<float>(mean - 30.0);
  const Case cases[] = {
      {"between units, a little better than the digits",
       "号",
       {Char("巧", q)},
       {"号", "1", "5", "栋"}},
      {"no unit before: the digits must read better", "路", {Char("巧", q)}, {"路", "巧", "栋"}},
      {"a digit close behind: one digit misread, left to the decoder",
       "号",
       {Char("巧", q), Char("8", q + 10.0f)},
       {"号", "巧", "栋"}},
      {"far better than the digits",
       "号",
       {Char("巧", static_cast<float>(mean - 100.0))},
       {"号", "巧", "栋"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.before, c.middle), c.expected) << c.what;
}
#endif

}  // namespace
}  // namespace read
}  // namespace idchar
