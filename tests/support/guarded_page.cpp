/*
 * Gives a test a page whose every row is a separate block with guard bytes on both sides, plus one
 * guard row above and one below. Stray writes are found by Intact, which compares everything with
 * the recorded contents; under AddressSanitizer the guards are also poisoned, so a stray read is
 * reported as it happens. The poison has to be lifted whenever the class itself touches the
 * guards.
 */
#include "support/guarded_page.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define IDCHAR_GUARDED_PAGE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested, because a compiler without __has_feature could not parse the call in one joint
// condition.
#define IDCHAR_GUARDED_PAGE_ASAN 1
#endif
#endif
#ifdef IDCHAR_GUARDED_PAGE_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace idchar_test {

GuardedPage::GuardedPage(std::int32_t width, std::int32_t height, const Fill& fill,
                         std::uint8_t guardValue)
    : width_(width), height_(height), guardValue_(guardValue) {
  // A height of 3 gives 5 lines: 0 and 4 are guard rows, 1 to 3 hold page rows 0 to 2.
  const std::size_t lineCount = static_cast<std::size_t>(height) + 2;
  rowPointers_.reset(new const std::uint8_t*[lineCount]);
  expected_.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t line = 0; line < lineCount; ++line) {
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[LineBytes()]);
    std::memset(block.get(), guardValue, LineBytes());
    const bool isPageRow = line >= 1 && line <= static_cast<std::size_t>(height);
    if (isPageRow) {
      const std::int32_t y = static_cast<std::int32_t>(line - 1);
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t v = fill(x, y);
        block[kGuardBytes + x] = v;
        expected_[static_cast<std::size_t>(y) * width + x] = v;
      }
    }
    // Points past the left guard, so index 0 is the first pixel and -1 a guard byte. It has to be
    // taken before the move below empties block.
    rowPointers_[line] = block.get() + kGuardBytes;
    lines_.push_back(std::move(block));
  }
  // Last, since filling the lines writes to the guards.
  SetGuardPoison(true);
}

// Runs before the members are destroyed, so the blocks are still there to be unpoisoned.
GuardedPage::~GuardedPage() { SetGuardPoison(false); }

void GuardedPage::SetGuardPoison(bool poisoned) const {
#ifdef IDCHAR_GUARDED_PAGE_ASAN
  for (std::size_t line = 0; line < lines_.size(); ++line) {
    std::uint8_t* block = lines_[line].get();
    const bool isPageRow = line >= 1 && line <= static_cast<std::size_t>(height_);
    // Guard rows are guard bytes throughout; page rows only around the pixels.
    const std::size_t pieces[2][2] = {
        {0, isPageRow ? kGuardBytes : LineBytes()},
        {kGuardBytes + static_cast<std::size_t>(width_), isPageRow ? kGuardBytes : 0}};
    for (const auto& piece : pieces) {
      // A guard row is one piece covering the whole line; its second has length 0.
      if (piece[1] == 0) continue;
      if (poisoned) {
        __asan_poison_memory_region(block + piece[0], piece[1]);
      } else {
        __asan_unpoison_memory_region(block + piece[0], piece[1]);
      }
    }
  }
#else
  (void)poisoned;
#endif
}

::testing::AssertionResult GuardedPage::Intact() const {
  // The comparison reads the guards itself, which would be reported while they are poisoned.
  SetGuardPoison(false);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  // Ends at the first difference, so the message names a single byte.
  for (std::size_t line = 0; line < lines_.size() && result; ++line) {
    const std::uint8_t* block = lines_[line].get();
    const bool isPageRow = line >= 1 && line <= static_cast<std::size_t>(height_);
    const std::int32_t y = static_cast<std::int32_t>(line) - 1;
    for (std::size_t i = 0; i < LineBytes(); ++i) {
      const bool isPixel = isPageRow && i >= kGuardBytes && i < kGuardBytes + width_;
      const std::int32_t x = static_cast<std::int32_t>(i) - static_cast<std::int32_t>(kGuardBytes);
      // Guard rows have y of -1 or the height, so the recorded pixels are looked up for page rows
      // alone.
      const std::uint8_t want = isPixel ? at(x, y) : guardValue_;
      if (block[i] != want) {
        result = ::testing::AssertionFailure()
                 << (isPixel ? "pixel" : "guard byte") << " at column " << x << " of row " << y
                 << " is " << int{block[i]} << ", expected " << int{want};
        break;
      }
    }
  }
  // Restored on success and failure alike, so the page stays guarded for further use.
  SetGuardPoison(true);
  return result;
}

}  // namespace idchar_test
