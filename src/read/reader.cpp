/*
 * Reads the printed fields of a card image into JSON, either one given line (ReadLine) or a whole
 * photographed card (ReadCard). ReadCard finds and rectifies the card, picks the side's regions,
 * reads each region's lines, and maps the boxes back to the photograph. On both routes ReadCells
 * turns a line into cells and DecodeWithLooks turns a field's cells into its value. On the front,
 * birth and sex are checked against the number once all fields are read. Unusable input throws
 * ReadError, while a photograph without a card gives a JSON object with an error.
 */
#include "reader.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/imgproc.hpp>

#include "binarise.h"
#include "card_layout.h"
#include "card_locate.h"
#include "cell_looks.h"
#include "confidence.h"
#include "field_decode.h"
#include "lexicon.h"
#include "line_reader.h"

namespace idchar {
namespace read {
namespace {

double Round3(double v) { return std::round(v * 1000.0) / 1000.0; }

nlohmann::json BoxJson(const CharBox& b) { return {b.left, b.top, b.right, b.bottom}; }

// Each candidate becomes a [text, distance] pair. Confidence is rounded to three places, but the
// score is passed on unrounded.
nlohmann::json CharJson(const CharChoice& c) {
  nlohmann::json candidates = nlohmann::json::array();
  for (const Candidate& k : c.cell.candidates) candidates.push_back({k.text, k.reportedDistance});
  return {{"text", c.text},
          {"box", BoxJson(c.cell.box)},
          {"confidence", Round3(c.confidence)},
          {"score", c.score},
          {"candidates", candidates}};
}

// The image as an OpenCV matrix (no copy), BGR order not needed: the ink
// grey takes the largest channel.
cv::Mat MatOf(const ImageView& image) {
  if (image.pixels == nullptr || image.width <= 0 || image.height <= 0)
    throw ReadError("the image is empty");
  if (image.channels != 1 && image.channels != 3)
    throw ReadError("the image must have 1 (grey) or 3 (RGB) channels, not " +
                    std::to_string(image.channels));
  // The width is widened before the multiplication so that a huge image cannot overflow it. An RGB
  // row of 100 pixels needs a stride of at least 300, and a negative stride fails here too.
  if (image.stride < static_cast<std::ptrdiff_t>(image.width) * image.channels)
    throw ReadError("the image's row stride is shorter than a row");
  // The matrix borrows the caller's pixels, so they must outlive it. The const_cast is there only
  // because cv::Mat takes a non-const pointer; nothing may write through this matrix.
  return cv::Mat(image.height, image.width, image.channels == 1 ? CV_8UC1 : CV_8UC3,
                 const_cast<std::uint8_t*>(image.pixels), static_cast<std::size_t>(image.stride));
}

// The smallest box around all characters, over however many lines they span. Without characters
// the fallback rectangle is used, its width and height turned into right and bottom edges.
CharBox BoxOfLines(const std::vector<CharChoice>& chars, const cv::Rect& fallback) {
  if (chars.empty())
    return {fallback.x, fallback.y, fallback.x + fallback.width, fallback.y + fallback.height};
  CharBox b = chars.front().cell.box;
  for (const CharChoice& c : chars) {
    b.left = std::min(b.left, c.cell.box.left);
    b.top = std::min(b.top, c.cell.box.top);
    b.right = std::max(b.right, c.cell.box.right);
    b.bottom = std::max(b.bottom, c.cell.box.bottom);
  }
  return b;
}

// Card coordinates back to the photograph's.
CharBox ToImage(const CharBox& b, const cv::Mat& inverse) {
  // All four corners are mapped, because perspective turns the upright box into a general
  // quadrilateral whose extremes may lie at any of them.
  std::vector<cv::Point2f> pts = {{static_cast<float>(b.left), static_cast<float>(b.top)},
                                  {static_cast<float>(b.right), static_cast<float>(b.top)},
                                  {static_cast<float>(b.right), static_cast<float>(b.bottom)},
                                  {static_cast<float>(b.left), static_cast<float>(b.bottom)}};
  cv::perspectiveTransform(pts, pts, inverse);
  float x0 = pts[0].x, y0 = pts[0].y, x1 = pts[0].x, y1 = pts[0].y;
  for (const cv::Point2f& p : pts) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  // Rounding goes outwards so that the box still covers the character: 10.2 to 20.1 becomes 10 to
  // 21.
  return {static_cast<std::int32_t>(std::floor(x0)), static_cast<std::int32_t>(std::floor(y0)),
          static_cast<std::int32_t>(std::ceil(x1)), static_cast<std::int32_t>(std::ceil(y1))};
}

}  // namespace

bool IsKnownField(const std::string& field) {
  for (const char* f :
       {"name", "sex", "ethnic", "birth", "address", "number", "authority", "validity"})
    if (field == f) return true;
  return false;
}

nlohmann::json ReadLine(RecognitionContext& context, const ImageView& image, const CharBox& line,
                        const std::string& field) {
  if (!IsKnownField(field))
    throw ReadError("unknown field '" + field +
                    "' (name, sex, ethnic, birth, address, number, authority or validity)");
  const cv::Mat mat = MatOf(image);
  // Right and bottom are exclusive, so a box may end exactly at the image's width and height.
  if (line.left < 0 || line.top < 0 || line.right > image.width || line.bottom > image.height ||
      line.left >= line.right || line.top >= line.bottom)
    throw ReadError("the box " + std::to_string(line.left) + "," + std::to_string(line.top) + "," +
                    std::to_string(line.right) + "," + std::to_string(line.bottom) +
                    " is empty or not inside the " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " image");
  if (!context.ok()) throw ReadError("the recognition context has no usable model");
  const cv::Mat grey = InkGrey(mat);
  const cv::Rect rect(line.left, line.top, line.right - line.left, line.bottom - line.top);
  std::vector<Cell> plain;
  // The scale is 1.0 because the line is read from the image itself, without rectification.
  std::vector<Cell> cells = ReadCells(context, grey, rect, field, 1.0, &plain);
  const FieldValue value = DecodeWithLooks(context, grey, field, plain, std::move(cells));
  nlohmann::json chars = nlohmann::json::array();
  for (const CharChoice& c : value.chars) chars.push_back(CharJson(c));
  nlohmann::json checks = value.checks;
  checks["rules_satisfied"] = value.satisfied;
  return {{"field", field},       {"text", value.text}, {"confidence", Round3(value.confidence)},
          {"score", value.score}, {"chars", chars},     {"checks", checks}};
}

nlohmann::json ReadCard(RecognitionContext& context, const ImageView& image) {
  cv::Mat mat = MatOf(image);
  if (!context.ok()) throw ReadError("the recognition context has no usable model");
  cv::Mat bgr;
  // OpenCV's colour order is needed from here on. The conversion writes to a new matrix, whereas a
  // grey image goes on sharing the caller's pixels.
  if (mat.channels() == 3)
    cv::cvtColor(mat, bgr, cv::COLOR_RGB2BGR);
  else
    bgr = mat;
  const auto corners = LocateCard(bgr);
  if (!corners) return {{"error", "no card found"}};
  const cv::Mat card = RectifyCard(bgr, *corners);
  const std::string side = DetectSide(card);
  const cv::Mat grey = InkGrey(card);
  const std::vector<cv::Point2f> dst = {
      {0, 0},
      {static_cast<float>(kRectifiedWidth), 0},
      {static_cast<float>(kRectifiedWidth), static_cast<float>(kRectifiedHeight)},
      {0, static_cast<float>(kRectifiedHeight)}};
  // Maps rectified coordinates to the photograph's. It relies on the corners running top left, top
  // right, bottom right, bottom left, as dst does.
  const cv::Mat inverse =
      cv::getPerspectiveTransform(dst, std::vector<cv::Point2f>(corners->begin(), corners->end()));

  // Length of the card's top edge in the photograph over the rectified width: an edge twice that
  // width gives 2.0.
  const double photoScale =
      cv::norm((*corners)[1] - (*corners)[0]) / static_cast<double>(kRectifiedWidth);
  nlohmann::json fields = nlohmann::json::object();
  std::map<std::string, FieldValue> values;
  for (const FieldRegion& region : side == "front" ? FrontRegions() : BackRegions()) {
    const std::vector<cv::Rect> lines = FindFieldLines(grey, region);
    std::vector<Cell> cells, plain;
    bool looked = false;
    for (const cv::Rect& l : lines) {
      std::vector<Cell> first;
      const std::vector<Cell> more = ReadCells(context, grey, l, region.field, photoScale, &first);
      cells.insert(cells.end(), more.begin(), more.end());
      looked = looked || !first.empty();
      // plain must match cells one for one across the joined lines, so a line that was not read
      // again adds its ordinary cells. With 10 cells read once and 5 read again, both lists hold
      // 15.
      const std::vector<Cell>& asRead = first.empty() ? more : first;
      plain.insert(plain.end(), asRead.begin(), asRead.end());
    }
    // If no line was read again, plain goes back to empty, the same signal ReadCells gives for a
    // single line.
    if (!looked) plain.clear();
    FieldValue value = DecodeWithLooks(context, grey, region.field, plain, std::move(cells));
    const cv::Rect fallback = lines.empty() ? cv::Rect() : lines.front();
    nlohmann::json checks = value.checks;
    checks["rules_satisfied"] = value.satisfied;
    nlohmann::json chars = nlohmann::json::array();
    for (const CharChoice& c : value.chars) {
      // Only the copy is moved to photograph coordinates; the stored value keeps card coordinates,
      // since the birth's boxes may be mapped again below.
      CharChoice onImage = c;
      onImage.cell.box = ToImage(c.cell.box, inverse);
      chars.push_back(CharJson(onImage));
    }
    nlohmann::json f = {{"text", value.text},
                        {"confidence", Round3(value.confidence)},
                        {"score", value.score},
                        {"box", BoxJson(ToImage(BoxOfLines(value.chars, fallback), inverse))},
                        {"chars", chars},
                        {"checks", checks}};
    // With no line found, the field reports empty text and zeros, whatever the decoder made of no
    // cells.
    if (lines.empty()) f["text"] = "", f["confidence"] = 0.0, f["score"] = 0.0;
    fields[region.key] = f;
    values[region.key] = value;
  }
  // Needs both fields, so it waits until the loop is done. When it returns true, the birth's JSON,
  // already built above, is filled again from the updated value.
  if (side == "front" && AgreeBirthWithNumber(values["id_number"], &values["birth"])) {
    const FieldValue& birth = values["birth"];
    nlohmann::json& f = fields["birth"];
    f["text"] = birth.text;
    f["confidence"] = Round3(birth.confidence);
    f["score"] = birth.score;
    f["chars"] = nlohmann::json::array();
    for (CharChoice c : birth.chars) {
      c.cell.box = ToImage(c.cell.box, inverse);
      f["chars"].push_back(CharJson(c));
    }
    f["checks"] = birth.checks;
    f["checks"]["rules_satisfied"] = birth.satisfied;
  }
  nlohmann::json checks = nlohmann::json::object();
  if (side == "front") {
    const FieldValue& number = values["id_number"];
    const bool checksum = NumberChecksumHolds(number.text);
    checks["id_checksum"] = checksum;
    if (number.text.size() == 18) {
      // Characters 7 to 14 hold the date: 19900307 becomes 1990-03-07, the form the birth text
      // must have to match.
      const std::string birth = number.text.substr(6, 4) + "-" + number.text.substr(10, 2) + "-" +
                                number.text.substr(12, 2);
      checks["birth_matches_id"] = birth == values["birth"].text;
      // The 17th character gives the sex, odd for 男 and even for 女: 3 expects 男. A non-digit fails
      // the check.
      const char s = number.text[16];
      checks["sex_matches_id"] =
          s >= '0' && s <= '9' && ((s - '0') % 2 == 1 ? "男" : "女") == values["sex"].text;
    } else {
      // A number of any other length fails both checks, so the keys are present for every front
      // side.
      checks["birth_matches_id"] = false;
      checks["sex_matches_id"] = false;
    }
  }
  nlohmann::json outline = nlohmann::json::array();
  for (const cv::Point2f& p : *corners) outline.push_back({Round3(p.x), Round3(p.y)});
  return {{"side", side}, {"outline", outline}, {"fields", fields}, {"checks", checks}};
}

}  // namespace read
}  // namespace idchar
