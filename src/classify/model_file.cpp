// The model file and the classifier's buffers: obtained all or nothing, the
// five fields read straight into the tables, the derived copies built once.
#include <cmath>
#include <cstring>
#include <limits>

#include "classify/classifier.h"
#include "classify/classify_kernels.h"
#include "classify/order_free_sums.h"
#include "classify/projection_pieces.h"
#include "common/alloc.h"
#include "common/file_io.h"

// The file is little-endian IEEE single precision, read into memory without
// conversion: that is only right on a little-endian host with IEEE floats
// (the x86 targets we build for).
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the model file is read without byte swapping: little-endian hosts only"
#endif
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "the model file holds IEEE 754 single-precision values");

namespace idchar {
namespace {

constexpr std::size_t kProjectionCount =
    static_cast<std::size_t>(kProjectedDims) * kModelFeatureLength;
constexpr std::size_t kMeansCount = static_cast<std::size_t>(kClassCount) * kProjectedDims;
constexpr std::size_t kAxesCount =
    static_cast<std::size_t>(kClassCount) * kAxisCount * kProjectedDims;
constexpr std::size_t kCoefficientsCount = static_cast<std::size_t>(kClassCount) * (kAxisCount + 1);
constexpr std::size_t kProjectionBlocksCount = kProjectionCount;
constexpr std::size_t kBoundBlocksCount =
    static_cast<std::size_t>(kBoundBlockCount) * kCoarseDims * kBoundBlock;
// Room for whole blocks of either size.
constexpr std::size_t kCoarseDistancesCount =
    static_cast<std::size_t>(kBoundBlockCount) * kBoundBlock;
static_assert(kBoundBlockCount * kBoundBlock >= kClassBlockCount * kRowBlock,
              "the first-stage buffer holds whole blocks of four");

static_assert(4 * (kProjectionCount + kMeansCount + kCoefficientsCount + 1) + kAxesCount ==
                  static_cast<std::size_t>(kModelFileBytes),
              "the five fields fill the model file");
static_assert(sizeof(Candidate) == 8, "a candidate is a float and an int32");

// Releases one block if held and marks it not held.
template <typename T>
void ReleaseHeld(T*& block) {
  ReleaseBytes(block);
  block = nullptr;
}

// Reads `count` elements of `size` bytes; false on any shortfall.
bool ReadField(InputFile& file, void* into, std::size_t size, std::size_t count) {
  return file.Read(into, size, count) == count;
}

// The 16-bit copy of the bound blocks: the largest shift that keeps every
// |-2 mu| 2^shift at or below 2^14, each value rounded to the nearest
// integer (within 2^-(shift + 1)). Only read where the float blocks are
// usable: every value finite and below 2^49.
void BuildCoarseBoundPairs(Model& model) {
  std::memset(model.coarseBoundPairs, 0, sizeof(std::int16_t) * kBoundBlocksCount);
  model.coarseBoundShift = 0;
  model.coarseBoundAbsSum = 0.0;
  if (!model.coarseBoundsUsable) return;
  const std::size_t blockFloats = static_cast<std::size_t>(kCoarseDims) * kBoundBlock;
  double largest = 0.0, absSum = 0.0;
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    const float* block =
        model.coarseBoundBlocks + (c / kBoundBlock) * blockFloats + c % kBoundBlock;
    double sum = 0.0;
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      const double t = std::fabs(static_cast<double>(block[kBoundBlock * k]));
      sum += t;
      largest = t > largest ? t : largest;
    }
    absSum = sum > absSum ? sum : absSum;
  }
  std::int32_t shift = 0;
  if (largest > 0.0) {
    int e = 0;
    std::frexp(largest, &e);  // largest < 2^e
    shift = 14 - e;
    while (std::ldexp(largest, shift + 1) <= 0x1p14) ++shift;
    while (std::ldexp(largest, shift) > 0x1p14) --shift;
  }
  model.coarseBoundShift = shift;
  model.coarseBoundAbsSum = absSum;
  // Block b, pair p: class lane l at 16 p + 2 l (component 2p) and + 1.
  for (std::int32_t b = 0; b < kBoundBlockCount; ++b) {
    const float* block = model.coarseBoundBlocks + b * blockFloats;
    std::int16_t* pairs = model.coarseBoundPairs + b * blockFloats;
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      for (std::int32_t l = 0; l < kBoundBlock; ++l) {
        const double v = std::ldexp(static_cast<double>(block[kBoundBlock * k + l]), shift);
        pairs[(k / 2) * 2 * kBoundBlock + 2 * l + k % 2] = static_cast<std::int16_t>(std::round(v));
      }
    }
  }
}

}  // namespace

