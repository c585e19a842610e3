// The recognition driver: page and box in, ten ranked character codes out.
#include <cmath>
#include <cstring>

#include "api/engine.h"
#include "idchar.h"

namespace idchar {
namespace {

constexpr std::int32_t kReportedCandidates = 10;

void WriteFailure(RecogResult* result) {
  // Field by field: the two gaps of the record belong to the caller.
  result->status = 0;
  for (std::int32_t k = 0; k < kReportedCandidates; ++k) {
    result->codes[k] = kFailureCode;
    result->distances[k] = kFailureDistance;
  }
}

}  // namespace

std::int32_t DistanceToInt(float distance) {
  if (std::isnan(distance)) return INT32_MAX;
  // 2^31 is exact in float; everything at or beyond it saturates.
  if (distance >= 2147483648.0f) return INT32_MAX;
  if (distance <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(distance);
}

bool ExtractFeatures(Engine& engine, const PageBox& box) {
  if (!FeatureStagesReady(engine) || !BoxIsUsable(box)) return false;
  std::int32_t scaledWidth = 0;
  std::int32_t scaledHeight = 0;
  RescaleBox(box, engine.workImage, &scaledWidth, &scaledHeight);
  // Ink becomes bright, so that what is measured from here on is the ink.
  InvertRegion(engine.workImage, scaledWidth, scaledHeight);
  if (!StretchContrast(engine.workImage, scaledHeight, scaledWidth)) return false;
  NormaliseByCentroid(engine.normaliser, &engine.workImage, 0, 0, scaledWidth, scaledHeight,
                      &engine.charImage);
  std::memset(engine.paddedImage.rows[0], 0,
              static_cast<std::size_t>(kPaddedImageSide) * kPaddedImageSide);
  SmoothIntoPadded(engine.charImage, engine.paddedImage, 0, 0, kCharImageSide, kCharImageSide,
                   kSmoothDirectionalMax);
  engine.bank.Filter(engine.charImage.rows[0], engine.responseBuffer);
  engine.bank.Quantise(engine.responseBuffer);
  engine.bank.Pool(engine.responseBuffer, engine.featureVector, kPoolBlock);
  return true;
}

void RunRecognition(Engine& engine, const CharImageInfo* info, RecogResult* result,
                    std::int32_t first, std::int32_t last) {
  engine.classRange.first = first;
  engine.classRange.last = last;
  if (result == nullptr) return;
  // Calls the engine cannot serve safely (not loaded, no record, a range
  // outside the classes, an unusable box) get the failure result.
  if (info == nullptr || !EngineIsLoaded(engine) || !ClassRangeIsValid(engine.classRange)) {
    WriteFailure(result);
    return;
  }
  PageBox box;
  box.pageRows = info->pageRows;
  box.top = info->top;
  box.bottom = info->bottom;
  box.left = info->left;
  box.right = info->right;
  box.width = info->width;
  box.height = info->height;
  if (!ExtractFeatures(engine, box)) {
    WriteFailure(result);
    return;
  }
  ClassifyFeatures(engine.model, engine.classRange, engine.featureVector);

  std::int32_t ranked = last - first + 1;
  result->status = 1;
  for (std::int32_t k = 0; k < kReportedCandidates; ++k) {
    if (k < ranked) {
      const Candidate& candidate = engine.model.candidateList[k];
      result->codes[k] = engine.codeTable[candidate.classIndex];
      result->distances[k] = DistanceToInt(candidate.distance);
    } else {
      // A range of fewer than ten classes has no further candidates.
      result->codes[k] = kFailureCode;
      result->distances[k] = kFailureDistance;
    }
  }
}

}  // namespace idchar
