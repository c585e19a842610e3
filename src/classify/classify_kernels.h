// The classifier's hot loops, one set per instruction-set level. Every level
// computes each output with the same operations in the same order as the
// scalar code (vectors run across independent outputs: projected dimensions,
// classes, axes), so all levels give identical bits.
//
// Declarations only: the *_sse2/*_avx2 files are compiled with wider
// instruction sets and must not emit inline functions the rest may share.
#pragma once

#include <cstdint>

#include "classify/classifier.h"

namespace idchar {

struct ClassifierKernels {
  // projected[j] = float(sum over i ascending of double(features[i]) * double(projection[j][i])).
  // At AVX2, from integer products wherever those sums are exact
  // (projection_pieces.h).
  void (*projectFeatures)(const Model& model, const std::uint8_t* features, float* projected);
  // Float bounds of the first-stage distances of the classes of the bound
  // blocks covering first..last (class c = 8 * block + lane) into
  // out[c - 8 * (first / 8)]: |(Y + M_c) + sum over k < 80 of y_k * (-2
  // mu_ck)|, Y = ySquare, M_c = coarseMeanSquares[c]. SSE2 forms each
  // product and sum in float in any order; AVX2 sums the products of y and
  // -2 mu rounded to 16-bit integers of powers of two, exactly. Within 85 u
  // (Y + M_c) of the exact distance (u = 2^-24, Y and M_c rounded from exact
  // sums, no value at or above 2^96), 2^-142 for underflow, and the value
  // returned (the integers' rounding; 0 for float products). Null at the
  // plain level, which always takes the exact distances.
  double (*coarseBounds)(const Model& model, const float* projected, float ySquare,
                         std::int32_t first, std::int32_t last, float* out);
  // p[k] = float(sum over i ascending of (double(y[i]) - double(mu[i])) * a(k,i)), k = 0..31.
  void (*projectOnAxes)(const float* projected, const float* mean, const std::int8_t* axes,
                        float* axisProjections);
  // The same numbers as projectOnAxes wherever ExactInAnyOrder holds for
  // the vector and the mean (order_free_sums.h), grid being their
  // CommonGrid: every term is then exact, and so is the sum computed from
  // the integers (y_i - mu_i) / 2^grid. Elsewhere its results are not those
  // numbers and it must not be called. Null where the level has no such
  // kernel.
  void (*projectOnAxesExact)(const float* projected, const float* mean, const std::int8_t* axes,
                             std::int32_t grid, float* axisProjections);
  // minima[g] = the smallest bits of distances[16 g .. 16 g + 15], g < groups.
  // First-stage distances only: their bits are below 2^31 and order as the
  // values.
  void (*groupMinima16)(const float* distances, std::int32_t groups, std::uint32_t* minima);
  // The keys (bits << 32 | class) of the entries at or below `bound` in
  // the whole groups of 16 whose minimum is at or below it: entry j of group
  // g is distances[16 g + j], of class first + 16 g + j. Written to keys in
  // class order; returns their number. First-stage distances only, as for
  // groupMinima16; bound below 2^31.
  std::int32_t (*selectCandidatesIn16)(const float* distances, const std::uint32_t* minima,
                                       std::int32_t groups, std::int32_t first, std::uint32_t bound,
                                       std::uint64_t* keys);
  // The second stage: list[j].distance = float(sum over k = 80..119
  // ascending of (double(y[k]) - double(mean[k]))^2, plus double(the
  // first-stage distance)) for the class of each of the count entries.
  void (*completeDistances)(const float* projected, const float* means, Candidate* list,
                            std::int32_t count);
  // The first stage for a list: list[j].distance = float(sum over k = 0..79
  // ascending of (double(y[k]) - double(mean[k]))^2), the value
  // CoarseDistancesScalar gives the class.
  void (*firstStageDistances)(const float* projected, const float* means, Candidate* list,
                              std::int32_t count);
  // minima[g] = the smallest bits of distances[4 g .. 4 g + 3], g < groups;
  // first-stage distances only, as for groupMinima16.
  void (*groupMinima4)(const float* distances, std::int32_t groups, std::uint32_t* minima);
  // The MQDF's sum over k < 32 of (double(p[k])^2) * double(w[k]), each
  // term formed as the ordered sum forms it, summed in any order; *bound
  // receives a bound of its distance to the ordered sum (from the sum of
  // the terms' magnitudes). Null where the level sums in order only.
  double (*axisEnergy)(const float* axisProjections, const float* weights, double* bound);
  // to[r_i] = from[i] for i < count <= kCoarseKeep, r_i the number of keys
  // below keys[i] (unsigned): the list in key order. False where two keys
  // are equal (the ranks then are no permutation; `to` holds no order).
  // Null where the level sorts by comparisons.
  bool (*placeByRank)(const std::uint64_t* keys, const Candidate* from, std::int32_t count,
                      Candidate* to);
  // The m-th smallest (1 <= m <= count) of values[0..count-1], all below
  // 2^31 (first-stage distances' bits): the value std::nth_element puts at
  // m - 1. Null where the level selects by comparisons.
  std::uint32_t (*nthSmallestBits)(const std::uint32_t* values, std::int32_t count, std::int32_t m);
};

const ClassifierKernels& KernelsFor(Isa isa);

void ProjectFeaturesScalar(const Model& model, const std::uint8_t* features, float* projected);
// The plain level's first stage: the distances over components 0..79 of
// the classes first..last into out[c - 4 * (first / 4)].
void CoarseDistancesScalar(const Model& model, const float* projected, std::int32_t first,
                           std::int32_t last, float* out);
void ProjectOnAxesScalar(const float* projected, const float* mean, const std::int8_t* axes,
                         float* axisProjections);
void GroupMinima16Scalar(const float* distances, std::int32_t groups, std::uint32_t* minima);
void GroupMinima4Scalar(const float* distances, std::int32_t groups, std::uint32_t* minima);
std::int32_t SelectCandidatesIn16Scalar(const float* distances, const std::uint32_t* minima,
                                        std::int32_t groups, std::int32_t first,
                                        std::uint32_t bound, std::uint64_t* keys);
void CompleteDistancesScalar(const float* projected, const float* means, Candidate* list,
                             std::int32_t count);
void FirstStageDistancesScalar(const float* projected, const float* means, Candidate* list,
                               std::int32_t count);

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define IDCHAR_CLASSIFY_X86 1
void ProjectFeaturesSse2(const Model& model, const std::uint8_t* features, float* projected);
void ProjectOnAxesSse2(const float* projected, const float* mean, const std::int8_t* axes,
                       float* axisProjections);
void GroupMinima16Sse2(const float* distances, std::int32_t groups, std::uint32_t* minima);
double CoarseBoundsSse2(const Model& model, const float* projected, float ySquare,
                        std::int32_t first, std::int32_t last, float* out);
void ProjectFeaturesAvx2(const Model& model, const std::uint8_t* features, float* projected);
void ProjectOnAxesAvx2(const float* projected, const float* mean, const std::int8_t* axes,
                       float* axisProjections);
void ProjectOnAxesExactAvx2(const float* projected, const float* mean, const std::int8_t* axes,
                            std::int32_t grid, float* axisProjections);
void GroupMinima16Avx2(const float* distances, std::int32_t groups, std::uint32_t* minima);
void GroupMinima4Avx2(const float* distances, std::int32_t groups, std::uint32_t* minima);
std::int32_t SelectCandidatesIn16Avx2(const float* distances, const std::uint32_t* minima,
                                      std::int32_t groups, std::int32_t first, std::uint32_t bound,
                                      std::uint64_t* keys);
void CompleteDistancesAvx2(const float* projected, const float* means, Candidate* list,
                           std::int32_t count);
double CoarseBoundsAvx2(const Model& model, const float* projected, float ySquare,
                        std::int32_t first, std::int32_t last, float* out);
void FirstStageDistancesAvx2(const float* projected, const float* means, Candidate* list,
                             std::int32_t count);
double AxisEnergyAvx2(const float* axisProjections, const float* weights, double* bound);
bool PlaceByRankAvx2(const std::uint64_t* keys, const Candidate* from, std::int32_t count,
                     Candidate* to);
std::uint32_t NthSmallestBitsAvx2(const std::uint32_t* values, std::int32_t count, std::int32_t m);
#endif

}  // namespace idchar
