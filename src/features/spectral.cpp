// Radix-4 (and one radix-2 stage for 32 points) decimation-in-time FFTs in
// double, the real-input packing of two image rows into one complex row, and
// the half-length complex transform behind the real inverse.
//
// Why the roundings are exact. Every stage of a transform adds at most a
// few ulps of the magnitudes it combines, and none of those exceeds the L1
// norm of the input; over the 14 or so stage-equivalents of a 2-D transform
// (twiddles within an ulp) the absolute error of any output stays below
// about 50 ulps x L1, that is 2^-47.3 x L1. Every value within
// kBoundaryMargin x L1 (2^-44, ten times that bound) of a rounding boundary
// is recomputed from scratch: the input is folded into 64 exact class sums
// by the phase (u y + v x) mod 64, and the DFT value is
// sum_k classSum[k] x cos or sin(2 pi k / 64) in double-double (error near
// 1e-30 relative). For 8-bit images and integer spectra the class sums are
// integers, and the 16 numbers 1, cos(2 pi k / 64) for k = 1..15 are linearly
// independent over the rationals (a basis of the real subfield of the 64th
// cyclotomic field), so such a value is either an integer combination of
// rationals, which the double-double holds exactly (ties then go to even),
// or irrational and never exactly on a boundary; the double-double decides
// its side unless it lies within 1e-25 of it.
#include "features/spectral.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/exact_arith.h"
#include "features/elementary_math.h"
#include "features/fft_stages.h"

