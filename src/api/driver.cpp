// The recognition driver: page and box in, ten ranked character codes out.
#include <cmath>
#include <cstring>

#include "api/engine.h"
#include "idchar.h"

namespace idchar {
namespace {

constexpr std::int32_t kReportedCandidates = 10;

}  // namespace

void WriteFailureResult(RecogResult* result) {
  // Field by field: the two gaps of the record belong to the caller.
  result->status = 0;
  for (std::int32_t k = 0; k < kReportedCandidates; ++k) {
    result->codes[k] = kFailureCode;
    result->distances[k] = kFailureDistance;
  }
}

std::int32_t DistanceToInt(float distance) {
  if (std::isnan(distance)) return INT32_MAX;
  // 2^31 is exact in float; everything at or beyond it saturates.
  if (distance >= 2147483648.0f) return INT32_MAX;
  if (distance <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(distance);
}

bool ExtractFeatures(const FeatureStages& stages, EngineContext& context, const PageBox& box) {
  if (!FeatureStagesBuilt(stages) || !ContextIsReady(context) || !BoxIsUsable(box)) return false;
  std::int32_t scaledWidth = 0;
  std::int32_t scaledHeight = 0;
  RescaleBox(box, context.workImage, &scaledWidth, &scaledHeight, *stages.prep);
  // Ink becomes bright, so that what is measured from here on is the ink.
  if (!InvertAndStretchContrast(context.workImage, scaledHeight, scaledWidth, *stages.prep))
    return false;
  // The normalised character goes straight into the zero-bordered image
  // the smoothing reads, and the smoothing writes the character image.
  std::memset(context.paddedImage.rows[0], 0,
              static_cast<std::size_t>(kPaddedImageSide) * kPaddedImageSide);
  std::uint8_t* interiorRows[kCharImageSide];
  for (std::int32_t r = 0; r < kCharImageSide; ++r)
    interiorRows[r] = context.paddedImage.rows[r + 1] + 1;
  RowImage interior;
  interior.rows = interiorRows;
  interior.width = kCharImageSide;
  interior.height = kCharImageSide;
  NormaliseByCentroid(context.normaliser, &context.workImage, 0, 0, scaledWidth, scaledHeight,
                      &interior, *stages.prep);
  SmoothFromPadded(context.charImage, context.paddedImage, kCharImageSide, kCharImageSide,
                   kSmoothDirectionalMax, *stages.prep);
  const GaborBank& bank = stages.bank;
  bank.Filter(context.charImage.rows[0], context.responseBuffer, context.bankWork);
  bank.QuantiseToFeatures(context.responseBuffer, context.featureVector, context.bankWork);
  return true;
}

bool ExtractFeatures(Engine& engine, const PageBox& box) {
  return ExtractFeatures(engine.loaded.features, engine.context, box);
}

void RunRecognition(Engine& engine, const CharImageInfo* info, RecogResult* result,
                    std::int32_t first, std::int32_t last) {
  RunRecognition(EngineModelIsLoaded(engine.loaded) ? &engine.loaded : nullptr, engine.context,
                 info, result, first, last);
}

void RunRecognition(const EngineModel* model, EngineContext& context, const CharImageInfo* info,
                    RecogResult* result, std::int32_t first, std::int32_t last) {
  context.classRange.first = first;
  context.classRange.last = last;
  if (result == nullptr) return;
  // Calls the engine cannot serve safely (not loaded, no record, a range
  // outside the classes, an unusable box) get the failure result.
  if (info == nullptr || model == nullptr || !EngineModelIsLoaded(*model) ||
      !ContextIsReady(context) || !ClassRangeIsValid(context.classRange)) {
    WriteFailureResult(result);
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
  if (!ExtractFeatures(model->features, context, box)) {
    WriteFailureResult(result);
    return;
  }
  ClassifyFeatures(model->model, context.classifier, context.classRange, context.featureVector);

  std::int32_t ranked = last - first + 1;
  result->status = 1;
  for (std::int32_t k = 0; k < kReportedCandidates; ++k) {
    if (k < ranked) {
      const Candidate& candidate = context.classifier.candidateList[k];
      result->codes[k] = model->codeTable[candidate.classIndex];
      result->distances[k] = DistanceToInt(candidate.distance);
    } else {
      // A range of fewer than ten classes has no further candidates.
      result->codes[k] = kFailureCode;
      result->distances[k] = kFailureDistance;
    }
  }
}

}  // namespace idchar
