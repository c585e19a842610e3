// The radix-4 decimation-in-time stages of the 64-point transform (and of
// the 32-point one, behind one radix-2 stage), written once over a set of
// lane operations `O`: one double for the full transforms, four lanes in
// plain doubles, SSE2 as two halves, AVX2. Every lane performs the same
// operations in the same order, so every instantiation gives the same bits.
//
// O supplies a type D and Set1, Add, Sub, Mul. Input in digit-reversed order
// (SpectralPlan::order64 or order32), output in natural order; the forward
// sign is exp(-2 pi i j k / N), the inverse one exp(+...) without scaling.
//
// kStride spaces the elements: element j at xr[j * kStride], so a caller can
// transform one lane group of a wider row-major layout in place.
//
// Internal to each including file (the instruction-set files must not share
// inline code with the rest), hence the unnamed namespace.
#pragma once

#include "features/spectral.h"

namespace idchar {
namespace {

// One radix-4 butterfly on i0, i0 + m, i0 + 2m, i0 + 3m, the last three
// turned by the twiddles c_k + i s_k first (unless kTwiddled is false: the
// first butterfly of each block). With kOuter, only i0 and i3 are written
// (the caller reads no other output).
template <class O, bool kInverse, bool kTwiddled, bool kOuter = false, int kStride = 1>
inline void Butterfly(typename O::D* xr, typename O::D* xi, int j0, int m,
                      const typename O::D* twiddle) {
  using D = typename O::D;
  const int i0 = j0 * kStride, i1 = i0 + m * kStride, i2 = i1 + m * kStride, i3 = i2 + m * kStride;
  D a0r = xr[i0], a0i = xi[i0], a1r = xr[i1], a1i = xi[i1];
  D a2r = xr[i2], a2i = xi[i2], a3r = xr[i3], a3i = xi[i3];
  if (kTwiddled) {
    const D c1 = twiddle[0], s1 = twiddle[1], c2 = twiddle[2], s2 = twiddle[3];
    const D c3 = twiddle[4], s3 = twiddle[5];
    const D r1 = O::Sub(O::Mul(a1r, c1), O::Mul(a1i, s1)),
            q1 = O::Add(O::Mul(a1r, s1), O::Mul(a1i, c1));
    const D r2 = O::Sub(O::Mul(a2r, c2), O::Mul(a2i, s2)),
            q2 = O::Add(O::Mul(a2r, s2), O::Mul(a2i, c2));
    const D r3 = O::Sub(O::Mul(a3r, c3), O::Mul(a3i, s3)),
            q3 = O::Add(O::Mul(a3r, s3), O::Mul(a3i, c3));
    a1r = r1, a1i = q1, a2r = r2, a2i = q2, a3r = r3, a3i = q3;
  }
  const D s02r = O::Add(a0r, a2r), s02i = O::Add(a0i, a2i);
  const D d02r = O::Sub(a0r, a2r), d02i = O::Sub(a0i, a2i);
  const D s13r = O::Add(a1r, a3r), s13i = O::Add(a1i, a3i);
  const D d13r = O::Sub(a1r, a3r), d13i = O::Sub(a1i, a3i);
  xr[i0] = O::Add(s02r, s13r);
  xi[i0] = O::Add(s02i, s13i);
  if (kOuter) {
    if (kInverse) {
      xr[i3] = O::Add(d02r, d13i);
      xi[i3] = O::Sub(d02i, d13r);
    } else {
      xr[i3] = O::Sub(d02r, d13i);
      xi[i3] = O::Add(d02i, d13r);
    }
    return;
  }
  xr[i2] = O::Sub(s02r, s13r);
  xi[i2] = O::Sub(s02i, s13i);
  if (kInverse) {  // (a0 - a2) +- i (a1 - a3)
    xr[i1] = O::Sub(d02r, d13i);
    xi[i1] = O::Add(d02i, d13r);
    xr[i3] = O::Add(d02r, d13i);
    xi[i3] = O::Sub(d02i, d13r);
  } else {
    xr[i1] = O::Add(d02r, d13i);
    xi[i1] = O::Sub(d02i, d13r);
    xr[i3] = O::Sub(d02r, d13i);
    xi[i3] = O::Add(d02i, d13r);
  }
}

// One radix-4 stage of span m (a compile-time constant, so that the
// butterflies' offsets are too). Butterflies of a stage touch disjoint
// elements, so taking them twiddle by twiddle (each twiddle set once for
// all blocks) rather than block by block changes no result.
template <class O, int N, bool kInverse, int m, bool kOuter = false, int kStride = 1>
inline void FftStage(const SpectralPlan& plan, typename O::D* xr, typename O::D* xi) {
  using D = typename O::D;
  // The twiddle tables are those of 64 points, whatever N.
  constexpr int step = 64 / (4 * m);
  // The forward's sines are negated in the plan (the same values as -1 x).
  const double* sine = kInverse ? plan.sine : plan.negativeSine;
  for (int b = 0; b < N; b += 4 * m)
    Butterfly<O, kInverse, false, kOuter, kStride>(xr, xi, b, m, nullptr);
  for (int t = 1; t < m; ++t) {
    const D twiddle[6] = {O::Set1(plan.cosine[t * step]),     O::Set1(sine[t * step]),
                          O::Set1(plan.cosine[2 * t * step]), O::Set1(sine[2 * t * step]),
                          O::Set1(plan.cosine[3 * t * step]), O::Set1(sine[3 * t * step])};
    for (int b = 0; b < N; b += 4 * m)
      Butterfly<O, kInverse, true, kOuter, kStride>(xr, xi, b + t, m, twiddle);
  }
}

// kOuter (64 points only): outputs 0 to 15 and 48 to 63 only, the others
// left as the stages before wrote them (for a caller that reads frequencies
// within 16 of zero).
template <class O, int N, bool kInverse, bool kOuter = false, int kStride = 1>
void FftStages(const SpectralPlan& plan, typename O::D* xr, typename O::D* xi) {
  static_assert(N == 64 || N == 32, "64- or 32-point transforms");
  static_assert(N == 64 || !kOuter, "outer outputs of 64 points only");
  static_assert(N == 64 || kStride == 1, "spaced elements for 64 points only");
  using D = typename O::D;
  if (N == 32) {
    for (int b = 0; b < 32; b += 2) {
      const D ar = xr[b], ai = xi[b], br = xr[b + 1], bi = xi[b + 1];
      xr[b] = O::Add(ar, br);
      xi[b] = O::Add(ai, bi);
      xr[b + 1] = O::Sub(ar, br);
      xi[b + 1] = O::Sub(ai, bi);
    }
    FftStage<O, N, kInverse, 2>(plan, xr, xi);
    FftStage<O, N, kInverse, 8>(plan, xr, xi);
  } else {
    FftStage<O, N, kInverse, 1, false, kStride>(plan, xr, xi);
    FftStage<O, N, kInverse, 4, false, kStride>(plan, xr, xi);
    FftStage<O, N, kInverse, 16, kOuter, kStride>(plan, xr, xi);
  }
}

}  // namespace
}  // namespace idchar
