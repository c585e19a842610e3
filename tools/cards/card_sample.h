// One synthetic card sample: identity, face and photograph from one seed.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "card_face.h"
#include "card_identity.h"
#include "card_photo.h"

namespace idchar {
namespace cards {

struct CardSample {
  Identity identity;
  CardFace face;
  Photo photo;
};

// Sample `index` of run `seed`: the same bits for the same pair, whichever
// thread or order draws it.
CardSample MakeCardSample(const IdentityMaker& maker, CardFonts& fonts, std::uint64_t seed,
                          std::uint32_t index, const std::string& side, const PhotoOptions& photo);

// The ground truth as written beside the images.
nlohmann::json SampleTruth(const CardSample& sample, const std::string& file);

}  // namespace cards
}  // namespace idchar
