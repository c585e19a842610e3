// The classifier: model tables read from the model file, the projection to
// 120 dimensions, the two-stage Euclidean ranking and the MQDF re-ranking.
#pragma once

#include <cstdint>

#include "common/cpu.h"

namespace idchar {

constexpr std::int32_t kClassCount = 4410;
constexpr std::int32_t kModelFeatureLength = 512;
constexpr std::int32_t kProjectedDims = 120;
constexpr std::int32_t kAxisCount = 32;
constexpr std::int32_t kCoarseDims = 80;
constexpr std::int32_t kCoarseKeep = 100;
constexpr std::int32_t kFineKeep = 20;
constexpr std::int64_t kModelFileBytes = 19879084;

struct ClassifierKernels;  // classify_kernels.h
struct OrderFreeSums;      // order_free_sums.h
struct ProjectionRows;     // projection_pieces.h

struct ClassRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// 0 <= first <= last <= 4409.
inline bool ClassRangeIsValid(const ClassRange& r) {
  return r.first >= 0 && r.first <= r.last && r.last < kClassCount;
}

struct Candidate {
  float distance;
  std::int32_t classIndex;
};

// The tables exactly as stored in the model file.
struct ModelTables {
  float* projection = nullptr;         // 120 rows of 512
  float* classMeans = nullptr;         // 4410 rows of 120
  std::int8_t* classAxes = nullptr;    // 4410 blocks of 32 rows of 120
  float* classCoefficients = nullptr;  // 4410 rows of 33 (32 weights, then the constant)
  float divisor = 0.0f;
};

// The loaded model: the tables and their derived layouts, filled at load and
// only read afterwards, so any number of threads may classify with one model.
struct Model {
  ModelTables tables;

  // Copies laid out for the vector kernels, built from the tables at load.
  // Both group consecutive rows (four, eight) and interleave them element by
  // element, so one aligned load gives the same element of those rows.
  float* projectionBlocks = nullptr;  // 30 blocks of 512 x 4: projection rows 4b..4b+3
  // For the float bounds of the first stage, which expand each distance as
  // |y|^2 + |mu|^2 - 2 y.mu (one multiply and one add per term):
  float* coarseBoundBlocks = nullptr;  // 552 blocks of 80 x 8: -2 x mean components 0..79
                                       // of classes 8b..8b+7 (exact; the 6 past class
                                       // 4409 zero)
  float* coarseMeanSquares = nullptr;  // 4416: float(sum over k < 80 of mu_k^2, in double)
  double largestMeanSquare = 0.0;      // the largest of those double sums
  // The same -2 mu as 16-bit integers of 2^-coarseBoundShift, for the AVX2
  // bounds: 552 blocks of 40 pairs of components, each pair one 256-bit
  // group of eight classes x (component 2p, component 2p + 1). Each within
  // 2^-(shift + 1) of -2 mu and at most 2^14 in magnitude.
  std::int16_t* coarseBoundPairs = nullptr;
  std::int32_t coarseBoundShift = 0;
  double coarseBoundAbsSum = 0.0;     // the largest sum over k < 80 of |2 mu_ck| of a class
  bool coarseBoundsUsable = false;    // every value above finite and below 2^96
  OrderFreeSums* meanSums = nullptr;  // 4410: of each class's mean, to tell when its axis
                                      // projections may be summed in any order
  // The projection rows as integers of each row's finest grid, for the
  // vector levels' projection by integer products (projection_pieces.h):
  std::int16_t* projectionPieces = nullptr;  // 30 blocks x 32 groups of 16 columns x 4 rows
                                             // x 2 signed pieces, 16 columns each
  ProjectionRows* projectionRows = nullptr;  // each row's grid, limit and rests
  std::int32_t* projectionLimits = nullptr;  // 30: the largest feature byte for which the
                                             // four rows of a block are exact (-1: none)
  // The kernels of the level chosen at load (BuildDerivedTables); every
  // classification goes through them.
  const ClassifierKernels* kernels = nullptr;
};

// What one classification writes: one per caller.
struct ClassifierScratch {
  float* projectedVector = nullptr;        // 120
  float* axisProjections = nullptr;        // 32
  Candidate* candidateList = nullptr;      // 4410
  float* coarseDistances = nullptr;        // 4416 first-stage distances or their bounds,
                                           // indexed from the range's first block
  std::uint64_t* selectionKeys = nullptr;  // 4410 keys: the first stage's selection
  std::uint32_t* groupMinima = nullptr;    // 4410: the selection's group minima
};

// Blocks of four rows in the derived copies.
constexpr std::int32_t kRowBlock = 4;
constexpr std::int32_t kProjectionBlockCount = kProjectedDims / kRowBlock;            // 30
constexpr std::int32_t kClassBlockCount = (kClassCount + kRowBlock - 1) / kRowBlock;  // 1103
// Blocks of eight classes in the float copy of the first-stage means.
constexpr std::int32_t kBoundBlock = 8;
constexpr std::int32_t kBoundBlockCount = (kClassCount + kBoundBlock - 1) / kBoundBlock;  // 552

// AllocateModel, ReadModelFile, BuildDerivedTables; false (nothing held) on
// any failure. Releases whatever the model held first.
bool LoadModel(Model& model, const char* path);
// The four tables of the model, then the derived copies: every request is
// made before any is tested; all or nothing.
bool AllocateModel(Model& model);
// The five fields in file order, one read each; false at the first read that
// delivers fewer complete elements than asked (the file is closed on every
// path). Values are not validated.
bool ReadModelFile(Model& model, const char* path);
void FreeModel(Model& model);            // idempotent; also releases the derived copies
bool ModelIsLoaded(const Model& model);  // every array and copy held
// Fills the derived copies from the tables and picks the kernels of
// DetectIsa(). LoadModel calls it; tests that fill the tables by hand
// after AllocateModel call it themselves.
void BuildDerivedTables(Model& model);

// The working buffers of one caller, all or nothing; every candidate starts
// as (+inf, class i), so entries a call leaves unwritten hold a valid class.
bool AllocateClassifierScratch(ClassifierScratch& scratch);
void ReleaseClassifierScratch(ClassifierScratch& scratch);  // idempotent
bool ClassifierScratchReady(const ClassifierScratch& scratch);

void ProjectFeatures(const Model& model, const std::uint8_t* features, float* projected);
// Ranks range.first..range.last (must be valid) into the scratch's candidate
// list from its projected vector: entries 0..min(n,100)-1 hold the best by
// the first 80 dimensions, ordered by all 120. Later entries hold classes of
// the range or are not written.
void ClassifyCoarse(const Model& model, ClassifierScratch& scratch, const ClassRange& range);
// -1 when a goes first, +1 when b does, 0 only for the same class at the same
// distance. Ascending by distance; equal distances (also -0 and +0, or two
// infinities of one sign) by class index; NaN after every number.
int CompareCandidates(const Candidate& a, const Candidate& b);
// The plain version, reading axes as stored (32 rows of 120); a model's
// classifications use its kernels instead.
void ProjectOnAxes(const float* projected, const float* mean, const std::int8_t* axes,
                   float* axisProjections);
// `axisProjections` (32 floats) is the caller's work.
double ClassDiscriminant(const Model& model, const float* projected, std::int32_t classIndex,
                         float distance, float* axisProjections);
// Projection, coarse ranking, MQDF re-ranking of the best 20 (or all n when
// fewer): entries 0..min(n,20)-1 of the scratch's candidate list, best first.
void ClassifyFeatures(const Model& model, ClassifierScratch& scratch, const ClassRange& range,
                      const std::uint8_t* features);

}  // namespace idchar
