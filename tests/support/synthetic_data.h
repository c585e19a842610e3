// Seeded, valid data files for tests, tools and benchmarks: a model file and
// a code table of the real layouts, filled from our own generator so that
// the same seed gives the same bytes on every platform (integer arithmetic
// only; every float is a small integer times a power of two).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classify/classifier.h"

namespace idchar_test {

using idchar::Model;

// splitmix64: small, fast and fully specified.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform integer in lo..hi (inclusive); hi - lo below 2^32.
  std::int32_t Between(std::int32_t lo, std::int32_t hi);

 private:
  std::uint64_t state_;
};

// The five fields of the model file, as stored.
struct SyntheticModel {
  std::vector<float> projection;         // 120 rows of 512
  std::vector<float> classMeans;         // 4410 rows of 120
  std::vector<std::int8_t> classAxes;    // 4410 blocks of 32 rows of 120
  std::vector<float> classCoefficients;  // 4410 rows of 33 (32 weights, then the constant)
  float divisor = 1.0f;
};

// Plausible magnitudes: projection weights within +-1/16, so 512 feature
// bytes of 0..16 project to values of a few units to a few tens; means
// within +-16; axes signed bytes within +-20 (rows of norm near 128, that is
// 128 times a unit vector); weights in (0, 1); constants 100..400; divisor
// 16..40.
SyntheticModel MakeSyntheticModel(std::uint64_t seed);
// 512 feature bytes of 0..16.
std::vector<std::uint8_t> MakeSyntheticFeatures(std::uint64_t seed);

enum class ModelField { kProjection, kClassMeans, kClassAxes, kClassCoefficients, kDivisor };
// Sets one element (the divisor ignores the index; axes take the value as a
// signed byte). False when the index is out of range.
bool SetModelValue(SyntheticModel& model, ModelField field, std::size_t index, float value);

// The 19,879,084 bytes of the model file.
std::vector<std::uint8_t> SerializeModel(const SyntheticModel& model);
// sizeDelta > 0 appends that many bytes, < 0 cuts that many off the end.
bool WriteModelFile(const std::string& path, const SyntheticModel& model,
                    std::int64_t sizeDelta = 0);

// Fills the tables of a model obtained by AllocateModel and builds its
// derived copies, as a load of the same file would.
void CopyIntoModel(const SyntheticModel& source, Model& model);
// AllocateModel plus CopyIntoModel; false when the allocation fails.
bool LoadSyntheticModel(const SyntheticModel& source, Model& model);
// AllocateModel, every table zero, divisor 1, derived copies built: a base
// for hand-made tables (call idchar::BuildDerivedTables after changing them).
bool LoadZeroModel(Model& model);

// A model released when it goes out of scope.
// A model and one caller's classifier scratch, released together.
struct ScopedModel {
  ScopedModel() { idchar::AllocateClassifierScratch(scratch); }
  ScopedModel(const ScopedModel&) = delete;
  ScopedModel& operator=(const ScopedModel&) = delete;
  ~ScopedModel() {
    idchar::FreeModel(model);
    idchar::ReleaseClassifierScratch(scratch);
  }
  Model model;
  idchar::ClassifierScratch scratch;
};

// 4410 codes, low byte first in the file: classes 0..4398 distinct two-byte
// codes of the GB2312 hanzi rows (lead bytes B0..F7, shuffled by the seed),
// classes 4399..4409 the one-byte codes of '0'..'9' and 'X'.
std::vector<std::uint16_t> MakeSyntheticCodes(std::uint64_t seed);

struct CodeTableFileOptions {
  std::int32_t count = idchar::kClassCount;  // first header integer
  std::int32_t unused[3] = {0x11223344, -1, 7};
  std::int64_t sizeDelta = 0;  // > 0 appends bytes, < 0 cuts them off the end
};
// An entry is the low byte, then the high byte when the low byte is 0x81 or
// more; a code whose low byte is below 0x81 is written as one byte and its
// high byte is lost (see ExpectedCodeTable).
std::vector<std::uint8_t> SerializeCodeTable(const std::vector<std::uint16_t>& codes,
                                             const CodeTableFileOptions& options = {});
bool WriteCodeTableFile(const std::string& path, const std::vector<std::uint16_t>& codes,
                        const CodeTableFileOptions& options = {});
// The table a reader builds from SerializeCodeTable(codes).
std::vector<std::uint16_t> ExpectedCodeTable(const std::vector<std::uint16_t>& codes);

// Both files, IdCardCode.dat and chinese.lib, into an existing directory.
bool WriteTestDataFiles(const std::string& directory, std::uint64_t seed);

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace idchar_test
