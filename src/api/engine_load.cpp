// Loading and releasing an engine instance, in the fixed order of the load:
// working images, normaliser, filter bank, response buffer, code table, model.
#include <cstring>
#include <new>
#include <string>

#include "api/engine.h"
#include "api/module_path.h"
#include "common/alloc.h"

namespace idchar {
namespace {

const char kCodeTableName[] = "IdCardCode.dat";
const char kModelName[] = "chinese.lib";

// directory + separator + name in a block of our own, so a long path is
// supported in full rather than cut at a fixed size.
char* ComposePath(const std::string& directory, const char* name) {
  std::size_t nameLength = std::strlen(name);
  char* path = AllocateArray<char>(directory.size() + 1 + nameLength + 1);
  if (path == nullptr) return nullptr;
  std::memcpy(path, directory.data(), directory.size());
  path[directory.size()] = PathSeparator();
  std::memcpy(path + directory.size() + 1, name, nameLength + 1);
  return path;
}

bool LoadDataFiles(Engine& engine, const std::string& directory) {
  engine.codeTable = AllocateArray<std::uint16_t>(kClassCount);
  if (engine.codeTable == nullptr) return false;
  std::memset(engine.codeTable, 0, sizeof(std::uint16_t) * kClassCount);

  char* codePath = ComposePath(directory, kCodeTableName);
  if (codePath == nullptr) return false;
  bool codesRead = ReadCodeTable(engine.codeTable, codePath);
  ReleaseBytes(codePath);
  if (!codesRead) return false;

  char* modelPath = ComposePath(directory, kModelName);
  if (modelPath == nullptr) return false;
  bool modelRead = LoadModel(engine.model, modelPath);
  ReleaseBytes(modelPath);
  return modelRead;
}

}  // namespace

bool LoadFeatureStages(Engine& engine) {
  bool ok = AllocateRowImage(engine.workImage, kWorkImageSide, kWorkImageSide) &&
            AllocateRowImage(engine.charImage, kCharImageSide, kCharImageSide) &&
            AllocateRowImage(engine.paddedImage, kPaddedImageSide, kPaddedImageSide) &&
            InitNormaliser(engine.normaliser, kCharImageSide) &&
            engine.bank.Build(kBankSize, kBankWavelength, kMaxOrientations, kBankAngles, kBankSigmaU,
                              kBankSigmaV, &engine.responseLength);
  if (ok) {
    engine.responseBuffer = AllocateArray<float>(static_cast<std::size_t>(engine.responseLength));
    ok = engine.responseBuffer != nullptr;
  }
  if (!ok) ReleaseEngine(engine);
  return ok;
}

std::int32_t LoadEngineFrom(Engine& engine, const std::string& directory) {
  // A load while loaded starts from a clean state rather than leaking the
  // earlier buffers.
  ReleaseEngine(engine);
  if (!LoadFeatureStages(engine)) return kLoadFailed;
  if (directory.empty() || !LoadDataFiles(engine, directory)) {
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
    directory.clear();
  }
  return LoadEngineFrom(engine, directory);
}

void ReleaseEngine(Engine& engine) {
  ReleaseRowImage(engine.workImage);
  ReleaseRowImage(engine.charImage);
  ReleaseRowImage(engine.paddedImage);
  ReleaseNormaliser(engine.normaliser);
  engine.responseLength = 0;
  ReleaseBytes(engine.responseBuffer);
  engine.responseBuffer = nullptr;
  ReleaseBytes(engine.codeTable);
  engine.codeTable = nullptr;
  FreeModel(engine.model);
}

bool FeatureStagesReady(const Engine& engine) {
  return engine.workImage.rows != nullptr && engine.charImage.rows != nullptr &&
         engine.paddedImage.rows != nullptr && engine.normaliser.outputSize != 0 &&
         engine.responseBuffer != nullptr && engine.responseLength == kResponseLength &&
         engine.bank.responseLength() == kResponseLength;
}

bool EngineIsLoaded(const Engine& engine) {
  return FeatureStagesReady(engine) && engine.codeTable != nullptr && ModelIsLoaded(engine.model);
}

}  // namespace idchar