namespace idchar {
namespace {

using exact::Accumulate;
using exact::AccumulateProduct;
using exact::DoubleDouble;

constexpr double kBoundaryMargin = 0x1p-44;
constexpr double kInverseScale = 1.0 / 4096.0;
constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 * 2^52

// cos(pi k / 32) for k = 0..16 as a double-double (nearest double, then the
// nearest double to the remainder).
constexpr double kCosineHi[17] = {0x1.0000000000000p+0,
                                  0x1.fd88da3d12526p-1,
                                  0x1.f6297cff75cb0p-1,
                                  0x1.e9f4156c62ddap-1,
                                  0x1.d906bcf328d46p-1,
                                  0x1.c38b2f180bdb1p-1,
                                  0x1.a9b66290ea1a3p-1,
                                  0x1.8bc806b151741p-1,
                                  0x1.6a09e667f3bcdp-1,
                                  0x1.44cf325091dd6p-1,
                                  0x1.1c73b39ae68c8p-1,
                                  0x1.e2b5d3806f63bp-2,
                                  0x1.87de2a6aea963p-2,
                                  0x1.294062ed59f06p-2,
                                  0x1.8f8b83c69a60bp-3,
                                  0x1.917a6bc29b42cp-4,
                                  0.0};
constexpr double kCosineLo[17] = {0.0,
                                  -0x1.87df6378811c7p-55,
                                  0x1.562172a361fd3p-56,
                                  0x1.760b1e2e3f81ep-55,
                                  0x1.457e610231ac2p-56,
                                  -0x1.6e0b1757c8d07p-56,
                                  0x1.9f630e8b6dac8p-60,
                                  -0x1.2c5e12ed1336dp-55,
                                  -0x1.bdd3413b26456p-55,
                                  0x1.8076a2cfdc6b3p-57,
                                  0x1.b25dd267f6600p-55,
                                  0x1.e0d891d3c6841p-58,
                                  -0x1.72cedd3d5a610p-57,
                                  -0x1.5d28da2c4612dp-56,
                                  -0x1.26d19b9ff8d82p-57,
                                  -0x1.e2718d26ed688p-60,
                                  0.0};

// cos(2 pi k / 64) for any integer k.
DoubleDouble CosineOf(int k) {
  k &= 63;
  if (k > 32) k = 64 - k;
  if (k <= 16) return {kCosineHi[k], kCosineLo[k]};
  return {-kCosineHi[32 - k], -kCosineLo[32 - k]};
}

DoubleDouble SineOf(int k) { return CosineOf(k - 16); }

double RoundHalfEven(double d) {  // |d| < 2^51
  return (d + kRoundingShift) - kRoundingShift;
}

std::int32_t SaturateToInt32(double r) {
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// The nearest integer to hi + lo (|lo| <= half an ulp of hi), halves to even.
std::int32_t RoundToInt32(double hi, double lo) {
  if (hi != hi) return 0;
  if (!(std::fabs(hi) < 0x1p51)) return SaturateToInt32(hi);
  double r = RoundHalfEven(hi);
  if (std::fabs(hi - r) == 0.5) {
    // A half in hi: lo, if not zero, says on which side the value lies.
    if (lo > 0.0) r = std::floor(hi) + 1.0;
    if (lo < 0.0) r = std::floor(hi);
  }
  return SaturateToInt32(r);
}

// The nearest float to hi + lo, halves to even.
float RoundToFloat(double hi, double lo) {
  float f = static_cast<float>(hi);
  double fd = f;
  if (fd == hi || lo == 0.0 || std::isinf(f)) return f;
  float g = std::nextafter(f, hi > fd ? INFINITY : -INFINITY);
  if ((fd + static_cast<double>(g)) * 0.5 != hi) return f;
  // hi is a midpoint between f and g: the sign of lo decides.
  bool up = lo > 0.0;
  float larger = g > f ? g : f;
  float smaller = g > f ? f : g;
  return up ? larger : smaller;
}

// One line in plain doubles: the lane operations of the shared stages.
struct LineOps {
  using D = double;
  static D Set1(double x) { return x; }
  static D Add(D a, D b) { return a + b; }
  static D Sub(D a, D b) { return a - b; }
  static D Mul(D a, D b) { return a * b; }
};

// In-place complex transform of N = 64 or 32 points:
// X(k) = sum_j x(j) exp(-+2 pi i j k / N) (+ for the inverse).
template <int N, bool kInverse>
void TransformLine(const SpectralPlan& plan, double* re, double* im) {
  double xr[N];
  double xi[N];
  const std::uint8_t* order = N == 64 ? plan.order64 : plan.order32;
  for (int j = 0; j < N; ++j) {
    xr[j] = re[order[j]];
    xi[j] = im[order[j]];
  }
  FftStages<LineOps, N, kInverse>(plan, xr, xi);
  std::memcpy(re, xr, N * sizeof(double));
  std::memcpy(im, xi, N * sizeof(double));
}

// The DFT value sum_k classSum[k] x exp(-2 pi i k / 64) in double-double.
void DftOfClassSums(const DoubleDouble* classSum, double& reHi, double& reLo, double& imHi,
                    double& imLo) {
  DoubleDouble re, im;
  for (int k = 0; k < 64; ++k) {
    AccumulateProduct(re, classSum[k].hi, CosineOf(k));
    AccumulateProduct(re, classSum[k].lo, CosineOf(k));
    AccumulateProduct(im, -classSum[k].hi, SineOf(k));
    AccumulateProduct(im, -classSum[k].lo, SineOf(k));
  }
  reHi = re.hi, reLo = re.lo, imHi = im.hi, imLo = im.lo;
}

// The exact DFT value at (u, v) of a real image from its class sums.
template <typename Pixel>
void ExactForwardPart(const Pixel* pixels, int u, int v, double& reHi, double& reLo, double& imHi,
                      double& imLo) {
  DoubleDouble classSum[64];
  for (int y = 0; y < kSpectrumSide; ++y) {
    const Pixel* row = pixels + y * kSpectrumSide;
    for (int x = 0; x < kSpectrumSide; ++x) {
      // Byte sums stay exact in the high part; float sums in the pair.
      Accumulate(classSum[(u * y + v * x) & 63], static_cast<double>(row[x]), 0.0);
    }
  }
  DftOfClassSums(classSum, reHi, reLo, imHi, imLo);
}

// Stores the exactly rounded parts of spectrum element (u, v), v <= 32, and
// of its mirror, computed from scratch.
template <typename Pixel>
void StoreExactPart(const Pixel* pixels, int u, int v, IntSpectrum& spectrum) {
  double reH, reL, imH, imL;
  ExactForwardPart(pixels, u, v, reH, reL, imH, imL);
  const std::int32_t re = RoundToInt32(reH, reL);
  spectrum.re[u * 64 + v] = re;
  spectrum.im[u * 64 + v] = RoundToInt32(imH, imL);
  if (v != 0 && v != 32) {
    int mirror = ((64 - u) & 63) * 64 + (64 - v);
    spectrum.re[mirror] = re;
    spectrum.im[mirror] = RoundToInt32(-imH, -imL);
  }
}

// Stores the rounded parts of spectrum element (u, v), v <= 32, and of its
// mirror; values too close to a rounding boundary are recomputed exactly.
template <typename Pixel>
void StoreRounded(const Pixel* pixels, int u, int v, double dr, double di, double margin,
                  IntSpectrum& spectrum) {
  double rLo = RoundHalfEven(dr - margin), rHi = RoundHalfEven(dr + margin);
  double iLo = RoundHalfEven(di - margin), iHi = RoundHalfEven(di + margin);
  if (!(rLo == rHi && iLo == iHi && std::fabs(dr) < 0x1p50 && std::fabs(di) < 0x1p50)) {
    StoreExactPart(pixels, u, v, spectrum);
    return;
  }
  const std::int32_t re = SaturateToInt32(rLo);
  const std::int32_t im = SaturateToInt32(iLo);
  const std::int32_t mirrorIm = SaturateToInt32(-iLo);
  spectrum.re[u * 64 + v] = re;
  spectrum.im[u * 64 + v] = im;
  if (v != 0 && v != 32) {
    int mirror = ((64 - u) & 63) * 64 + (64 - v);
    spectrum.re[mirror] = re;
    spectrum.im[mirror] = mirrorIm;
  }
}

double L1Norm(const std::uint8_t* pixels) {
  std::int32_t sum = 0;  // at most 4096 x 255: exact, as the double sum is
  for (int i = 0; i < kSpectrumArea; ++i) sum += pixels[i];
  return sum;
}

double L1Norm(const float* pixels) {
  double sum = 0.0;
  for (int i = 0; i < kSpectrumArea; ++i) sum += std::fabs(static_cast<double>(pixels[i]));
  return sum;
}

template <typename Pixel>
void ForwardSpectrumOf(const SpectralPlan& plan, const Pixel* pixels, IntSpectrum& spectrum,
                       double* work, int columnLimit) {
  const double margin = L1Norm(pixels) * kBoundaryMargin;
  double* hr = work;  // hr[v * 64 + y]
  double* hi = work + kHalfColumns * kSpectrumSide;
  double zr[64], zi[64];
  for (int y = 0; y < kSpectrumSide; y += 2) {
    const Pixel* a = pixels + y * kSpectrumSide;
    const Pixel* b = a + kSpectrumSide;
    for (int x = 0; x < kSpectrumSide; ++x) {
      zr[x] = static_cast<double>(a[x]);
      zi[x] = static_cast<double>(b[x]);
    }
    TransformLine<64, false>(plan, zr, zi);
    // Two real rows in one complex row: A(k) = (Z(k) + conj Z(-k)) / 2,
    // B(k) = (Z(k) - conj Z(-k)) / 2i.
    for (int v = 0; v < columnLimit; ++v) {
      int n = (64 - v) & 63;
      hr[v * 64 + y] = (zr[v] + zr[n]) * 0.5;
      hi[v * 64 + y] = (zi[v] - zi[n]) * 0.5;
      hr[v * 64 + y + 1] = (zi[v] + zi[n]) * 0.5;
      hi[v * 64 + y + 1] = (zr[n] - zr[v]) * 0.5;
    }
  }
  for (int v = 0; v < columnLimit; ++v) {
    double* cr = hr + v * 64;
    double* ci = hi + v * 64;
    TransformLine<64, false>(plan, cr, ci);
    for (int u = 0; u < kSpectrumSide; ++u)
      StoreRounded(pixels, u, v, cr[u], ci[u], margin, spectrum);
  }
}

std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(INT32_MAX, std::max<std::int64_t>(INT32_MIN, v)));
}

// Products of int32 parts stay within [-2^62 + 2^31, 2^62], so a difference
// of two always fits in int64, and a sum overflows only at 2^62 + 2^62,
// which then saturates. Written without branches: the signs vary freely.
void MultiplyAt(const IntSpectrum& first, const IntSpectrum& second, int i, IntSpectrum& product) {
  const std::int64_t a = first.re[i], b = first.im[i], c = second.re[i], d = second.im[i];
  const std::int64_t ad = a * d, bc = b * c;
  const std::int64_t sum =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(ad) + static_cast<std::uint64_t>(bc));
  const bool overflow = (ad > 0) & (bc > 0) & (sum < 0);
  product.re[i] = ClampToInt32(a * c - b * d);
  product.im[i] = overflow ? INT32_MAX : ClampToInt32(sum);
}

