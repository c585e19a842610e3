/*
 * Gathers what the sample generator draws from (charset, fonts, coverage, character pools) and
 * picks a font for a class at random. BuildUniverse fills a SampleUniverse that ChooseFont then
 * only reads, so the build comes first. A class index is a position in the charset, and coverage
 * is indexed by font, then by class.
 */
#include "feature_batch.h"

#include <algorithm>
#include <thread>

#include "form_check.h"
#include "synth_rng.h"

namespace idchar {
namespace synth {

bool IsNumberClass(std::int32_t classIndex) {
  return classIndex >= kNumberFirst && classIndex <= kNumberLast;
}

void BuildUniverse(std::vector<CharsetEntry> charset, std::vector<FontSpec> fonts,
                   SampleUniverse* u, std::int32_t threads) {
  u->charset = std::move(charset);
  u->fonts = std::move(fonts);
  std::vector<std::uint32_t> cps;
  for (const CharsetEntry& e : u->charset) cps.push_back(e.codepoint);
  u->coverage = ComputeCoverage(u->fonts, cps);
  u->chinesePool.clear();
  u->digitPool.clear();
  for (std::size_t c = 0; c < u->charset.size(); ++c) {
    if (IsNumberClass(static_cast<std::int32_t>(c))) {
      u->digitPool.push_back(u->charset[c].codepoint);
    } else if (c < 1200) {
      // The commoner characters are enough for neighbours.
      u->chinesePool.push_back(u->charset[c].codepoint);
    }
  }
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
  if (threads <= 0)
    threads = static_cast<std::int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  u->formChecks = CheckFaceForms(u, threads);
}

namespace {

double FaceWeight(const FontSpec& f, bool digit) {
  if (digit) return f.digits ? f.digitWeight : 0.0;
  return f.chinese ? f.chineseWeight : 0.0;
}

}  // namespace

std::int32_t ChooseFont(const SampleUniverse& u, std::int32_t classIndex, std::uint64_t seed) {
  const bool digit = IsNumberClass(classIndex);
  double total = 0.0;
  for (std::size_t f = 0; f < u.fonts.size(); ++f) {
    if (!u.coverage[f][classIndex]) continue;
    total += FaceWeight(u.fonts[f], digit);
  }
  if (total <= 0.0) return -1;
  SampleRng rng(seed);
  double pick = rng.Unit() * total;
  // The fallback for rounding, should the subtractions leave pick at or above the last weight.
  // With weights 2, 1 and 1, a draw of 0.6 gives pick 2.4, then 0.4, so the second font wins.
  std::int32_t last = -1;
  for (std::size_t f = 0; f < u.fonts.size(); ++f) {
    if (!u.coverage[f][classIndex]) continue;
    const double w = FaceWeight(u.fonts[f], digit);
    if (w <= 0.0) continue;
    last = static_cast<std::int32_t>(f);
    if (pick < w) return last;
    pick -= w;
  }
  return last;
}

}  // namespace synth
}  // namespace idchar
