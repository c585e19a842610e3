// The binding's failures, each raised in Python as the matching class of
// idchar._errors (see module.cpp), with the cause in the message.
#pragma once

#include <stdexcept>

namespace idchar {
namespace python {

// A data file is missing or damaged.
struct ModelLoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The box is empty, inverted or not inside the page.
struct BoxError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// An image file that cannot be read, or an array that is not an image.
struct ImageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The image file does not exist or cannot be opened.
struct ImageFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// This build has no reader.
struct ReaderUnavailableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace python
}  // namespace idchar
