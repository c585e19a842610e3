// A flat card face (front or back) as printed: the tinted ground with wavy
// lines and a faint emblem, blue labels, black data, the photo area.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "card_identity.h"
#include "card_text.h"
#include "font_inventory.h"
#include "synth_rng.h"

namespace idchar {
namespace cards {

// The faces a card is printed with; data faces vary between cards. Where a
// preferred face is not installed another one of the list stands in (the
// labels and the back's title fall back to a data face); ok() needs OCR-B,
// one Chinese Hei face and one Latin sans face.
class CardFonts {
 public:
  CardFonts();
  bool ok() const;
  std::string missing() const;
  synth::FaceCache& cache() { return cache_; }
  std::size_t label() const { return label_; }
  std::size_t number() const { return 1; }
  std::size_t title() const { return title_; }
  // Hei faces for names and addresses; Latin sans faces for dates.
  const std::vector<std::size_t>& data() const { return data_; }
  const std::vector<std::size_t>& digits() const { return digits_; }

 private:
  std::vector<synth::FontSpec> specs_;
  synth::FaceCache cache_;
  std::vector<std::size_t> data_, digits_;
  std::size_t label_ = 0, title_ = 2;
  std::vector<bool> present_;
};

struct CardFace {
  cv::Mat image;     // BGR, kCardWidth by kCardHeight
  std::string side;  // front or back
  // Field name -> text and the characters drawn (ink boxes on the card).
  std::map<std::string, std::string> fields;
  std::map<std::string, std::vector<DrawnChar>> chars;
};

constexpr int kCardWidth = 1000;
constexpr int kCardHeight = 631;  // 85.6 by 54 mm

CardFace RenderFront(CardFonts& fonts, const Identity& id, synth::SampleRng& rng);
CardFace RenderBack(CardFonts& fonts, const Identity& id, synth::SampleRng& rng);

}  // namespace cards
}  // namespace idchar
