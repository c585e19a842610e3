// The golden-results cases: deterministic pages and boxes (every scale step,
// page edges, flat and unusable boxes, every export's range) whose results
// are committed in data/golden/expected.tsv. Plain standard C++, so the
// Windows test host builds the very same cases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace idchar_test {

struct GoldenPage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t*> rows;
};

struct GoldenCase {
  std::string name;
  int page = 0;  // index into GoldenSet::pages, or -1 for a null page
  std::int32_t top = 0, bottom = 0, left = 0, right = 0, width = 0, height = 0;
  std::int32_t first = 0, last = 0;
};

struct GoldenSet {
  std::vector<std::unique_ptr<GoldenPage>> pages;
  std::vector<GoldenCase> cases;
};

GoldenSet MakeGoldenSet();

// The golden models: an ordinary seeded one, one holding NaN, infinite and
// huge values, and one with a zero divisor.
enum class GoldenModel { kOrdinary, kNonFinite, kZeroDivisor };
constexpr GoldenModel kGoldenModels[] = {GoldenModel::kOrdinary, GoldenModel::kNonFinite,
                                         GoldenModel::kZeroDivisor};
const char* GoldenModelName(GoldenModel model);
// Writes IdCardCode.dat and chinese.lib of that model into `directory`.
bool WriteGoldenDataFiles(const std::string& directory, GoldenModel model);

std::uint64_t Fnv1a64(const void* data, std::size_t bytes);

// One line of the expected file: name, status, codes and distances.
std::string FormatResultLine(const std::string& name, std::int32_t status,
                             const std::uint16_t codes[10], const std::int32_t distances[10]);

}  // namespace idchar_test
