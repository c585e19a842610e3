/*
 * Builds and frees an image from two allocations, the row-pointer array and one pixel block, with
 * rows[0] doubling as the handle that releases the block.
 */
#include "common/row_image.h"

#include "common/alloc.h"

namespace idchar {

bool AllocateRowImage(RowImage& image, std::int32_t width, std::int32_t height) {
  ReleaseRowImage(image);
  if (width <= 0 || height <= 0) return false;
  image.rows = AllocateArray<std::uint8_t*>(static_cast<std::size_t>(height));
  if (image.rows == nullptr) return false;
  std::uint8_t* block = AllocateArray<std::uint8_t>(static_cast<std::size_t>(width) *
                                                    static_cast<std::size_t>(height));
  if (block == nullptr) {
    // Frees the array directly, since ReleaseRowImage would read rows[0], which is still
    // uninitialised here.
    ReleaseBytes(image.rows);
    image.rows = nullptr;
    return false;
  }
  for (std::int32_t y = 0; y < height; ++y)
    image.rows[y] = block + static_cast<std::size_t>(y) * width;
  image.width = width;
  image.height = height;
  return true;
}

void ReleaseRowImage(RowImage& image) {
  if (image.rows != nullptr) {
    // The block goes first because its address is read from the array.
    ReleaseBytes(image.rows[0]);
    ReleaseBytes(image.rows);
  }
  image.rows = nullptr;
  image.width = 0;
  image.height = 0;
}

}  // namespace idchar
