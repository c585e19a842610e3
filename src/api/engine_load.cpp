// Loading and releasing the engine's two parts: the loaded model (filter
// bank, code table, model file) and a recognition context (working images,
// normaliser, bank work, response buffer, classifier scratch).
#include <cstring>
#include <new>
#include <string>

#include "api/engine.h"
#include "api/module_path.h"
#include "common/alloc.h"

namespace idchar {
namespace {

// DiagnoseDataFiles spells these two names out again, so a rename here has to be made there as
// well or the diagnosis looks at the wrong files.
const char kCodeTableName[] = "IdCardCode.dat";
const char kModelName[] = "chinese.lib";

// directory + separator + name in a block of our own, so a long path is
// supported in full rather than cut at a fixed size.
char* ComposePath(const std::string& directory, const char* name) {
  std::size_t nameLength = std::strlen(name);
  // The two extra characters are the separator and the terminating null: a directory of 5
  // characters with "chinese.lib" (11) takes 5 + 1 + 11 + 1 = 18. The last copy below takes
  // nameLength + 1 bytes to bring that null along. The caller owns the block and gives it back
  // with ReleaseBytes.
  char* path = AllocateArray<char>(directory.size() + 1 + nameLength + 1);
  if (path == nullptr) return nullptr;
  std::memcpy(path, directory.data(), directory.size());
  path[directory.size()] = PathSeparator();
  std::memcpy(path + directory.size() + 1, name, nameLength + 1);
  return path;
}

// On failure whatever was already obtained stays in `model`; LoadEngineModel releases it, so the
// early returns here need no clean-up of their own.
bool LoadDataFiles(EngineModel& model, const std::string& directory) {
  model.codeTable = AllocateArray<std::uint16_t>(kClassCount);
  if (model.codeTable == nullptr) return false;
  std::memset(model.codeTable, 0, sizeof(std::uint16_t) * kClassCount);

  char* codePath = ComposePath(directory, kCodeTableName);
  if (codePath == nullptr) return false;
  bool codesRead = ReadCodeTable(model.codeTable, codePath);
  // Released before the result is tested, so a failed read does not leak the path.
  ReleaseBytes(codePath);
  if (!codesRead) return false;

  char* modelPath = ComposePath(directory, kModelName);
  if (modelPath == nullptr) return false;
  bool modelRead = LoadModel(model.model, modelPath);
  ReleaseBytes(modelPath);
  return modelRead;
}

}  // namespace

// Both destructors lean on the release functions being idempotent: an object that was never
// loaded, or was already released by hand, passes through them again.
EngineModel::~EngineModel() { ReleaseEngineModel(*this); }
EngineContext::~EngineContext() { ReleaseContext(*this); }

bool BuildFeatureStages(FeatureStages& stages) {
  std::int32_t length = 0;
  stages.prep = &PrepKernelsFor(DetectIsa());
  // A bank that builds but reports another length counts as a failure, because AllocateContext
  // sizes the response buffer by kResponseLength without asking the bank.
  bool ok = stages.bank.Build(kBankSize, kBankWavelength, kMaxOrientations, kBankAngles,
                              kBankSigmaU, kBankSigmaV, &length) &&
            length == kResponseLength;
  if (!ok) ReleaseFeatureStages(stages);
  return ok;
}

// Only the bank goes. `prep` keeps pointing at the kernels last chosen, so it says nothing about
// whether the stages are built.
void ReleaseFeatureStages(FeatureStages& stages) { stages.bank.Teardown(); }

bool FeatureStagesBuilt(const FeatureStages& stages) {
  return stages.bank.responseLength() == kResponseLength;
}

std::int32_t LoadEngineModel(EngineModel& model, const std::string& directory) {
  // A load while loaded starts from a clean state rather than leaking the
  // earlier buffers.
  ReleaseEngineModel(model);
  // An empty directory is refused first: ComposePath would turn it into separator plus name, a
  // path at the root of the file system. The bank comes before the files, so no file is opened
  // when it cannot be built.
  if (directory.empty() || !BuildFeatureStages(model.features) ||
      !LoadDataFiles(model, directory)) {
    ReleaseEngineModel(model);
    return kLoadFailed;
  }
  return kLoadOk;
}

void ReleaseEngineModel(EngineModel& model) {
  ReleaseFeatureStages(model.features);
  ReleaseBytes(model.codeTable);
  // Nulled because EngineModelIsLoaded tests this pointer and a second release would otherwise
  // free the block twice.
  model.codeTable = nullptr;
  FreeModel(model.model);
}

bool EngineModelIsLoaded(const EngineModel& model) {
  return FeatureStagesBuilt(model.features) && model.codeTable != nullptr &&
         ModelIsLoaded(model.model);
}

// Each && chain stops at the first failure, leaving a context that is only partly filled; the
// single ReleaseContext below has to cope with every such state.
bool AllocateContext(EngineContext& context) {
  ReleaseContext(context);
  bool ok = AllocateRowImage(context.workImage, kWorkImageSide, kWorkImageSide) &&
            AllocateRowImage(context.charImage, kCharImageSide, kCharImageSide) &&
            AllocateRowImage(context.paddedImage, kPaddedImageSide, kPaddedImageSide) &&
            InitNormaliser(context.normaliser, kCharImageSide) &&
            AllocateBankWork(context.bankWork);
  if (ok) {
    context.responseBuffer = AllocateArray<float>(kResponseLength);
    ok = context.responseBuffer != nullptr && AllocateClassifierScratch(context.classifier);
  }
  if (!ok) {
    ReleaseContext(context);
    return false;
  }
  // Set last, once every buffer exists. ContextIsReady compares this length, so a half-built
  // context is not taken for a ready one.
  context.responseLength = kResponseLength;
  return true;
}

void ReleaseContext(EngineContext& context) {
  ReleaseRowImage(context.workImage);
  ReleaseRowImage(context.charImage);
  ReleaseRowImage(context.paddedImage);
  ReleaseNormaliser(context.normaliser);
  ReleaseBankWork(context.bankWork);
  context.responseLength = 0;
  ReleaseBytes(context.responseBuffer);
  context.responseBuffer = nullptr;
  ReleaseClassifierScratch(context.classifier);
}

// Tests one sign of life for each part that AllocateContext fills; a buffer added there needs its
// test here and its release in ReleaseContext.
bool ContextIsReady(const EngineContext& context) {
  return context.workImage.rows != nullptr && context.charImage.rows != nullptr &&
         context.paddedImage.rows != nullptr && context.normaliser.outputSize != 0 &&
         BankWorkReady(context.bankWork) && context.responseBuffer != nullptr &&
         context.responseLength == kResponseLength && ClassifierScratchReady(context.classifier);
}

// Leaves the code table and the model empty, so afterwards FeatureStagesReady holds while
// EngineIsLoaded does not.
bool LoadFeatureStages(Engine& engine) {
  ReleaseEngine(engine);
  bool ok = AllocateContext(engine.context) && BuildFeatureStages(engine.loaded.features);
  if (!ok) ReleaseEngine(engine);
  return ok;
}

std::int32_t LoadEngineFrom(Engine& engine, const std::string& directory) {
  ReleaseEngine(engine);
  // The context comes first, so a shortage of memory there shows before any data file is read.
  if (!AllocateContext(engine.context) || LoadEngineModel(engine.loaded, directory) != kLoadOk) {
    ReleaseEngine(engine);
    return kLoadFailed;
  }
  return kLoadOk;
}

std::int32_t LoadEngine(Engine& engine) {
  std::string directory;
  try {
    directory = ModuleDirectory();
  } catch (const std::bad_alloc&) {
    // No separate error path is needed: LoadEngineModel answers an empty directory with
    // kLoadFailed.
    directory.clear();
  }
  return LoadEngineFrom(engine, directory);
}

void ReleaseEngine(Engine& engine) {
  ReleaseContext(engine.context);
  ReleaseEngineModel(engine.loaded);
}

bool FeatureStagesReady(const Engine& engine) {
  return ContextIsReady(engine.context) && FeatureStagesBuilt(engine.loaded.features);
}

bool EngineIsLoaded(const Engine& engine) {
  return ContextIsReady(engine.context) && EngineModelIsLoaded(engine.loaded);
}

}  // namespace idchar
