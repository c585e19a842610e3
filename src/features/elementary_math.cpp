// Exp: x = k ln2 + r with a two-part ln2, exp(r) by its Taylor series on
// |r| <= ln2 / 2, then scaled by 2^k. Sin and Cos: x = n pi/2 + r with r kept
// as a double-double, three-part Cody-Waite reduction for moderate arguments
// and an exact multi-word reduction against the bits of 2/pi otherwise, then
// the Taylor series on |r| <= pi/4. The series are truncated where the next
// term is below a hundredth of an ulp.
#include "features/elementary_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/exact_arith.h"

namespace idchar {
namespace {

using exact::TwoProduct;
using exact::TwoSum;

constexpr double kLn2Hi = 0x1.62e42fee00000p-1;  // 32 significant bits
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;

constexpr double kPiOver2Part1 = 0x1.921fb54400000p+0;   // 33 bits
constexpr double kPiOver2Part2 = 0x1.0b4611a600000p-34;  // next 33 bits
constexpr double kPiOver2Part3 = 0x1.3198a2e037073p-69;  // the rest
constexpr double kPiOver2Hi = 0x1.921fb54442d18p+0;
constexpr double kPiOver2Lo = 0x1.1a62633145c07p-54;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// Up to here the three-part reduction is exact in its first product.
constexpr double kMediumLimit = 0x1p20 * 1.5707963267948966;

// 2/pi in 32-bit words, most significant first (0.A2F9836E...).
constexpr std::uint32_t kTwoOverPiWords[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D};

double PowerOfTwo(int k) {  // k in -1022..1023
  std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

struct Reduced {
  int quadrant;  // n mod 4
  double hi;     // r = hi + lo, |r| <= about pi/4
  double lo;
};

// Bits [position, position + 64) of the little-endian 32-bit limb array.
std::uint64_t BitsAt(const std::uint32_t* limbs, int limbCount, int position) {
  std::uint64_t result = 0;
  for (int bit = 0; bit < 64; bit += 32) {
    int p = position + bit;
    int word = p >> 5;  // arithmetic shift: negative positions give word < 0
    int shift = p & 31;
    std::uint64_t chunk = 0;
    for (int w = word + 1; w >= word; --w) {
      chunk <<= 32;
      if (w >= 0 && w < limbCount) chunk |= limbs[w];
    }
    result |= ((chunk >> shift) & 0xFFFFFFFFull) << bit;
  }
  return result;
}

// Exact reduction of |x| >= pi/4 by multiplying its 53-bit integer mantissa
// with a 256-bit window of 2/pi; the window starts where earlier words would
// only add multiples of 4 to the product.
Reduced ReduceLarge(double ax) {
  std::uint64_t bits;
  std::memcpy(&bits, &ax, sizeof bits);
  int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1075;  // ax = m * 2^exponent
  std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
  int first = exponent > 33 ? (exponent - 33 + 31) / 32 : 0;
  constexpr int kWindow = 8;
  // window = sum of words[first + i] * 2^(32 (kWindow - 1 - i)); product limbs little-endian.
  std::uint32_t product[kWindow + 2] = {};
  std::uint32_t mLimbs[2] = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)};
  for (int i = 0; i < kWindow; ++i) {
    std::uint64_t word = kTwoOverPiWords[first + kWindow - 1 - i];
    std::uint64_t carry = 0;
    for (int j = 0; j < 2; ++j) {
      std::uint64_t t = word * mLimbs[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    for (int k = i + 2; carry != 0 && k < kWindow + 2; ++k) {
      std::uint64_t t = static_cast<std::uint64_t>(product[k]) + carry;
      product[k] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  // The unit bit of ax * 2/pi sits at bit `point` of the product.
  int point = 32 * (first + kWindow) - exponent;
  int quadrant = static_cast<int>(BitsAt(product, kWindow + 2, point) & 3);
  std::uint64_t f1 = BitsAt(product, kWindow + 2, point - 64);
  std::uint64_t f2 = BitsAt(product, kWindow + 2, point - 128);
  std::uint64_t f3 = BitsAt(product, kWindow + 2, point - 192);
  bool negative = (f1 >> 63) != 0;  // fraction >= 1/2: take fraction - 1
  if (negative) {
    ++quadrant;
    f3 = ~f3 + 1;
    f2 = ~f2 + (f3 == 0 ? 1 : 0);
    f1 = ~f1 + ((f3 == 0 && f2 == 0) ? 1 : 0);
  }
  // Normalise so that the leading one is bit 63 of f1 (the fraction is far
  // from 0 for every double, so two words of shift are plenty).
  int scale = 0;
  while (f1 == 0 && scale < 128) {
    f1 = f2;
    f2 = f3;
    f3 = 0;
    scale += 64;
  }
  if (f1 == 0) return {quadrant & 3, 0.0, 0.0};
  int lead = 0;
  while ((f1 >> 63) == 0) {
    f1 = (f1 << 1) | (f2 >> 63);
    f2 = (f2 << 1) | (f3 >> 63);
    f3 <<= 1;
    ++lead;
  }
  scale += lead;
  // Fraction = (f1 + f2 / 2^64) * 2^(-64 - scale); take 53 + 53 bits.
  double head = static_cast<double>(f1 >> 11);
  std::uint64_t rest = ((f1 & 0x7FF) << 42) | (f2 >> 22);
  double tail = static_cast<double>(rest) * 0x1p-53;
  double unit = std::ldexp(1.0, -53 - scale);
  double fh = head * unit;
  double fl = tail * unit;
  double ph, pe;
  TwoProduct(fh, kPiOver2Hi, ph, pe);
  pe += fh * kPiOver2Lo + fl * kPiOver2Hi;
  double rh = ph + pe;
  double rl = (ph - rh) + pe;
  if (negative) {
    rh = -rh;
    rl = -rl;
  }
  return {quadrant & 3, rh, rl};
}

Reduced Reduce(double ax) {  // ax = |x|, finite
  if (ax <= 0.7853981633974483) return {0, ax, 0.0};
  if (ax < kMediumLimit) {
    double n = std::nearbyint(ax * kTwoOverPi);
    double t = ax - n * kPiOver2Part1;  // exact
    double s, e;
    TwoSum(t, -(n * kPiOver2Part2), s, e);
    double lo = e - n * kPiOver2Part3;
    double rh = s + lo;
    double rl = (s - rh) + lo;
    // Near a multiple of pi/2 the three parts lose too much; rare.
    if (std::fabs(rh) > 0x1p-30)
      return {static_cast<int>(static_cast<std::int64_t>(n) & 3), rh, rl};
  }
  return ReduceLarge(ax);
}

// 1/n! for n up to 18; every factorial here is exact in a double.
constexpr double InverseFactorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return 1.0 / f;
}

// sin(r + c) for |r| <= pi/4 and a tiny correction c: the series to r^17,
// plus c times cos r to first order.
double SinKernel(double r, double c) {
  double z = r * r;
  double p = InverseFactorial(17);
  p = -InverseFactorial(15) + z * p;
  p = InverseFactorial(13) + z * p;
  p = -InverseFactorial(11) + z * p;
  p = InverseFactorial(9) + z * p;
  p = -InverseFactorial(7) + z * p;
  p = InverseFactorial(5) + z * p;
  p = -InverseFactorial(3) + z * p;
  return r + ((r * z) * p + c * (1.0 - 0.5 * z));
}

// cos(r + c): 1 - r^2/2 with the error of the subtraction recovered, plus the
// series from r^4 to r^18, minus c times sin r to first order.
double CosKernel(double r, double c) {
  double z = r * r;
  double p = -InverseFactorial(18);
  p = InverseFactorial(16) + z * p;
  p = -InverseFactorial(14) + z * p;
  p = InverseFactorial(12) + z * p;
  p = -InverseFactorial(10) + z * p;
  p = InverseFactorial(8) + z * p;
  p = -InverseFactorial(6) + z * p;
  p = InverseFactorial(4) + z * p;
  double half = 0.5 * z;
  double w = 1.0 - half;
  return w + (((1.0 - w) - half) + (z * z * p - r * c));
}

}  // namespace

double Exp(double x) {
  if (x != x) return x;
  if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
  if (x < -745.1332191019412) return 0.0;
  double k = std::nearbyint(x * kInvLn2);
  double hi = x - k * kLn2Hi;  // exact: k has at most 11 bits
  double lo = k * kLn2Lo;
  double r = hi - lo;
  double p = InverseFactorial(13);
  for (int n = 12; n >= 2; --n) p = InverseFactorial(n) + r * p;
  double q = r * r * p;  // exp(r) - 1 - r
  double y = 1.0 + (hi - (lo - q));
  int ki = static_cast<int>(k);
  if (ki > 1023) return y * 2.0 * PowerOfTwo(ki - 1);
  if (ki < -1021) return y * PowerOfTwo(ki + 1000) * 0x1p-1000;
  return y * PowerOfTwo(ki);
}

double Sin(double x) {
  double ax = std::fabs(x);
  if (!(ax <= std::numeric_limits<double>::max())) return x - x;  // NaN for inf and NaN
  Reduced r = Reduce(ax);
  double y;
  switch (r.quadrant) {
    case 0:
      y = SinKernel(r.hi, r.lo);
      break;
    case 1:
      y = CosKernel(r.hi, r.lo);
      break;
    case 2:
      y = -SinKernel(r.hi, r.lo);
      break;
    default:
      y = -CosKernel(r.hi, r.lo);
      break;
  }
  return std::signbit(x) ? -y : y;
}

double Cos(double x) {
  double ax = std::fabs(x);
  if (!(ax <= std::numeric_limits<double>::max())) return x - x;
  Reduced r = Reduce(ax);
  switch (r.quadrant) {
    case 0:
      return CosKernel(r.hi, r.lo);
    case 1:
      return -SinKernel(r.hi, r.lo);
    case 2:
      return -CosKernel(r.hi, r.lo);
    default:
      return SinKernel(r.hi, r.lo);
  }
}

}  // namespace idchar
