// Validation of the caller's box before anything reads the page.
#include <cstdint>

#include "prep/prep.h"

namespace idchar {

bool BoxIsUsable(const PageBox& box) {
  if (box.pageRows == nullptr) return false;
  if (box.top < 0 || box.left < 0) return false;
  if (box.width < 1 || box.height < 1) return false;
  // 64-bit differences: bounds near the int32 limits must not wrap into a
  // plausible size.
  const std::int64_t columns = static_cast<std::int64_t>(box.right) - box.left;
  const std::int64_t rows = static_cast<std::int64_t>(box.bottom) - box.top;
  return columns == box.width && rows == box.height;
}

}  // namespace idchar