int HalfPlaneWeight(int v) { return (v == 0 || v == 32) ? 1 : 2; }

// The nonzero coefficients of the listed half-plane columns, each column
// 1..31 weighted 2 for itself and its mirror, as triples (u * 64 + v, re,
// im) of doubles: every one is an integer below 2^33 in magnitude, so the
// doubles hold them exactly.
int CollectInverseTerms(const IntSpectrum& spectrum, const std::uint8_t* columns, int columnCount,
                        double* terms) {
  int count = 0;
  for (int c = 0; c < columnCount; ++c) {
    const int v = columns[c];
    const double w = HalfPlaneWeight(v);
    for (int u = 0; u < kSpectrumSide; ++u) {
      const std::int32_t re = spectrum.re[u * 64 + v], im = spectrum.im[u * 64 + v];
      if (re == 0 && im == 0) continue;
      terms[3 * count] = u * 64 + v;
      terms[3 * count + 1] = w * re;
      terms[3 * count + 2] = w * im;
      ++count;
    }
  }
  return count;
}

// The sum over j of folded[j] cos(pi j / 32), divided by 4096 and rounded
// to float.
float RoundFolded(const std::int64_t* folded) {
  DoubleDouble sum;
  for (int j = 0; j < 17; ++j) {
    // Below 2^51 in magnitude, so the conversion is exact.
    AccumulateProduct(sum, static_cast<double>(folded[j]),
                      DoubleDouble{kCosineHi[j], kCosineLo[j]});
  }
  return RoundToFloat(sum.hi * kInverseScale, sum.lo * kInverseScale);
}

