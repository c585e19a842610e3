// Image files handed in by path: decoded by the command's own loader (PNG,
// JPEG, BMP, PGM/PPM and what else stb_image knows), so a path gives the same
// page here as on the command line.
#pragma once

#include <string>

#include "page_array.h"

namespace idchar {
namespace python {

// Grey pixels of the file. Throws ImageFileError when it cannot be opened,
// ImageError when it cannot be decoded. Needs no GIL.
Pixels LoadImageFile(const std::string& path);

}  // namespace python
}  // namespace idchar