bool AllocateModel(Model& model) {
  model.tables.classMeans = nullptr;
  model.tables.classCoefficients = nullptr;
  model.tables.classAxes = nullptr;
  model.tables.projection = nullptr;
  model.projectionBlocks = nullptr;
  model.coarseBoundBlocks = nullptr;
  model.coarseMeanSquares = nullptr;
  model.meanSums = nullptr;
  model.projectionPieces = nullptr;
  model.projectionRows = nullptr;
  model.projectionLimits = nullptr;
  model.coarseBoundPairs = nullptr;

  // Every request is made before any is tested; the derived copies follow
  // the arrays of the model itself.
  model.tables.classMeans = AllocateArray<float>(kMeansCount);
  model.tables.classCoefficients = AllocateArray<float>(kCoefficientsCount);
  model.tables.classAxes = AllocateArray<std::int8_t>(kAxesCount);
  model.tables.projection = AllocateArray<float>(kProjectionCount);
  model.projectionBlocks = AllocateArray<float>(kProjectionBlocksCount);
  model.coarseBoundBlocks = AllocateArray<float>(kBoundBlocksCount);
  model.coarseMeanSquares = AllocateArray<float>(kCoarseDistancesCount);
  model.meanSums = AllocateArray<OrderFreeSums>(kClassCount);
  model.projectionPieces = AllocateArray<std::int16_t>(kProjectionPiecesCount);
  model.projectionRows = AllocateArray<ProjectionRows>(1);
  model.projectionLimits = AllocateArray<std::int32_t>(kProjectionBlockCount);
  model.coarseBoundPairs = AllocateArray<std::int16_t>(kBoundBlocksCount);

  if (!ModelIsLoaded(model)) {
    FreeModel(model);
    return false;
  }
  return true;
}

bool AllocateClassifierScratch(ClassifierScratch& scratch) {
  ReleaseClassifierScratch(scratch);
  scratch.projectedVector = AllocateArray<float>(kProjectedDims);
  scratch.axisProjections = AllocateArray<float>(kAxisCount);
  scratch.candidateList = AllocateArray<Candidate>(kClassCount);
  scratch.coarseDistances = AllocateArray<float>(kCoarseDistancesCount);
  scratch.selectionKeys = AllocateArray<std::uint64_t>(kClassCount);
  scratch.groupMinima = AllocateArray<std::uint32_t>(kClassCount);
  if (!ClassifierScratchReady(scratch)) {
    ReleaseClassifierScratch(scratch);
    return false;
  }
  // Entries a call does not write keep what was there: make that a valid
  // class from the start (the worst distance, class i), never stale memory.
  for (std::int32_t i = 0; i < kClassCount; ++i) {
    scratch.candidateList[i].distance = std::numeric_limits<float>::infinity();
    scratch.candidateList[i].classIndex = i;
  }
  return true;
}

void ReleaseClassifierScratch(ClassifierScratch& scratch) {
  ReleaseHeld(scratch.projectedVector);
  ReleaseHeld(scratch.axisProjections);
  ReleaseHeld(scratch.candidateList);
  ReleaseHeld(scratch.coarseDistances);
  ReleaseHeld(scratch.selectionKeys);
  ReleaseHeld(scratch.groupMinima);
}

bool ClassifierScratchReady(const ClassifierScratch& scratch) {
  return scratch.projectedVector != nullptr && scratch.axisProjections != nullptr &&
         scratch.candidateList != nullptr && scratch.coarseDistances != nullptr &&
         scratch.selectionKeys != nullptr && scratch.groupMinima != nullptr;
}