// cos(2 pi k / 64) = cos(pi j / 32) for 17 values of j with signs, and
// -sin likewise: the slot of phase k for each, j or 17 + j for a negative
// sign, so that the 128 products fold into 17 integer coefficients by
// additions alone.
struct PhaseSlots {
  std::uint8_t cosine[64];
  std::uint8_t sine[64];  // of -sin
  constexpr PhaseSlots() : cosine(), sine() {
    for (int k = 0; k < 64; ++k) {
      int c = k > 32 ? 64 - k : k;
      cosine[k] = static_cast<std::uint8_t>(c <= 16 ? c : 17 + (32 - c));
      // -sin(2 pi k / 64) = -cos(2 pi (k - 16) / 64)
      int m = (k - 16) & 63;
      m = m > 32 ? 64 - m : m;
      sine[k] = static_cast<std::uint8_t>(m <= 16 ? 17 + m : 32 - m);
    }
  }
};
constexpr PhaseSlots kPhaseSlots;

float RoundSlots(const std::int64_t* slots) {
  std::int64_t folded[17];
  for (int j = 0; j < 17; ++j) folded[j] = slots[j] - slots[17 + j];
  return RoundFolded(folded);
}

// The inverse value sum_k a[k] cos(2 pi k / 64) - b[k] sin(2 pi k / 64),
// divided by 4096 and rounded to float, from its integer class sums.
float RoundClassSums(const std::int64_t* a, const std::int64_t* b) {
  std::int64_t slots[34] = {};
  for (int k = 0; k < 64; ++k) {
    slots[kPhaseSlots.cosine[k]] += a[k];
    slots[kPhaseSlots.sine[k]] += b[k];
  }
  return RoundSlots(slots);
}

// The exact inverse value at pixel (y, x), rounded to float.
float ExactInverseOfTriples(const double* terms, int termCount, int y, int x) {
  std::int64_t a[64] = {};
  std::int64_t b[64] = {};
  for (int t = 0; t < termCount; ++t) {
    const int index = static_cast<int>(terms[3 * t]);
    const int k = ((index >> 6) * y + (index & 63) * x) & 63;
    a[k] += static_cast<std::int64_t>(terms[3 * t + 1]);  // sums below 2^44 in magnitude
    b[k] += static_cast<std::int64_t>(terms[3 * t + 2]);
  }
  return RoundClassSums(a, b);
}

}  // namespace

