/*
 * Checks a numpy array and describes it as Pixels, in place when its rows are packed and through a
 * copy otherwise, then turns Pixels into the grey rows the engine reads. The first step handles
 * Python objects and needs the GIL; the second works on raw memory and runs without it.
 */
#include "page_array.h"

#include <climits>
#include <string>

#include "errors.h"
#include "image_input.h"

namespace py = pybind11;

namespace idchar {
namespace python {

Pixels PixelsFromArray(const py::array& array) {
  // Kind and item size are tested as well as the type; a bool array also has one-byte items, but
  // its kind is 'b'.
  if (!py::isinstance<py::array_t<std::uint8_t>>(array) || array.dtype().kind() != 'u' ||
      array.itemsize() != 1) {
    throw ImageError("an image array must have dtype uint8, not " +
                     std::string(py::str(array.dtype())));
  }
  const py::ssize_t dims = array.ndim();
  // A two-dimensional array counts as one channel, and HxWx1 is accepted as grey too.
  const py::ssize_t channels = dims == 3 ? array.shape(2) : 1;
  if ((dims != 2 && dims != 3) || (channels != 1 && channels != 3)) {
    std::string shape;
    for (py::ssize_t i = 0; i < dims; ++i) shape += (i ? "x" : "") + std::to_string(array.shape(i));
    throw ImageError("an image array must be HxW (grey) or HxWx3 (RGB), not " +
                     (shape.empty() ? std::string("a scalar") : shape));
  }
  // The last test keeps the bytes of a row within int: 800,000,000 RGB columns fit as a width, but
  // need 2,400,000,000 bytes.
  if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > INT_MAX ||
      array.shape(1) > INT_MAX || array.shape(1) * channels > INT_MAX) {
    throw ImageError("an image array must have at least one row and one column");
  }
  Pixels p;
  p.height = static_cast<std::int32_t>(array.shape(0));
  p.width = static_cast<std::int32_t>(array.shape(1));
  p.channels = static_cast<std::int32_t>(channels);
  // Only the pixels inside a row must be adjacent; the rows may be further apart. A 100-column
  // crop of a 640-wide RGB array has strides (1920, 3, 1) and is used in place, while taking every
  // second column gives a pixel stride of 6 and forces the copy.
  const bool packedRows =
      array.strides(1) == channels && (dims == 2 || array.strides(2) == 1) && array.strides(0) > 0;
  if (packedRows) {
    p.data = static_cast<const std::uint8_t*>(array.data());
    p.stride = array.strides(0);
    // Without this reference the caller's array could be freed while p.data still points into it.
    p.keep = array;
    return p;
  }
  // Views with gaps between pixels or rows running backwards: a packed copy.
  auto packed = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!packed) throw py::error_already_set();
  const std::size_t bytes = static_cast<std::size_t>(p.width) * p.channels * p.height;
  const auto* src = static_cast<const std::uint8_t*>(packed.data());
  p.owned.assign(src, src + bytes);
  p.data = p.owned.data();
  p.stride = static_cast<std::ptrdiff_t>(p.width) * p.channels;
  return p;
}

// The returned rows are pointers only, so `pixels` and `grey` must both outlive them.
PageRows GreyRows(const Pixels& pixels, std::vector<std::uint8_t>& grey) {
  if (pixels.channels == 1)
    return PageRows(pixels.data, pixels.width, pixels.height, pixels.stride);
  grey.resize(static_cast<std::size_t>(pixels.width) * pixels.height);
  for (std::int32_t y = 0; y < pixels.height; ++y) {
    // Steps by stride, not width * channels, because a cropped array keeps its parent's row
    // spacing.
    const std::uint8_t* row = pixels.data + y * pixels.stride;
    std::uint8_t* out = grey.data() + static_cast<std::size_t>(y) * pixels.width;
    for (std::int32_t x = 0; x < pixels.width; ++x) {
      out[x] = tools::GreyOfPixel(row + x * pixels.channels, pixels.channels);
    }
  }
  return PageRows(grey.data(), pixels.width, pixels.height, pixels.width);
}

}  // namespace python
}  // namespace idchar
