// A small, portable random source for the sample generator. The standard
// library's distributions differ between implementations, so every draw is
// made here from a 64-bit state: the same seed gives the same samples on any
// platform and compiler.
#pragma once

#include <cmath>
#include <cstdint>

namespace idchar {
namespace synth {

// splitmix64 finaliser: a good mix of any 64-bit value.
inline std::uint64_t MixBits(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Seed of one sample from (class, sample index, run seed, stream), so that a
// sample does not depend on which thread makes it or in which order.
inline std::uint64_t DeriveSampleSeed(std::uint64_t runSeed, std::uint32_t classIndex,
                                      std::uint32_t sampleIndex, std::uint32_t stream) {
  std::uint64_t h = MixBits(runSeed ^ 0x5DEECE66Dull);
  h = MixBits(h ^ (static_cast<std::uint64_t>(classIndex) << 32 | sampleIndex));
  return MixBits(h + stream);
}

class SampleRng {
 public:
  explicit SampleRng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t NextBits() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 53 random bits.
  double Unit() { return static_cast<double>(NextBits() >> 11) * (1.0 / 9007199254740992.0); }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  // Uniform integer in [lo, hi] (inclusive).
  std::int32_t Int(std::int32_t lo, std::int32_t hi) {
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(NextBits() % span));
  }
  bool Chance(double p) { return Unit() < p; }
  // Standard normal by Box-Muller (one value per call; simple beats fast).
  double Normal() {
    const double u1 = 1.0 - Unit();  // (0, 1]
    const double u2 = Unit();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t state_;
};

}  // namespace synth
}  // namespace idchar