void BuildSpectralPlan(SpectralPlan& plan) {
  // Angles up to pi/4 straight from Sin and Cos; the rest by symmetry, so
  // the table is exactly symmetric.
  double c[17], s[17];
  for (int k = 0; k <= 8; ++k) {
    double angle = k * (3.141592653589793 / 32.0);
    c[k] = Cos(angle);
    s[k] = Sin(angle);
  }
  c[8] = s[8] = std::sqrt(0.5);  // both are exactly this nearest double
  for (int k = 9; k <= 16; ++k) {
    c[k] = s[16 - k];
    s[k] = c[16 - k];
  }
  for (int k = 0; k < 64; ++k) {
    int q = k / 16, r = k % 16;
    double cr = c[r], sr = s[r];
    switch (q) {
      case 0:
        plan.cosine[k] = cr;
        plan.sine[k] = sr;
        break;
      case 1:
        plan.cosine[k] = -sr;
        plan.sine[k] = cr;
        break;
      case 2:
        plan.cosine[k] = -cr;
        plan.sine[k] = -sr;
        break;
      default:
        plan.cosine[k] = sr;
        plan.sine[k] = -cr;
        break;
    }
  }
  for (int k = 0; k < 64; ++k) plan.negativeSine[k] = -plan.sine[k];
  // Digit-reversed input orders: the last stage splits by residue mod 4.
  std::uint8_t sub[16];
  for (int j = 0; j < 4; ++j) sub[j] = static_cast<std::uint8_t>(j);  // 4 points
  std::uint8_t sixteen[16];
  for (int j = 0; j < 4; ++j)
    for (int q = 0; q < 4; ++q) sixteen[j * 4 + q] = static_cast<std::uint8_t>(4 * sub[q] + j);
  for (int j = 0; j < 4; ++j)
    for (int q = 0; q < 16; ++q)
      plan.order64[j * 16 + q] = static_cast<std::uint8_t>(4 * sixteen[q] + j);
  for (int j = 0; j < 64; ++j) plan.slot64[plan.order64[j]] = static_cast<std::uint8_t>(j);
  std::uint8_t eight[8];
  for (int j = 0; j < 4; ++j)
    for (int q = 0; q < 2; ++q) eight[j * 2 + q] = static_cast<std::uint8_t>(4 * q + j);
  for (int j = 0; j < 4; ++j)
    for (int q = 0; q < 8; ++q)
      plan.order32[j * 8 + q] = static_cast<std::uint8_t>(4 * eight[q] + j);
}

void ForwardSpectrum(const SpectralPlan& plan, const std::uint8_t* pixels, IntSpectrum& spectrum,
                     double* work, int columnLimit) {
  ForwardSpectrumOf(plan, pixels, spectrum, work, columnLimit);
}

void ForwardSpectrum(const SpectralPlan& plan, const float* pixels, IntSpectrum& spectrum,
                     double* work, int columnLimit) {
  ForwardSpectrumOf(plan, pixels, spectrum, work, columnLimit);
}

void MultiplySpectra(const IntSpectrum& first, const IntSpectrum& second, IntSpectrum& product) {
  for (int i = 0; i < kSpectrumArea; ++i) MultiplyAt(first, second, i, product);
}

void MultiplySpectra(const IntSpectrum& first, const IntSpectrum& second,
                     const std::uint16_t* indices, int indexCount, IntSpectrum& product) {
  for (int i = 0; i < indexCount; ++i) MultiplyAt(first, second, indices[i], product);
}

void MultiplySpectra(const IntSpectrum& first, const IntSpectrum& second,
                     const std::uint8_t* columns, int columnCount, IntSpectrum& product) {
  for (int c = 0; c < columnCount; ++c) {
    for (int u = 0; u < kSpectrumSide; ++u) MultiplyAt(first, second, u * 64 + columns[c], product);
  }
}

