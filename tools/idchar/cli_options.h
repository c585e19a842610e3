// Options of `idchar recognise` and the exit status of every subcommand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace idchar {
namespace cli {

// Exit status of the idchar command, documented in its --help text.
enum ExitStatus : int {
  kExitRecognised = 0,
  kExitRejected = 1,         // the engine found no contrast in the box
  kExitUsage = 2,            // invalid arguments, box syntax, range or count
  kExitImageMissing = 3,     // the image file cannot be opened
  kExitImageUnreadable = 4,  // not a PNG, JPEG, BMP or PGM image, or damaged
  kExitBadBox = 5,           // the box is empty or reaches outside the image
  kExitNoEngine = 6,         // the engine did not load (data files missing or invalid)
  kExitUnavailable = 7,      // the subcommand is not part of this build
};

constexpr std::int32_t kLastClass = 4409;
constexpr std::int32_t kMaxCandidates = 10;

// Right and bottom exclusive, as the engine takes a box.
struct Box {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

enum class Field { kChinese, kSurname, kNumber, kRange };

struct RecogniseOptions {
  std::string image;
  bool haveBox = false;
  Box box;
  Field field = Field::kChinese;
  std::int32_t first = 0;  // the class range searched, for every field
  std::int32_t last = 4398;
  std::int32_t top = kMaxCandidates;
  bool json = false;
  bool help = false;
};

// Parses the arguments after `recognise`. Options take their value as the
// next argument or after '='. False with a message on any error.
bool ParseRecogniseArgs(const std::vector<std::string>& args, RecogniseOptions* options,
                        std::string* error);

const char* FieldName(Field field);

}  // namespace cli
}  // namespace idchar
