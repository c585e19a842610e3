// Finding and rectifying cards in rendered photographs at several angles
// and sizes, telling front from back, and pictures with no card.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "card_layout.h"
#include "card_locate.h"
#include "read_fixture.h"
#include "reader.h"

#if defined(IDCHAR_HAVE_CARDS)
#include "card_sample.h"
#endif

namespace idchar {
namespace read {
namespace {

ImageView ViewOf(const cv::Mat& rgb) {
  return {rgb.data, rgb.cols, rgb.rows, rgb.channels(), static_cast<std::ptrdiff_t>(rgb.step)};
}

// Pictures without a card: clutter of lines and boxes, a blank sheet, and
// a dark room.
TEST(LocateCard, FindsNothingWhereThereIsNoCard) {
  cv::Mat clutter(700, 900, CV_8UC3, cv::Scalar(90, 120, 140));
  cv::RNG rng(5);
  for (int i = 0; i < 40; ++i)
    cv::line(clutter, cv::Point(rng.uniform(0, 900), rng.uniform(0, 700)),
             cv::Point(rng.uniform(0, 900), rng.uniform(0, 700)),
             cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)),
             rng.uniform(1, 6));
  const cv::Mat blank(600, 800, CV_8UC3, cv::Scalar(245, 245, 245));
  const cv::Mat dark(600, 800, CV_8UC3, cv::Scalar(20, 20, 20));
  EXPECT_FALSE(LocateCard(clutter).has_value());
  EXPECT_FALSE(LocateCard(blank).has_value());
  EXPECT_FALSE(LocateCard(dark).has_value());
  EXPECT_FALSE(LocateCard(cv::Mat()).has_value());
  // A blank sheet of the card's own proportions is no cropped scan.
  const cv::Mat blankCardShape(120, 200, CV_8UC3, cv::Scalar(235, 235, 235));
  const cv::Mat blankScan(631, 1000, CV_8UC3, cv::Scalar(250, 250, 250));
  EXPECT_FALSE(LocateCard(blankCardShape).has_value());
  EXPECT_FALSE(LocateCard(blankScan).has_value());
  // A small light frame is no card, however card-shaped.
  cv::Mat frame(300, 900, CV_8UC3, cv::Scalar(40, 40, 40));
  cv::rectangle(frame, cv::Rect(100, 100, 160, 100), cv::Scalar(240, 240, 240), cv::FILLED);
  EXPECT_FALSE(LocateCard(frame).has_value());

