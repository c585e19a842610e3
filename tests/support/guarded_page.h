// A test page whose rows are separate allocations, each between guard bytes,
// with a guard row above and below. Stages that must read nothing outside a
// box are run on it: a stray write shows in Intact(), a stray read shows as
// the guard value in the output, and under AddressSanitizer the guards are
// poisoned so any access to them stops the test at once.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace idchar_test {

class GuardedPage {
 public:
  using Fill = std::function<std::uint8_t(std::int32_t x, std::int32_t y)>;
  static constexpr std::size_t kGuardBytes = 64;

  // A width by height page with pixel (x, y) = fill(x, y); every guard byte
  // holds `guardValue`.
  GuardedPage(std::int32_t width, std::int32_t height, const Fill& fill,
              std::uint8_t guardValue = 0xA5);
  ~GuardedPage();
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  // Row y (0 to height - 1) addresses the first pixel of page row y.
  const std::uint8_t* const* rows() const { return rowPointers_.get() + 1; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // The pixel as the fill function made it.
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    return expected_[static_cast<std::size_t>(y) * width_ + x];
  }

  // Success when every guard byte and every pixel still holds its value.
  ::testing::AssertionResult Intact() const;

 private:
  std::size_t LineBytes() const { return static_cast<std::size_t>(width_) + 2 * kGuardBytes; }
  void SetGuardPoison(bool poisoned) const;

  std::int32_t width_;
  std::int32_t height_;
  std::uint8_t guardValue_;
  std::vector<std::unique_ptr<std::uint8_t[]>> lines_;  // guard row, rows, guard row
  std::unique_ptr<const std::uint8_t*[]> rowPointers_;  // height + 2 entries
  std::vector<std::uint8_t> expected_;
};

}  // namespace idchar_test