bool ReadModelFile(Model& model, const char* path) {
  if (!ModelIsLoaded(model)) return false;  // nothing to read into
  InputFile file;
  if (!file.Open(path)) return false;
  bool ok = ReadField(file, model.tables.projection, sizeof(float), kProjectionCount) &&
            ReadField(file, model.tables.classMeans, sizeof(float), kMeansCount) &&
            ReadField(file, model.tables.classAxes, 1, kAxesCount) &&
            ReadField(file, model.tables.classCoefficients, sizeof(float), kCoefficientsCount) &&
            ReadField(file, &model.tables.divisor, sizeof(float), 1);
  file.Close();
  return ok;
}

void BuildDerivedTables(Model& model) {
  const std::size_t projectionBlockFloats =
      static_cast<std::size_t>(kModelFeatureLength) * kRowBlock;
  for (std::int32_t j = 0; j < kProjectedDims; ++j) {
    const float* row = model.tables.projection + static_cast<std::size_t>(j) * kModelFeatureLength;
    float* block = model.projectionBlocks + (j / kRowBlock) * projectionBlockFloats + j % kRowBlock;
    for (std::int32_t i = 0; i < kModelFeatureLength; ++i) block[kRowBlock * i] = row[i];
  }
  BuildProjectionPieces(model);
  const std::size_t boundBlockFloats = static_cast<std::size_t>(kCoarseDims) * kBoundBlock;
  std::memset(model.coarseBoundBlocks, 0, sizeof(float) * kBoundBlocksCount);
  std::memset(model.coarseMeanSquares, 0, sizeof(float) * kCoarseDistancesCount);
  double largest = 0.0;
  bool usable = true;
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    const float* mean = model.tables.classMeans + static_cast<std::size_t>(c) * kProjectedDims;
    float* block = model.coarseBoundBlocks + (c / kBoundBlock) * boundBlockFloats + c % kBoundBlock;
    double square = 0.0;
    for (std::int32_t k = 0; k < kCoarseDims; ++k) {
      block[kBoundBlock * k] = -2.0f * mean[k];
      square += static_cast<double>(mean[k]) * static_cast<double>(mean[k]);
    }
    model.coarseMeanSquares[c] = static_cast<float>(square);
    // Also false for NaN; below 2^96 no -2 mu overflows either.
    usable = usable && square < 0x1p96;
    largest = square > largest ? square : largest;
    model.meanSums[c] = OrderFreeSumsOf(mean, kProjectedDims);
  }
  model.largestMeanSquare = largest;
  model.coarseBoundsUsable = usable;
  BuildCoarseBoundPairs(model);
  model.kernels = &KernelsFor(DetectIsa());
}

bool LoadModel(Model& model, const char* path) {
  // Nothing should be held here; if it is, release it rather than leak it.
  FreeModel(model);
  if (!AllocateModel(model)) return false;
  if (!ReadModelFile(model, path)) {
    FreeModel(model);
    return false;
  }
  BuildDerivedTables(model);
  return true;
}

void FreeModel(Model& model) {
  ReleaseHeld(model.tables.classMeans);
  ReleaseHeld(model.tables.classCoefficients);
  ReleaseHeld(model.tables.classAxes);
  ReleaseHeld(model.tables.projection);
  ReleaseHeld(model.projectionBlocks);
  ReleaseHeld(model.coarseBoundBlocks);
  ReleaseHeld(model.coarseMeanSquares);
  ReleaseHeld(model.meanSums);
  ReleaseHeld(model.projectionPieces);
  ReleaseHeld(model.projectionRows);
  ReleaseHeld(model.projectionLimits);
  ReleaseHeld(model.coarseBoundPairs);
}

bool ModelIsLoaded(const Model& model) {
  return model.tables.classMeans != nullptr && model.tables.classCoefficients != nullptr &&
         model.tables.classAxes != nullptr && model.tables.projection != nullptr &&
         model.projectionBlocks != nullptr && model.coarseBoundBlocks != nullptr &&
         model.coarseMeanSquares != nullptr && model.meanSums != nullptr &&
         model.projectionPieces != nullptr && model.projectionRows != nullptr &&
         model.projectionLimits != nullptr && model.coarseBoundPairs != nullptr;
}

}  // namespace idchar