void InverseSpectrum(const SpectralPlan& plan, const IntSpectrum& spectrum,
                     const std::uint8_t* columns, int columnCount, float* image, double* work) {
  double* cr = work;  // cr[v * 64 + y]: the column transforms C_v(y)
  double* ci = work + kHalfColumns * kSpectrumSide;
  bool occupied[kHalfColumns] = {};
  double norm = 0.0;
  for (int c = 0; c < columnCount; ++c) {
    int v = columns[c];
    occupied[v] = true;
    double* lr = cr + v * 64;
    double* li = ci + v * 64;
    double columnNorm = 0.0;
    for (int u = 0; u < kSpectrumSide; ++u) {
      lr[u] = spectrum.re[u * 64 + v];
      li[u] = spectrum.im[u * 64 + v];
      columnNorm += std::fabs(lr[u]) + std::fabs(li[u]);
    }
    norm += HalfPlaneWeight(v) * columnNorm;
    TransformLine<64, true>(plan, lr, li);
  }
  const double margin = norm * kInverseScale * kBoundaryMargin;
  double* terms = ci + kHalfColumns * kSpectrumSide;
  int termCount = -1;  // collected on the first value that needs them
  double zr[32], zi[32];
  for (int y = 0; y < kSpectrumSide; ++y) {
    // Half-length trick for a real output: z = IDFT32(E + i O) holds the
    // even samples in its real part and the odd ones in its imaginary part.
    for (int k = 0; k < 32; ++k) {
      double xr = 0.0, xi = 0.0, mr = 0.0, mi = 0.0;
      if (occupied[k]) {
        xr = cr[k * 64 + y];
        xi = k == 0 ? 0.0 : ci[k * 64 + y];
      }
      int partner = 32 - k;  // X(k + 32) = conj X(32 - k)
      if (occupied[partner]) {
        mr = cr[partner * 64 + y];
        mi = partner == 32 ? 0.0 : -ci[partner * 64 + y];
      }
      double er = xr + mr, ei = xi + mi;
      double dr = xr - mr, di = xi - mi;
      double c = plan.cosine[k], s = plan.sine[k];
      double orr = dr * c - di * s, oi = dr * s + di * c;
      zr[k] = er - oi;
      zi[k] = ei + orr;
    }
    TransformLine<32, true>(plan, zr, zi);
    float* row = image + y * kSpectrumSide;
    for (int m = 0; m < 32; ++m) {
      for (int odd = 0; odd < 2; ++odd) {
        double d = (odd ? zi[m] : zr[m]) * kInverseScale;
        float lo = static_cast<float>(d - margin), hi = static_cast<float>(d + margin);
        int x = 2 * m + odd;
        if (lo == hi) {
          row[x] = lo;
          continue;
        }
        if (termCount < 0) termCount = CollectInverseTerms(spectrum, columns, columnCount, terms);
        row[x] = ExactInverseOfTriples(terms, termCount, y, x);
      }
    }
  }
}

void InverseSpectrum(const SpectralPlan& plan, const IntSpectrum& spectrum, float* image,
                     double* work) {
  std::uint8_t all[kHalfColumns];
  for (int v = 0; v < kHalfColumns; ++v) all[v] = static_cast<std::uint8_t>(v);
  InverseSpectrum(plan, spectrum, all, kHalfColumns, image, work);
}

void SwapQuadrants(float* block) {
  for (int j = 0; j < kSpectrumSide; ++j) {
    for (int k = 0; k < kSpectrumSide / 2; ++k) {
      int a = j * kSpectrumSide + k;
      int b = ((j + 32) & 63) * kSpectrumSide + k + 32;
      float t = block[a];
      block[a] = block[b];
      block[b] = t;
    }
  }
}

void ExactByteCoefficient(const std::uint8_t* pixels, int u, int v, std::int32_t* re,
                          std::int32_t* im) {
  // Integer class sums (at most 4096 x 255), then the same double-double
  // evaluation as the general exact path.
  std::int32_t sums[64] = {};
  for (int y = 0; y < kSpectrumSide; ++y) {
    const std::uint8_t* row = pixels + y * kSpectrumSide;
    const int phase = u * y;
    for (int x = 0; x < kSpectrumSide; ++x) sums[(phase + v * x) & 63] += row[x];
  }
  DoubleDouble classSum[64];
  for (int k = 0; k < 64; ++k) classSum[k].hi = sums[k];
  double reH, reL, imH, imL;
  DftOfClassSums(classSum, reH, reL, imH, imL);
  *re = RoundToInt32(reH, reL);
  *im = RoundToInt32(imH, imL);
}

float ExactInverseValue(const InverseTerm* terms, int termCount, int y, int x) {
  // Two sets of slots, so that neighbouring terms of one phase do not wait
  // for each other's additions; integer sums, so the split changes nothing.
  std::int64_t slots[2][34] = {};
  int t = 0;
  for (; t + 2 <= termCount; t += 2) {
    const int k0 = (terms[t].u * y + terms[t].v * x) & 63;
    const int k1 = (terms[t + 1].u * y + terms[t + 1].v * x) & 63;
    slots[0][kPhaseSlots.cosine[k0]] += terms[t].re;
    slots[0][kPhaseSlots.sine[k0]] += terms[t].im;
    slots[1][kPhaseSlots.cosine[k1]] += terms[t + 1].re;
    slots[1][kPhaseSlots.sine[k1]] += terms[t + 1].im;
  }
  if (t < termCount) {
    const int k = (terms[t].u * y + terms[t].v * x) & 63;
    slots[0][kPhaseSlots.cosine[k]] += terms[t].re;
    slots[0][kPhaseSlots.sine[k]] += terms[t].im;
  }
  for (int j = 0; j < 34; ++j) slots[0][j] += slots[1][j];
  return RoundSlots(slots[0]);
}

}  // namespace idchar
