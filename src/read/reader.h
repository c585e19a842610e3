// Reading a field line or a whole card: segmentation, the engine on every
// cell, and the card's own rules. The results are JSON objects exactly as
// `idchar read-line --json` and `idchar read-card --json` print them, so the
// commands and the bindings give the same structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "idchar/recognition.hpp"

namespace idchar {
namespace read {

// An 8-bit image: channels 1 (grey) or 3 (RGB, in that order), rows `stride`
// bytes apart.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 1;
  std::ptrdiff_t stride = 0;
};

// The fields read-line knows: name sex ethnic birth address number authority
// validity.
bool IsKnownField(const std::string& field);

// Thrown for a caller's mistake (unknown field, box outside the image, bad
// image); the message says which.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One printed line of `field` inside `line` (right and bottom exclusive).
nlohmann::json ReadLine(RecognitionContext& context, const ImageView& image, const CharBox& line,
                        const std::string& field);

// A photograph or scan of a card's front or back. With no card found the
// object has "error": "no card found" and no "fields".
nlohmann::json ReadCard(RecognitionContext& context, const ImageView& image);

}  // namespace read
}  // namespace idchar
