// Image files handed in by path: decoded by the commands' own loaders, so a
// path gives the same pixels here as on the command line.
#pragma once

#include <string>

#include "page_array.h"

namespace idchar {
namespace python {

// Grey pixels of the file, as `idchar recognise` reads it. Throws
// ImageFileError when it cannot be opened, ImageError when it cannot be
// decoded. Needs no GIL.
Pixels LoadImageFile(const std::string& path);

#ifdef IDCHAR_HAVE_READER
// RGB pixels of the file, as `idchar read-line` and `read-card` read it (the
// reader tells the card's printed labels by colour). Same errors.
Pixels LoadReadImageFile(const std::string& path);
#endif

}  // namespace python
}  // namespace idchar
