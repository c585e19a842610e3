/*
 * Paints a flat synthetic card face from an Identity and returns it with the expected text per
 * field and the characters drawn for it, so that a reader's output can be compared with the
 * picture. RenderFront and RenderBack work from the bottom layer up: the ground, then the picture
 * elements, then text through DrawText. Both index the font lists of CardFonts without a check of
 * their own, so ok() has to hold before either is called. Sizes, tints and faces vary through the
 * one SampleRng passed along, so a draw added or moved shifts the values that later draws get.
 */
#include "card_face.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace idchar {
namespace cards {
namespace {

synth::FontSpec CardFont(const char* name, const std::string& path, int index) {
  synth::FontSpec s;
  s.name = name;
  s.path = path;
  s.faceIndex = index;
  return s;
}

// The positions in this list are the font numbers used elsewhere: number() returns 1, label_ and
// title_ start at 0 and 2, and the constructor takes 3 to 5 as data faces and 6 and 7 as digit
// faces. An entry inserted in the middle would shift those roles.
std::vector<synth::FontSpec> CardFontSpecs() {
  const std::string noto = "/usr/share/fonts/opentype/noto/";
  return {CardFont("noto-sans-light", noto + "NotoSansCJK-Light.ttc", 2),
          CardFont("ocr-b", "/usr/share/fonts/opentype/ocr-b/OCRB.otf", 0),
          CardFont("noto-serif-bold", noto + "NotoSerifCJK-Bold.ttc", 2),
          CardFont("wqy-zenhei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0),
          CardFont("noto-sans-regular", noto + "NotoSansCJK-Regular.ttc", 2),
          CardFont("noto-sans-medium", noto + "NotoSansCJK-Medium.ttc", 2),
          CardFont("liberation-sans",
                   "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0),
          CardFont("dejavu-sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0)};
}

// Card colours, BGR.
const cv::Scalar kLabelBlue(185, 120, 20);
const cv::Scalar kInk(30, 30, 30);

void Ground(cv::Mat* card, synth::SampleRng& rng, bool front) {
  const double tint = rng.Uniform(0, 1);
  // Tint 0 gives BGR (236, 240, 242), a slightly warm white, and tint 1 gives (246, 236, 236), a
  // slightly blue one.
  const cv::Scalar paper(236 + 10 * tint, 240 - 4 * tint, 242 - 6 * tint);
  card->setTo(paper);
  // Fine wavy lines: pink and light blue families, like the guilloche.
  for (int family = 0; family < 2; ++family) {
    const cv::Scalar colour = family == 0 ? cv::Scalar(215, 195, 238) : cv::Scalar(238, 215, 190);
    const double period = rng.Uniform(40, 90);
    const double amp = rng.Uniform(4, 12);
    const double phase = rng.Uniform(0, 6.28);
    // Lines lie 9 pixels apart, with the second family 4.5 lower, between those of the first. At
    // 631 rows this makes 72 lines, the last at y 639, past the edge, so the bottom stays covered
    // where a wave swings up by as much as 12 pixels.
    for (int k = 0; k < card->rows / 9 + 2; ++k) {
      std::vector<cv::Point> pts;
      const double y0 = k * 9.0 + family * 4.5;
      // The phase grows by 0.35 radians per line, so neighbouring waves drift sideways instead of
      // running parallel.
      for (int x = 0; x <= card->cols; x += 6)
        pts.emplace_back(
            x, static_cast<int>(y0 + amp * std::sin(x / period * 6.283 + phase + k * 0.35)));
      cv::polylines(*card, pts, false, colour, 1, cv::LINE_AA);
    }
  }
  // The faint emblem (rings and rays) of the ground.
  const cv::Point centre(
      front ? static_cast<int>(0.45 * card->cols) : static_cast<int>(0.6 * card->cols),
      static_cast<int>(0.55 * card->rows));
  for (int r = 60; r <= 200; r += 14)
    cv::circle(*card, centre, r, cv::Scalar(225, 215, 235), 1, cv::LINE_AA);
}

// Fills the photo box, x 620 to 930 and y 63 to 504, with a plain background and a stylised bust.
// The box comes from the card constants and not from the image, so the image must have full card
// size or the region falls outside it. An address line of 11 characters at its largest size ends
// near x 598, just left of the box.
void PhotoArea(cv::Mat* card, synth::SampleRng& rng) {
  const cv::Rect area(static_cast<int>(0.62 * kCardWidth), static_cast<int>(0.10 * kCardHeight),
                      static_cast<int>(0.31 * kCardWidth), static_cast<int>(0.70 * kCardHeight));
  const double shade = rng.Uniform(190, 235);
  (*card)(area).setTo(cv::Scalar(shade, shade - 5, shade - 15));
  const cv::Point head(area.x + area.width / 2, area.y + static_cast<int>(area.height * 0.38));
  const double skin = rng.Uniform(90, 170);
  cv::ellipse(*card, head, cv::Size(area.width / 4, area.height / 4), 0, 0, 360,
              cv::Scalar(skin - 30, skin - 10, skin + 20), cv::FILLED, cv::LINE_AA);
  // Angles 180 to 360 give the upper half of an ellipse, since y grows downward. This half covers
  // the top of the head, 4 pixels wider on each side, so it has to be drawn after it.
  cv::ellipse(*card, cv::Point(head.x, head.y - area.height / 8),
              cv::Size(area.width / 4 + 4, area.height / 7), 0, 180, 360, cv::Scalar(30, 30, 35),
              cv::FILLED, cv::LINE_AA);
  // Centred on the lower edge of the box, so the upper half forms shoulders that fill the width
  // and do not spill below.
  cv::ellipse(*card, cv::Point(head.x, area.y + area.height),
              cv::Size(area.width / 2, area.height / 3), 0, 180, 360, cv::Scalar(50, 45, 60),
              cv::FILLED, cv::LINE_AA);
}

// Varies the nominal size by up to 3 percent either way: 45 pixels become 43.65 to 46.35. Each
// call takes a new draw, so texts that must match in size have to share one style.
synth::GlyphStyle Style(double em, synth::SampleRng& rng) {
  synth::GlyphStyle s;
  s.emPixels = em * rng.Uniform(0.97, 1.03);
  return s;
}

}  // namespace

// cache_ is built from specs_, which works because the class declares specs_ first. A face counts
// as present when its file can be opened; the content is not examined here.
CardFonts::CardFonts() : specs_(CardFontSpecs()), cache_(specs_) {
  for (const synth::FontSpec& s : specs_) {
    FILE* f = std::fopen(s.path.c_str(), "rb");
    present_.push_back(f != nullptr);
    if (f != nullptr) std::fclose(f);
  }
  for (std::size_t i : {3, 4, 5})
    if (present_[i]) data_.push_back(i);
  for (std::size_t i : {6, 7})
    if (present_[i]) digits_.push_back(i);
  // The front of data_ is the first installed face of entries 3 to 5. With none installed, label_
  // and title_ keep their numbers and ok() is false.
  if (!data_.empty()) {
    if (!present_[label_]) label_ = data_.front();
    if (!present_[title_]) title_ = data_.front();
  }
}

bool CardFonts::ok() const { return present_[1] && !data_.empty() && !digits_.empty(); }

// Names each absent file, including those another face stands in for, so a non-empty result does
// not mean that ok() is false.
std::string CardFonts::missing() const {
  std::string out;
  for (std::size_t i = 0; i < specs_.size(); ++i)
    if (!present_[i]) out += (out.empty() ? "" : ", ") + specs_[i].path;
  return out;
}

CardFace RenderFront(CardFonts& fonts, const Identity& id, synth::SampleRng& rng) {
  CardFace face;
  face.side = "front";
  face.image = cv::Mat(kCardHeight, kCardWidth, CV_8UC3);
  Ground(&face.image, rng, true);
  PhotoArea(&face.image, rng);
  const double W = kCardWidth, H = kCardHeight;
  synth::FaceCache& cache = fonts.cache();
  // One data face and one digit face are drawn per card, so the fields of a card look printed
  // together.
  const std::size_t dataFont =
      fonts.data()[static_cast<std::size_t>(rng.Int(0, static_cast<int>(fonts.data().size()) - 1))];
  const std::size_t digitFont = fonts.digits()[static_cast<std::size_t>(
      rng.Int(0, static_cast<int>(fonts.digits().size()) - 1))];
  const synth::GlyphStyle label = Style(0.026 * W, rng);
  // x is a copy, so the pen movement ends with the call and each label starts from its own fixed
  // position.
  auto drawLabel = [&](const std::string& text, double x, double baseline, double spacing) {
    DrawText(cache, fonts.label(), text, label, spacing, kLabelBlue, &x, baseline, &face.image);
  };
  // Characters are appended because birth and address are drawn in several calls under one field
  // name. The returned pen position lets the birth line carry on where the digits ended.
  auto drawData = [&](const std::string& field, const std::string& text, std::size_t font,
                      const synth::GlyphStyle& style, double spacing, double x, double baseline) {
    std::vector<DrawnChar> drawn =
        DrawText(cache, font, text, style, spacing, kInk, &x, baseline, &face.image);
    face.chars[field].insert(face.chars[field].end(), drawn.begin(), drawn.end());
    return x;
  };
  const double dataX = 0.19 * W;
  // Name: characters about 0.04 W tall.
  const double nameBase = 0.205 * H;
  drawLabel("姓名", 0.07 * W, nameBase, 0.4 * label.emPixels);
  drawData("name", id.name, dataFont, Style(0.045 * W, rng), 0.1 * 0.045 * W, dataX, nameBase);
  face.fields["name"] = id.name;
  // Sex and ethnic group.
  const double sexBase = 0.345 * H;
  drawLabel("性别", 0.07 * W, sexBase, 0.4 * label.emPixels);
  drawData("sex", id.sex, dataFont, Style(0.04 * W, rng), 0, dataX, sexBase);
  drawLabel("民族", 0.29 * W, sexBase, 0.4 * label.emPixels);
  drawData("ethnic", id.ethnic, dataFont, Style(0.04 * W, rng), 0, 0.40 * W, sexBase);
  face.fields["sex"] = id.sex;
  face.fields["ethnic"] = id.ethnic;
  // Birth: Latin digits about 0.03 W tall, the printed 年 月 日 in blue.
  const double birthBase = 0.49 * H;
  drawLabel("出生", 0.07 * W, birthBase, 0.4 * label.emPixels);
  const synth::GlyphStyle digits = Style(0.042 * W, rng);
  const std::string year = id.birth.substr(0, 4);
  // Going through a number drops the leading zero, so 05 is printed as 5. The cuts rely on the
  // form YYYY-MM-DD.
  const std::string month = std::to_string(std::stoi(id.birth.substr(5, 2)));
  const std::string day = std::to_string(std::stoi(id.birth.substr(8, 2)));
  double x = drawData("birth", year, digitFont, digits, 0.5, dataX, birthBase);
  x += 0.012 * W;
  // Drawn directly and not with drawLabel, since x has to move past the sign. The result is
  // discarded, which keeps the blue signs out of chars.
  DrawText(cache, fonts.label(), "年", label, 0, kLabelBlue, &x, birthBase, &face.image);
  x += 0.015 * W;
  x = drawData("birth", month, digitFont, digits, 0.5, x, birthBase);
  x += 0.012 * W;
  DrawText(cache, fonts.label(), "月", label, 0, kLabelBlue, &x, birthBase, &face.image);
  x += 0.015 * W;
  x = drawData("birth", day, digitFont, digits, 0.5, x, birthBase);
  x += 0.012 * W;
  DrawText(cache, fonts.label(), "日", label, 0, kLabelBlue, &x, birthBase, &face.image);
  // The field keeps the full date, while chars follows the print: 1985-05-09 goes with the drawn
  // 1985, 5 and 9, so the two do not line up index by index.
  face.fields["birth"] = id.birth;
  // Address: up to three lines from 0.19 W.
  drawLabel("住址", 0.07 * W, 0.595 * H, 0.4 * label.emPixels);
  const synth::GlyphStyle addr = Style(0.034 * W, rng);
  // Baselines fall near y 375, 429 and 483, above the number at 558. A fourth line would land near
  // 536 and crowd it.
  for (std::size_t i = 0; i < id.addressLines.size(); ++i)
    drawData("address", id.addressLines[i], dataFont, addr, 0.06 * addr.emPixels, dataX,
             0.595 * H + static_cast<double>(i) * 0.085 * H);
  face.fields["address"] = id.address();
  // The number in OCR-B, 0.35 to 0.87 W.
  const double numberBase = 0.885 * H;
  drawLabel("公民身份号码", 0.07 * W, numberBase, 0.1 * label.emPixels);
  synth::GlyphStyle number = Style(0.046 * W, rng);
  // Measured without spacing first; the rest of the 520 pixel width is then shared among the 17
  // gaps of 18 characters. An advance of 450 leaves 70 / 17, about 4.1 pixels per gap. Both calls
  // need the same style, or the number would miss its right end at 0.87 W.
  const double advance = TextAdvance(cache, fonts.number(), id.number, number, 0);
  const double spacing = (0.52 * W - advance) / 17.0;
  drawData("number", id.number, fonts.number(), number, spacing, 0.35 * W, numberBase);
  face.fields["number"] = id.number;
  return face;
}

CardFace RenderBack(CardFonts& fonts, const Identity& id, synth::SampleRng& rng) {
  CardFace face;
  face.side = "back";
  face.image = cv::Mat(kCardHeight, kCardWidth, CV_8UC3);
  Ground(&face.image, rng, false);
  const double W = kCardWidth, H = kCardHeight;
  synth::FaceCache& cache = fonts.cache();
  // The emblem: a red disc with a golden ring, top left.
  const cv::Point centre(static_cast<int>(0.15 * W), static_cast<int>(0.23 * H));
  cv::circle(face.image, centre, static_cast<int>(0.085 * W), cv::Scalar(40, 40, 200), cv::FILLED,
             cv::LINE_AA);
  cv::circle(face.image, centre, static_cast<int>(0.085 * W), cv::Scalar(40, 180, 230), 6,
             cv::LINE_AA);
  cv::circle(face.image, centre, static_cast<int>(0.03 * W), cv::Scalar(40, 200, 240), cv::FILLED,
             cv::LINE_AA);
  const cv::Scalar titleInk(40, 40, 40);
  double x = 0.33 * W;
  // Titles and labels are not recorded; on the back, fields and chars hold authority and validity.
  DrawText(cache, fonts.title(), "中华人民共和国", Style(0.06 * W, rng), 0.012 * W, titleInk, &x,
           0.24 * H, &face.image);
  x = 0.30 * W;
  DrawText(cache, fonts.title(), "居民身份证", Style(0.085 * W, rng), 0.03 * W, titleInk, &x,
           0.46 * H, &face.image);
  const synth::GlyphStyle label = Style(0.028 * W, rng);
  const std::size_t dataFont =
      fonts.data()[static_cast<std::size_t>(rng.Int(0, static_cast<int>(fonts.data().size()) - 1))];
  // At the largest size, 15 full-width characters with their spacing take about 578 pixels and end
  // near x 968 of 1000; a 16th would pass the edge.
  const synth::GlyphStyle data = Style(0.036 * W, rng);
  // Assigns where the front's version appends, so a second call for the same field would replace
  // its characters.
  auto drawData = [&](const std::string& field, const std::string& text, double x0,
                      double baseline) {
    const std::vector<DrawnChar> drawn = DrawText(cache, dataFont, text, data, 0.04 * data.emPixels,
                                                  kInk, &x0, baseline, &face.image);
    face.chars[field] = drawn;
    face.fields[field] = text;
  };
  x = 0.20 * W;
  DrawText(cache, fonts.label(), "签发机关", label, 0.2 * label.emPixels, kLabelBlue, &x, 0.765 * H,
           &face.image);
  drawData("authority", id.authority, 0.39 * W, 0.765 * H);
  x = 0.20 * W;
  DrawText(cache, fonts.label(), "有效期限", label, 0.2 * label.emPixels, kLabelBlue, &x, 0.885 * H,
           &face.image);
  drawData("validity", id.validity, 0.39 * W, 0.885 * H);
  return face;
}

}  // namespace cards
}  // namespace idchar
