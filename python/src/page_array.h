// Images handed in from Python: numpy arrays (grey uint8 HxW, colour uint8
// HxWx3 RGB) used in place where their layout allows, otherwise copied.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "idchar/recognition.hpp"

namespace idchar {
namespace python {

// 8-bit pixels, `channels` 1 (grey) or 3 (RGB) bytes each, rows `stride`
// bytes apart. Owns a copy or keeps the array it points into alive.
struct Pixels {
  const std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 1;
  std::ptrdiff_t stride = 0;
  std::vector<std::uint8_t> owned;
  pybind11::object keep;
};

// Throws ImageError (a ValueError) for anything that is not such an image.
// Call with the GIL held.
Pixels PixelsFromArray(const pybind11::array& array);

// The grey page of an image: grey pixels as they are, colour as luma with
// the command's weights, so an array and its file give the same page.
// Returns rows into `pixels`, or into `grey` when it had to convert.
PageRows GreyRows(const Pixels& pixels, std::vector<std::uint8_t>& grey);

}  // namespace python
}  // namespace idchar