  const auto model = read_test::TrainedModel();
  if (!model) return;
  RecognitionContext context(model);
  const nlohmann::json r = ReadCard(context, ViewOf(clutter));
  EXPECT_EQ(r["error"], "no card found");
  EXPECT_FALSE(r.contains("fields"));
}

TEST(ReadCard, RejectsAnUnusableImage) {
  RecognitionContext context(nullptr);
  ImageView empty;
  EXPECT_THROW(ReadCard(context, empty), ReadError);
  const cv::Mat rgba(10, 10, CV_8UC4, cv::Scalar::all(0));
  ImageView four{rgba.data, 10, 10, 4, static_cast<std::ptrdiff_t>(rgba.step)};
  EXPECT_THROW(ReadCard(context, four), ReadError);
}

#if defined(IDCHAR_HAVE_CARDS)
class RenderedCards : public ::testing::Test {
 protected:
  void SetUp() override {
    maker_ = std::make_unique<cards::IdentityMaker>(std::string(IDCHAR_SOURCE_DIR) + "/data/read");
    fonts_ = std::make_unique<cards::CardFonts>();
    if (!fonts_->ok()) GTEST_SKIP() << "card fonts missing: " << fonts_->missing();
    ASSERT_TRUE(maker_->ok()) << maker_->error();
  }
  cards::CardSample Sample(std::uint32_t index, const char* side, double angle, int width) {
    cards::PhotoOptions o;
    o.minWidth = o.maxWidth = width;
    o.fixedRotation = true;
    o.rotation = angle;
    return cards::MakeCardSample(*maker_, *fonts_, 77, index, side, o);
  }
  std::unique_ptr<cards::IdentityMaker> maker_;
  std::unique_ptr<cards::CardFonts> fonts_;
};

// Each corner found within `share` of the card's width of the true one.
template <typename Corners>
void ExpectCornersNear(const Corners& found, const cards::CardSample& s, double share,
                       const std::string& where) {
  const double cardWidth = std::hypot(s.photo.corners[1].x - s.photo.corners[0].x,
                                      s.photo.corners[1].y - s.photo.corners[0].y);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_LT(std::hypot(found[k].x - s.photo.corners[k].x, found[k].y - s.photo.corners[k].y),
              share * cardWidth)
        << where << ", corner " << k;
}

TEST_F(RenderedCards, OutlineAndRectificationAtSeveralAnglesAndSizes) {
  struct Case {
    double angle;
    int width;
  };
  const Case cases[] = {{-20, 900}, {-12, 2400}, {-5, 500}, {0, 1200},
                        {7, 3600},  {14, 700},   {20, 1600}};
  std::uint32_t index = 0;
  for (const Case& c : cases) {
    const cards::CardSample s = Sample(index, index % 2 ? "front" : "back", c.angle, c.width);
    ++index;
    const auto found = LocateCard(s.photo.image);
    ASSERT_TRUE(found.has_value()) << c.angle << " deg, " << c.width << " px";
    ExpectCornersNear(
        *found, s, 0.015,
        std::to_string(static_cast<int>(c.angle)) + " deg, " + std::to_string(c.width) + " px");
    // The rectified card shows the printed face where it was drawn.
    const cv::Mat card = RectifyCard(s.photo.image, *found);
    ASSERT_EQ(card.cols, kRectifiedWidth);
    ASSERT_EQ(card.rows, kRectifiedHeight);
    cv::Mat a, b;
    cv::cvtColor(card, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(s.face.image, b, cv::COLOR_BGR2GRAY);
    cv::resize(b, b, a.size(), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(a, a, cv::Size(0, 0), 3);
    cv::GaussianBlur(b, b, cv::Size(0, 0), 3);
    cv::Mat ca, cb;
    cv::matchTemplate(a, b, ca, cv::TM_CCOEFF_NORMED);
    EXPECT_GT(ca.at<float>(0, 0), 0.8f) << c.angle << " deg, " << c.width << " px";
    EXPECT_EQ(DetectSide(card), s.face.side) << c.angle << " deg";
  }
}

TEST_F(RenderedCards, AScanCroppedToTheCardIsTheCard) {
  const cards::CardSample s = Sample(1, "front", 0, 800);
  const auto found = LocateCard(s.face.image);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)[2], cv::Point2f(static_cast<float>(s.face.image.cols),
                                     static_cast<float>(s.face.image.rows)));
}

TEST_F(RenderedCards, ReadsTheFieldsOfAFrontAndABack) {
  const auto model = read_test::TrainedModel();
  if (!model) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
  RecognitionContext context(model);
  for (const char* side : {"front", "back"}) {
    const cards::CardSample s = Sample(3, side, 9.0, 1800);
    cv::Mat rgb;
    cv::cvtColor(s.photo.image, rgb, cv::COLOR_BGR2RGB);
    const nlohmann::json r = ReadCard(context, ViewOf(rgb));
    ASSERT_FALSE(r.contains("error")) << side;
    EXPECT_EQ(r["side"], side);
    for (const auto& f : s.face.fields) {
      const std::string key = f.first == "number" ? "id_number" : f.first;
      EXPECT_EQ(r["fields"][key]["text"], f.second) << key;
      const double confidence = r["fields"][key]["confidence"];
      EXPECT_GE(confidence, 0.0);
      EXPECT_LE(confidence, 1.0);
    }
    if (std::string(side) == "front") {
      EXPECT_TRUE(r["checks"]["id_checksum"].get<bool>());
      EXPECT_TRUE(r["checks"]["birth_matches_id"].get<bool>());
      EXPECT_TRUE(r["checks"]["sex_matches_id"].get<bool>());
    }
  }
}

// A light object lying under the card's edge, as light as the card: its
// paper joins the card's at every level. The card is still found, corners
// and all (photographs of the evaluation's seeds 2027 and 3031 that were
// missed). In 3031's card 345 the light background joins the card along
// two sides and only the lower corner, in shade, stands apart; the photo
// area, of the card's proportions on its side, was taken instead. In
// 4242's cards 333 and 393 and 5151's card 258 the outline took a side
// inside the card (along the object's edge, or the photo area's), and
// every field near that side was misread.
TEST_F(RenderedCards, ACardOverALightObjectIsFound) {
  struct Case {
    std::uint64_t seed;
    std::uint32_t index;
  };
  for (const Case& c : {Case{2027, 25}, Case{2027, 170}, Case{3031, 345}, Case{4242, 333},
                        Case{4242, 393}, Case{5151, 258}}) {
    const std::uint32_t index = c.index;
    const cards::CardSample s =
        cards::MakeCardSample(*maker_, *fonts_, c.seed, index, "both", cards::PhotoOptions());
    const auto found = LocateCard(s.photo.image);
    ASSERT_TRUE(found.has_value()) << index;
    // The side along the object is a little off.
    ExpectCornersNear(*found, s, 0.025, "card " + std::to_string(index));
  }
}

// A card that runs off the picture: its outline there is the picture's
// edge, not the card's. The sides are still the card's own, and the corners
// beyond the picture where those sides meet (4242's card 307, with its
// lower left corner outside, read with every field lower down wrong; 159,
// its upper right corner outside).
TEST_F(RenderedCards, ACardCutByThePictureEdgeKeepsItsOwnSides) {
  for (const std::uint32_t index : {307u, 159u}) {
    const cards::CardSample s =
        cards::MakeCardSample(*maker_, *fonts_, 4242, index, "both", cards::PhotoOptions());
    const cv::Rect picture(0, 0, s.photo.image.cols, s.photo.image.rows);
    bool outside = false;
    for (const cv::Point2f& p : s.photo.corners) outside = outside || !picture.contains(p);
    ASSERT_TRUE(outside) << "card " << index << " lies inside the picture";
    const auto found = LocateCard(s.photo.image);
    ASSERT_TRUE(found.has_value()) << index;
    ExpectCornersNear(*found, s, 0.02, "card " + std::to_string(index));
  }
}

// Small photographs whose address digits used to merge into one Chinese cell
// (28 read as 汪, 15 as 乃, 41 as 盯): each digit is its own cell.
TEST_F(RenderedCards, DigitRunsInSmallAddressesStayDigits) {
  const auto model = read_test::TrainedModel();
  if (!model) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
  RecognitionContext context(model);
  struct Case {
    std::uint32_t index;  // seed 7, fronts, 400 to 4000 px
    const char* part;     // what the address must hold
  };
  const Case cases[] = {
      {19, "组284号"}, {41, "6组131号"}, {64, "号15栋"}, {112, "9栋418室"}, {113, "组215号"}};
  for (const Case& c : cases) {
    const cards::CardSample s =
        cards::MakeCardSample(*maker_, *fonts_, 7, c.index, "front", cards::PhotoOptions());
    cv::Mat rgb;
    cv::cvtColor(s.photo.image, rgb, cv::COLOR_BGR2RGB);
    const nlohmann::json r = ReadCard(context, ViewOf(rgb));
    ASSERT_FALSE(r.contains("error")) << c.index;
    ASSERT_NE(s.face.fields.at("address").find(c.part), std::string::npos) << c.index;
    const std::string address = r["fields"]["address"]["text"];
    EXPECT_NE(address.find(c.part), std::string::npos) << c.index << ": " << address;
  }
}

// Photographs of the evaluation's seeds (400 to 4000 px, both sides) that
// were misread: the remains of the blue label 民族 taken for the sex, of
// 日 for a digit of the birth date, 10 and 11 before 组 merged into one
// Chinese cell, a division name whose character the ten best candidates
// missed, the last character of a long authority (printed up to the card's
// right edge) cut off by the field's region; in blurred small photographs
// 池区 cut inside 区 (the rest read as 8), 德 and 瑶族 misread in boxes
// too tight for their blurred ink; two characters of a three-character
// township lost; a unit read as one that cannot stand before the next; a
// long province name, and two characters of its county, barely legible.
TEST_F(RenderedCards, FieldsOnceMisreadAreRead) {
  const auto model = read_test::TrainedModel();
  if (!model) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
  RecognitionContext context(model);
  struct Case {
    std::uint64_t seed;
    std::uint32_t index;
    const char* field;
    const char* part;  // what the field must hold
  };
  const Case cases[] = {
      {3031, 1, "sex", "男"},
      {3031, 232, "sex", "女"},
      {3031, 314, "sex", "男"},
      {3031, 385, "sex", "男"},
      {3031, 75, "birth", "1999-06-29"},
      {3031, 385, "birth", "1971-02-03"},
      {3031, 75, "address", "村10组"},
      {2027, 50, "address", "街11组"},
      {2027, 48, "address", "凤阳县总铺镇"},  // two of the township's three lost
      {5151, 170, "address", "隆尧县东良镇"},
      {5151, 349, "address", "村7组106号"},  // 组 read as 室, out of the units' order
      {5151, 80, "address", "新疆维吾尔自治区喀什地区伽师县"},  // the province's cells illegible
      {3031, 20, "address", "河北省保定市"},
      {3031, 121, "authority", "沁县"},
      {900, 225, "authority", "开发区公安局"},
      {4242, 221, "birth", "1963-09-09"},
      {3031, 20, "address", "莲池区"},
      {5151, 169, "address", "布德镇"},
      {3031, 387, "address", "连南瑶族自治县"},
  };
  for (const Case& c : cases) {
    const cards::CardSample s =
        cards::MakeCardSample(*maker_, *fonts_, c.seed, c.index, "both", cards::PhotoOptions());
    cv::Mat rgb;
    cv::cvtColor(s.photo.image, rgb, cv::COLOR_BGR2RGB);
    const nlohmann::json r = ReadCard(context, ViewOf(rgb));
    ASSERT_FALSE(r.contains("error")) << c.seed << " " << c.index;
    ASSERT_NE(s.face.fields.at(c.field).find(c.part), std::string::npos) << c.index;
    const std::string text = r["fields"][c.field]["text"];
    EXPECT_NE(text.find(c.part), std::string::npos)
        << c.seed << " card " << c.index << " " << c.field << ": " << text;
  }
}
#endif

}  // namespace
}  // namespace read
}  // namespace idchar
