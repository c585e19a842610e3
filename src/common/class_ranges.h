// The class ranges and sizes that the engine, its exports and every tool
// share: one place for the numbers a model file and a code table are built on.
#pragma once

#include <cstdint>

namespace idchar {
namespace classes {

constexpr std::int32_t kTotal = 4410;  // classes in a model and a code table
// Inclusive ranges; the family-name characters are the first Chinese classes.
constexpr std::int32_t kChineseFirst = 0;
constexpr std::int32_t kChineseLast = 4398;
constexpr std::int32_t kFamilyNameFirst = 0;
constexpr std::int32_t kFamilyNameLast = 712;
constexpr std::int32_t kNumberFirst = 4399;  // 0..9, then X
constexpr std::int32_t kNumberLast = 4409;
constexpr std::int32_t kLast = kTotal - 1;

constexpr std::int32_t kFeatureBytes = 512;  // one feature vector
constexpr std::int32_t kReportedCandidates = 10;
constexpr std::int64_t kModelFileBytes = 19879084;  // chinese.lib

static_assert(kNumberLast == kLast, "the number classes close the list");
static_assert(kChineseLast + 1 == kNumberFirst, "no gap between the fields");

}  // namespace classes
}  // namespace idchar
