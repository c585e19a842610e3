// The candidate order as one integer key, for sorting and selecting without
// a comparison function. Not for the instruction-set files (inline code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "classify/classifier.h"

namespace idchar {

// Orders exactly as CompareCandidates: by distance with -0 equal to +0, every
// NaN after +inf, then by class index.
inline std::uint64_t CandidateKey(float distance, std::int32_t classIndex) {
  std::uint32_t bits;
  if (distance != distance) {
    bits = 0xFFFFFFFFu;
  } else {
    if (distance == 0.0f) distance = 0.0f;
    std::memcpy(&bits, &distance, sizeof bits);
    bits = (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
  }
  std::uint32_t index = static_cast<std::uint32_t>(classIndex) ^ 0x80000000u;
  return (static_cast<std::uint64_t>(bits) << 32) | index;
}

inline std::uint64_t CandidateKey(const Candidate& c) {
  return CandidateKey(c.distance, c.classIndex);
}

inline std::int32_t ClassOfKey(std::uint64_t key) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(key) ^ 0x80000000u);
}

struct ClassifierKernels;  // classify_kernels.h

// Sorts list[0..count-1] ascending in the candidate order.
void SortCandidates(Candidate* list, std::int32_t count);
// The same order, by the level's rank kernel where it has one and the keys
// are distinct (as they are for a list of distinct classes).
void SortCandidates(const ClassifierKernels& kernels, Candidate* list, std::int32_t count);

}  // namespace idchar
