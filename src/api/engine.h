// The engine in two parts: what a load builds and then only reads (filter
// bank, code table, model), shared by any number of threads, and a context
// holding everything one recognition call writes, one per thread. `Engine`
// bundles one of each for tools and tests that recognise on one thread.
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

// The feature stages' loaded part: the filter bank. Enough, with a context,
// for ExtractFeatures.
struct FeatureStages {
  GaborBank bank;
  const PrepKernels* prep = &PrepKernelsFor(Isa::kScalar);  // chosen with the bank
};

// Everything a load reads from the data files, and the bank.
struct EngineModel {
  EngineModel() = default;
  EngineModel(const EngineModel&) = delete;
  EngineModel& operator=(const EngineModel&) = delete;
  ~EngineModel();

  FeatureStages features;
  std::uint16_t* codeTable = nullptr;  // 4410 entries
  Model model;
};

// Everything one recognition call writes.
struct EngineContext {
  EngineContext() = default;
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;
  ~EngineContext();

  ClassRange classRange;
  RowImage workImage;    // 100 by 100
  RowImage charImage;    // 64 by 64
  RowImage paddedImage;  // 66 by 66
  NormaliserState normaliser;
  BankWork bankWork;
  float* responseBuffer = nullptr;
  std::int32_t responseLength = 0;
  ClassifierScratch classifier;
  std::uint8_t featureVector[kFeatureLength] = {};
};

// The bank with the engine's parameters; false releases what was obtained.
bool BuildFeatureStages(FeatureStages& stages);
void ReleaseFeatureStages(FeatureStages& stages);  // idempotent
bool FeatureStagesBuilt(const FeatureStages& stages);

// The bank, then the code table and the model from `directory` (no trailing
// separator). Returns kLoadOk or kLoadFailed (nothing held); releases first.
std::int32_t LoadEngineModel(EngineModel& model, const std::string& directory);
void ReleaseEngineModel(EngineModel& model);  // idempotent
bool EngineModelIsLoaded(const EngineModel& model);

// Every buffer of one context, all or nothing; releases first.
bool AllocateContext(EngineContext& context);
void ReleaseContext(EngineContext& context);  // idempotent
bool ContextIsReady(const EngineContext& context);

// Fills the code table from the file at `path`: header count 4410, then 4410
// entries of one byte, or two when the first is 0x81 or more.
bool ReadCodeTable(std::uint16_t* table, const char* path);

// The recognition path from page and box to the 512 feature bytes (the
// context's featureVector), exactly as a recognition call runs it. False
// when the box is unusable or has no contrast.
bool ExtractFeatures(const FeatureStages& stages, EngineContext& context, const PageBox& box);

// The recognition driver behind the four recognition exports; `model` null
// (not loaded) gives the failure result.
void RunRecognition(const EngineModel* model, EngineContext& context, const CharImageInfo* info,
                    RecogResult* result, std::int32_t first, std::int32_t last);

// Status 0, every code 0xCCCC and every distance 500; the gaps untouched.
void WriteFailureResult(RecogResult* result);

// Truncates toward zero and saturates; NaN and +inf give INT32_MAX.
std::int32_t DistanceToInt(float distance);

// ---- One model and one context, for a single thread -------------------------

struct Engine {
  EngineModel loaded;
  EngineContext context;
};

// The feature stages alone (the bank and a context): enough for
// ExtractFeatures. False releases what was obtained.
bool LoadFeatureStages(Engine& engine);
// The whole load, data files from `directory` (no trailing separator).
// Returns kLoadOk or kLoadFailed; a load while loaded releases first.
std::int32_t LoadEngineFrom(Engine& engine, const std::string& directory);
// The whole load from the directory of the library module itself.
std::int32_t LoadEngine(Engine& engine);
// Releases everything the load obtained; idempotent.
void ReleaseEngine(Engine& engine);
bool FeatureStagesReady(const Engine& engine);
bool EngineIsLoaded(const Engine& engine);
bool ExtractFeatures(Engine& engine, const PageBox& box);
void RunRecognition(Engine& engine, const CharImageInfo* info, RecogResult* result,
                    std::int32_t first, std::int32_t last);

}  // namespace idchar
