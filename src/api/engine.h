// One engine instance: every buffer a recognition call uses. The exports work
// on one module-wide instance; tools, tests and the trainer make their own.
#pragma once

#include <cstdint>
#include <string>

#include "classify/classifier.h"
#include "common/row_image.h"
#include "features/gabor_bank.h"
#include "prep/prep.h"

struct CharImageInfo;
struct RecogResult;

namespace idchar {

constexpr std::int32_t kWorkImageSide = 100;
constexpr std::int32_t kCharImageSide = 64;
constexpr std::int32_t kPaddedImageSide = 66;
constexpr std::int32_t kLoadOk = 0;
constexpr std::int32_t kLoadFailed = 4;
constexpr std::uint16_t kFailureCode = 0xCCCC;
constexpr std::int32_t kFailureDistance = 500;

struct Engine {
  ClassRange classRange;
  RowImage workImage;    // 100 by 100
  RowImage charImage;    // 64 by 64
  RowImage paddedImage;  // 66 by 66
  NormaliserState normaliser;
  GaborBank bank;  // kept through a release, torn down with the instance
  float* responseBuffer = nullptr;
  std::int32_t responseLength = 0;
  std::uint16_t* codeTable = nullptr;  // 4410 entries
  Model model;
  std::uint8_t featureVector[kFeatureLength] = {};
};

// The feature stages alone (working images, normaliser, bank, response
// buffer): enough for ExtractFeatures. False releases what was obtained.
bool LoadFeatureStages(Engine& engine);
// The whole load, data files from `directory` (no trailing separator).
// Returns kLoadOk or kLoadFailed; a load while loaded releases first.
std::int32_t LoadEngineFrom(Engine& engine, const std::string& directory);
// The whole load from the directory of the library module itself.
std::int32_t LoadEngine(Engine& engine);
// Releases everything the load obtained except the bank; idempotent.
void ReleaseEngine(Engine& engine);
bool FeatureStagesReady(const Engine& engine);
bool EngineIsLoaded(const Engine& engine);

// Fills the code table from the file at `path`: header count 4410, then 4410
// entries of one byte, or two when the first is 0x81 or more.
bool ReadCodeTable(std::uint16_t* table, const char* path);

// The recognition path from page and box to the 512 feature bytes (the
// engine's featureVector), exactly as a recognition call runs it. False when
// the box is unusable or has no contrast.
bool ExtractFeatures(Engine& engine, const PageBox& box);

// The recognition driver behind the four recognition exports.
void RunRecognition(Engine& engine, const CharImageInfo* info, RecogResult* result,
                    std::int32_t first, std::int32_t last);

// Truncates toward zero and saturates; NaN and +inf give INT32_MAX.
std::int32_t DistanceToInt(float distance);

}  // namespace idchar
