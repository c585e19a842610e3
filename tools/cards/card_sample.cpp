/*
 * Makes one card by passing a single generator through identity, face and photograph in turn, then
 * builds its truth record from that finished sample. Each index gets its own derived seed, so a
 * card can be made without those before it.
 */
#include "card_sample.h"

namespace idchar {
namespace cards {

CardSample MakeCardSample(const IdentityMaker& maker, CardFonts& fonts, std::uint64_t seed,
                          std::uint32_t index, const std::string& side, const PhotoOptions& photo) {
  CardSample s;
  synth::SampleRng rng(synth::DeriveSampleSeed(seed, 0x43415244u, index, 0));
  s.identity = maker.Make(rng);
  // The coin is tossed only for "both", so the same index can differ in its later draws between
  // "front" and "both".
  const bool front = side == "front" || (side == "both" && rng.Chance(0.5));
  s.face = front ? RenderFront(fonts, s.identity, rng) : RenderBack(fonts, s.identity, rng);
  s.photo = Photograph(s.face.image, photo, rng);
  return s;
}

nlohmann::json SampleTruth(const CardSample& sample, const std::string& file) {
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& f : sample.face.fields)
    fields[f.first == "number" ? "id_number" : f.first] = f.second;
  nlohmann::json corners = nlohmann::json::array();
  for (const cv::Point2f& p : sample.photo.corners) corners.push_back({p.x, p.y});
  return {{"file", file},
          {"side", sample.face.side},
          {"fields", fields},
          {"corners", corners},
          {"rotation", sample.photo.rotation},
          {"width", sample.photo.image.cols}};
}

}  // namespace cards
}  // namespace idchar
