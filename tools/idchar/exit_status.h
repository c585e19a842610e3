// Exit status of the idchar command, documented in its help, the README and
// idchar.1. A batch exits with the largest status of any of its items.
#pragma once

namespace idchar {
namespace cli {

enum ExitStatus : int {
  kExitRecognised = 0,
  kExitRejected = 1,         // the engine found no contrast in a box
  kExitUsage = 2,            // invalid arguments, box syntax, range or count
  kExitImageMissing = 3,     // an image cannot be opened (absent, a directory)
  kExitImageUnreadable = 4,  // not a PNG, JPEG, BMP or PNM image, damaged, or a read error
  kExitBadBox = 5,           // a box is empty or reaches outside its image
  kExitNoEngine = 6,         // the model did not load (data files missing or invalid)
  kExitUnavailable = 7,      // the command is not part of this build
  kExitImageTooLarge = 8,    // an image over 256 MiB or 100 megapixels
};

}  // namespace cli
}  // namespace idchar
