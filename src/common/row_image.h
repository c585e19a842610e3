// A byte image addressed through row pointers. Images the engine creates keep
// their pixels in one block in row order (row i at byte i * width), which the
// filtering and the clearing of the padded image rely on.
#pragma once

#include <cstdint>

namespace idchar {

struct RowImage {
  std::uint8_t** rows = nullptr;  // rows[y][x] is pixel (x, y)
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Obtains the row-pointer array, then one width * height block; rows[0] is
// the block. On failure nothing stays held and false is returned.
bool AllocateRowImage(RowImage& image, std::int32_t width, std::int32_t height);
// Releases the block (if held) and then the row array; idempotent.
void ReleaseRowImage(RowImage& image);

}  // namespace idchar
