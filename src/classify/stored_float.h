// Rounding a double sum to the float that is stored. Every NaN is stored as
// the one quiet NaN 0x7FC00000: which NaN an operation yields depends on the
// order of its operands, which compilers and vector code may swap in
// additions and products, while whether it is NaN does not. So stored values
// are the same bits on every path. Not for the instruction-set files (inline
// code); they do the same with their own instructions.
#pragma once

#include <cstdint>
#include <cstring>

namespace idchar {

constexpr std::uint32_t kStoredNanBits = 0x7FC00000u;

inline float RoundToStored(double sum) {
  float value = static_cast<float>(sum);
  if (value != value) std::memcpy(&value, &kStoredNanBits, sizeof value);
  return value;
}

// The exponent of the weight of v's last bit: every float is an integer
// times 2^GridExponent(v), which lets a sum be proven exact in integers.
inline std::int32_t GridExponent(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::int32_t biased = static_cast<std::int32_t>((bits >> 23) & 0xFFu);
  return biased == 0 ? -149 : biased - 150;
}

}  // namespace idchar
