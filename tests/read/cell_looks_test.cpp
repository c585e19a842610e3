// Combining several readings of one cell: the classes' distances are
// averaged over the looks, a class a look did not list counting at that
// look's last distance and a margin, so that one lucky sampling cannot carry
// a class that the others put far down. And the address decoded from the
// combined cells never loses a division name that the cells as first read
// supported.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cell_looks.h"
#include "lexicon.h"
#include "read_fixture.h"
#include "reader.h"

#if defined(IDCHAR_HAVE_CARDS)
#include "card_sample.h"
#endif

namespace idchar {
namespace read {
namespace {

// A look as (class, distance) pairs, best first.
Cell Look(const std::vector<std::pair<std::int32_t, float>>& list) {
  Cell c;
  c.box = {10, 20, 30, 40};
  for (const auto& [cls, d] : list) {
    Candidate k;
    k.classIndex = cls;
    k.text = std::to_string(cls);
    k.distance = d;
    k.reportedDistance = static_cast<std::int32_t>(d);
    c.candidates.push_back(k);
  }
  return c;
}

std::vector<std::pair<std::int32_t, float>> Listed(const Cell& c) {
  std::vector<std::pair<std::int32_t, float>> out;
  for (const Candidate& k : c.candidates) out.push_back({k.classIndex, k.distance});
  return out;
}

TEST(CombineLooks, AveragesEachClassOverTheLooks) {
  struct Case {
    const char* what;
    std::vector<Cell> looks;
    std::vector<std::pair<std::int32_t, float>> want;
  };
  const std::vector<Case> cases = {
      {"one look is kept as it is", {Look({{1, 50}, {2, 90}})}, {{1, 50}, {2, 90}}},
      {"the steadier class wins over one lucky look",
       {Look({{1, 100}, {2, 110}}), Look({{2, 100}, {1, 160}}), Look({{2, 105}, {1, 150}})},
       {{2, 105}, {1, 136.666672f}}},
      // Class 3 is beyond the second look's list: there it counts at 120 + 20;
      // class 2 beyond the first's at 90 + 20.
      {"a class missing from a look counts past its last",
       {Look({{3, 80}, {1, 90}}), Look({{1, 70}, {2, 120}})},
       {{1, 80}, {3, 110}, {2, 115}}},
      {"a look the engine refused is left out",
       {Look({{1, 60}, {2, 100}}), Look({}), Look({{1, 80}, {2, 90}})},
       {{1, 70}, {2, 95}}},
  };
  for (const Case& c : cases) {
    const Cell out = CombineLooks(c.looks);
    EXPECT_EQ(Listed(out), c.want) << c.what;
    EXPECT_EQ(out.box.left, 10) << c.what;
  }
}

TEST(CombineLooks, KeepsTheTenBest) {
  std::vector<std::pair<std::int32_t, float>> a, b;
  for (std::int32_t k = 0; k < 10; ++k) {
    a.push_back({k, 50.0f + 10.0f * static_cast<float>(k)});
    b.push_back({k + 5, 50.0f + 10.0f * static_cast<float>(k)});
  }
  const Cell out = CombineLooks({Look(a), Look(b)});
  ASSERT_EQ(out.candidates.size(), 10u);
  for (std::size_t k = 1; k < out.candidates.size(); ++k)
    EXPECT_LE(out.candidates[k - 1].distance, out.candidates[k].distance);
  // Class 5 is listed by both looks (100 and 50), better than any listed by one.
  EXPECT_EQ(out.candidates.front().classIndex, 5);
  EXPECT_FLOAT_EQ(out.candidates.front().distance, 75.0f);
}

TEST(NeedsMoreLooks, OnlyReadingsWithASecondCloseBehind) {
  struct Case {
    std::vector<std::pair<std::int32_t, float>> list;
    bool want;
  };
  const std::vector<Case> cases = {
      {{{1, 40}, {2, 200}}, false},   // a clear reading
      {{{1, 40}, {2, 55}}, true},     // the second close behind
      {{{1, 150}, {2, 158}}, true},   // and poor
      {{{1, 150}, {2, 260}}, false},  // poor, as small print reads, but clear
      {{{1, 40}}, false},
      {{}, false},  // refused: nothing to combine
  };
  for (const Case& c : cases) EXPECT_EQ(NeedsMoreLooks(Look(c.list)), c.want) << c.list.size();
}

// Every look is given the cell's own box; a look the scorer refuses (a box
// off the page) is left out, and a look of weight two counts twice.
TEST(LookAgain, CombinesTheLooksByWeight) {
  Cell cell = Look({{1, 100}, {2, 110}});
  std::vector<CharBox> asked;
  auto reads = [&](std::vector<std::pair<std::int32_t, float>> list, bool accepted) {
    return [&asked, list, accepted](const CharBox& box, Cell* out) {
      asked.push_back(box);
      *out = Look(list);
      return accepted;
    };
  };
  const std::vector<idchar::read::Look> looks = {{reads({{2, 90}, {1, 130}}, true), 1},
                                                 {reads({{1, 10}, {2, 20}}, false), 1},
                                                 {reads({{2, 80}, {1, 140}}, true), 2}};
  LookAgain(looks, &cell);
  ASSERT_EQ(asked.size(), 3u);
  for (const CharBox& b : asked) EXPECT_EQ(b.left, 10);
  EXPECT_EQ(cell.box.left, 10);
  // (110 + 90 + 2 * 80) / 4 and (100 + 130 + 2 * 140) / 4.
  EXPECT_EQ(Listed(cell), (std::vector<std::pair<std::int32_t, float>>{{2, 90}, {1, 127.5f}}));
}

// An address's cells from (character, distance) lists, one a cell, boxes
// side by side.
std::vector<Cell> AddressCells(
    const std::vector<std::vector<std::pair<std::string, float>>>& lists) {
  std::vector<Cell> cells;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    Cell c;
    const std::int32_t x = static_cast<std::int32_t>(i) * 12;
    c.box = {x, 0, x + 10, 10};
    for (const auto& [text, d] : lists[i]) {
      Candidate k;
      k.text = text;
      k.classIndex = Lexicon::Get().ClassOf(text);
      k.distance = d;
      k.reportedDistance = static_cast<std::int32_t>(d);
      c.candidates.push_back(k);
    }
    cells.push_back(c);
  }
  return cells;
}

// Each character of `text` read as itself at 30, as in a clear cell.
std::vector<std::vector<std::pair<std::string, float>>> ReadAsItIs(const std::string& text) {
  std::vector<std::vector<std::pair<std::string, float>>> lists;
  for (const std::string& ch : SplitUtf8(text)) lists.push_back({{ch, 30.0f}});
  return lists;
}

// 云南省昭通市彝良县龙安镇 then a street: the looks can lose a county's
// character from a cell's candidates (彝 no longer among them) while they
// mend a character further on (幸 for 卓). The county stands as first read,
// the rest as the looks combined it. Where the looks keep the names, or
// match more of them, their cells stand throughout.
TEST(DecodeWithLooks, DivisionNamesTheFirstReadingSupportedAreKept) {
  RecognitionContext context(nullptr);  // no model: nothing is read again
  const cv::Mat grey(20, 300, CV_8UC1, cv::Scalar(255));
  const std::string divisions = "云南省昭通市彝良县龙安镇";
  const std::size_t county = 6;                            // 彝
  const std::size_t street = SplitUtf8(divisions).size();  // 幸 of 幸明村
  auto lists = ReadAsItIs(divisions + "幸明村7组");
  auto plainLists = lists, lostCounty = lists, mendedStreet = lists;
  plainLists[street] = {{"卓", 60.0f}, {"幸", 70.0f}};
  lostCounty[county] = {{"丹", 60.0f}, {"舟", 64.0f}};
  lostCounty[street] = {{"幸", 55.0f}, {"卓", 80.0f}};
  mendedStreet[street] = lostCounty[street];
  auto plainLostCounty = plainLists;
  plainLostCounty[county] = lostCounty[county];
  struct Case {
    const char* what;
    std::vector<std::vector<std::pair<std::string, float>>> plain, looked;
    const char* text;
    const char* county;  // "" where none is matched
  };
  const std::vector<Case> cases = {
      {"the county as first read, the street as the looks read it", plainLists, lostCounty,
       "云南省昭通市彝良县龙安镇幸明村7组", "彝良县"},
      {"the looks keep the names", plainLists, mendedStreet, "云南省昭通市彝良县龙安镇幸明村7组",
       "彝良县"},
      {"the looks match more names than the first reading", plainLostCounty, mendedStreet,
       "云南省昭通市彝良县龙安镇幸明村7组", "彝良县"},
      {"no cell was looked at again", {}, lostCounty, "云南省昭通市丹良县龙安镇幸明村7组", ""},
  };
  for (const Case& c : cases) {
    const FieldValue v =
        DecodeWithLooks(context, grey, "address", AddressCells(c.plain), AddressCells(c.looked));
    EXPECT_EQ(v.text, c.text) << c.what;
    EXPECT_EQ(v.checks["divisions"].value("county", ""), c.county) << c.what;
  }
}

#if defined(IDCHAR_HAVE_CARDS)
// Photographs of the evaluation's seeds whose addresses the looks mend: small
// fronts (400 to 520 px) with a character of a district or a street misread
// in one sampling, and a 426 px card whose county the combined
// distances alone would lose.
TEST(CellLooksOnCards, AddressesOnceMisreadAreRead) {
  const auto model = read_test::TrainedModel();
  if (!model) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
  cards::IdentityMaker maker(std::string(IDCHAR_SOURCE_DIR) + "/data/read");
  cards::CardFonts fonts;
  if (!fonts.ok()) GTEST_SKIP() << "card fonts missing: " << fonts.missing();
  ASSERT_TRUE(maker.ok()) << maker.error();
  RecognitionContext context(model);
  struct Case {
    std::uint64_t seed;
    std::uint32_t index;
    const char* side;
    int maxWidth;      // photographs from 400 px to this
    const char* part;  // what the address must hold
  };
  const Case cases[] = {
      {8303, 158, "front", 520, "台州市黄岩区上郑乡"},
      {13001, 33, "front", 520, "为荣巷"},
      {10001, 187, "front", 520, "于鹤路"},
      {5151, 349, "both", 4000, "云南省昭通市彝良县龙安镇"},
  };
  for (const Case& c : cases) {
    cards::PhotoOptions photo;
    photo.maxWidth = c.maxWidth;
    const cards::CardSample s = cards::MakeCardSample(maker, fonts, c.seed, c.index, c.side, photo);
    ASSERT_NE(s.face.fields.at("address").find(c.part), std::string::npos) << c.index;
    cv::Mat rgb;
    cv::cvtColor(s.photo.image, rgb, cv::COLOR_BGR2RGB);
    const nlohmann::json r = ReadCard(context, {rgb.data, rgb.cols, rgb.rows, rgb.channels(),
                                                static_cast<std::ptrdiff_t>(rgb.step)});
    ASSERT_FALSE(r.contains("error")) << c.seed << " " << c.index;
    const std::string address = r["fields"]["address"]["text"];
    EXPECT_NE(address.find(c.part), std::string::npos)
        << c.seed << " card " << c.index << ": " << address;
  }
}
#endif

}  // namespace
}  // namespace read
}  // namespace idchar
