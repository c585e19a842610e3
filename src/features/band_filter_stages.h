// The band path's transform stages, written once over a set of four-lane
// operations `O` that each instruction-set file supplies (scalar, SSE2 as
// two halves, AVX2). Included only by those files, after their operations;
// everything here is internal to each of them.
//
// Error bounds (u = 2^-53). A radix-4 stage with twiddles within two ulps
// adds at most about 8u x the sum of the magnitudes feeding a value, one
// without twiddles 2u; errors pass on with unit gain. A 64-point transform
// (one plain and two twiddled stages) is thus off by at most 18u x the L1
// norm of its input.
// - Forward: rows, then separation of the two packed rows, then columns:
//   below 60u x the L1 norm of the image. Parts within 512u x L1 of a half
//   are evaluated exactly, so the rounding is always the exact one.
// - Inverse: lines (18u x their L1 norm), then the direct evaluation of at
//   most 16 lines: input errors pass with their weight (at most 18u x N,
//   N the weighted L1 norm of the whole product spectrum), twiddles and
//   products add about 3u x N, the at most 10 additions along a value's
//   path 10u x N, and forming d -+ margin u x N: below 33u x N in all.
//   Values whose float rounding differs at d - 128u N and d + 128u N are
//   evaluated exactly.
// The plan holds both margin factors (512u and 128u).
#pragma once

#include <cstdint>

#include "features/band_filter.h"
#include "features/fft_stages.h"

namespace idchar {
namespace {

// Four-lane groups in a row of the [row * kBandLines + column] layouts.
constexpr int kLaneGroups = kBandLines / 4;

template <class O>
int ForwardBandStages(const BandPlan& band, const SpectralPlan& plan, const std::uint8_t* pixels,
                      double margin, const BandWork& work) {
  using D = typename O::D;
  const std::uint8_t* const slot = plan.slot64;
  const int columns = 4 * band.forwardGroups;
  const D half = O::Set1(0.5);
  // Rows y and y + 32 packed as one complex row, four such pairs per pass
  // (lanes y0 .. y0 + 3).
  for (int y0 = 0; y0 < 32; y0 += 4) {
    D xr[kSpectrumSide], xi[kSpectrumSide];
    O::LoadColumns(pixels + y0 * kSpectrumSide, slot, xr);
    O::LoadColumns(pixels + (y0 + 32) * kSpectrumSide, slot, xi);
    // The columns below 16 and their mirrors above 48 only.
    FftStages<O, 64, false, true>(plan, xr, xi);
    for (int v0 = 0; v0 < columns; v0 += 4) {
      // A(k) = (Z(k) + conj Z(-k)) / 2 for row y, B(k) = (Z(k) - conj Z(-k)) / 2i
      // for row y + 32; then four rows by four columns turned so that each
      // row's columns are stored together.
      D ar[4], ai[4], br[4], bi[4];
      for (int l = 0; l < 4; ++l) {
        const int v = v0 + l, n = (kSpectrumSide - v) & 63;
        ar[l] = O::Mul(O::Add(xr[v], xr[n]), half);
        ai[l] = O::Mul(O::Sub(xi[v], xi[n]), half);
        br[l] = O::Mul(O::Add(xi[v], xi[n]), half);
        bi[l] = O::Mul(O::Sub(xr[n], xr[v]), half);
      }
      O::Transpose(ar);
      O::Transpose(ai);
      O::Transpose(br);
      O::Transpose(bi);
      // Each row at its slot of the column transforms' digit-reversed input.
      for (int l = 0; l < 4; ++l) {
        const int a = slot[y0 + l] * kBandLines + v0, b = slot[y0 + 32 + l] * kBandLines + v0;
        O::Store(work.rowsRe + a, ar[l]);
        O::Store(work.rowsIm + a, ai[l]);
        O::Store(work.rowsRe + b, br[l]);
        O::Store(work.rowsIm + b, bi[l]);
      }
    }
  }
  // Columns, four per pass; each part rounded to the nearest integer.
  // |d| < 2^20, so d - round(d) is exact and the part rounds to round(d)
  // whenever it lies within 0.5 - margin of it.
  int flaggedCount = 0;
  const D limit = O::Set1(0.5 - margin);
  for (int g = 0; g < band.forwardGroups; ++g) {
    // In place, on this group's four columns of the row transforms.
    D* const xr = reinterpret_cast<D*>(work.rowsRe + 4 * g);
    D* const xi = reinterpret_cast<D*>(work.rowsIm + 4 * g);
    if (band.forwardOuter) {
      FftStages<O, 64, false, true, kLaneGroups>(plan, xr, xi);
    } else {
      FftStages<O, 64, false, false, kLaneGroups>(plan, xr, xi);
    }
    for (int r = 0; r < band.forwardRowCount; ++r) {
      const int u = band.forwardRows[r];
      const D xu = xr[u * kLaneGroups], yu = xi[u * kLaneGroups];
      const D re = O::Round(xu), im = O::Round(yu);
      O::Store(work.spectrumRe + u * kBandLines + 4 * g, re);
      O::Store(work.spectrumIm + u * kBandLines + 4 * g, im);
      const int needed = band.neededLanes[u][g];
      if (needed == 0) continue;
      const int open =
          (O::NotLess(O::Abs(O::Sub(xu, re)), limit) | O::NotLess(O::Abs(O::Sub(yu, im)), limit)) &
          needed;
      for (int l = 0; open != 0 && l < 4; ++l) {
        if (open & (1 << l)) {
          work.flagged[flaggedCount++] = static_cast<std::uint16_t>(u * kBandLines + 4 * g + l);
        }
      }
    }
  }
  return flaggedCount;
}

// Rounds four values to float into block positions p..p+3 (reversed: lane
// l goes to p + 3 - l). The lanes whose margin straddles a rounding
// boundary are OR-ed into `open`; the caller redoes such a group of values
// with EmitFloats, which records their positions (rare).
template <class O>
void StoreFloats(typename O::D d, typename O::D margin, bool reversed, float* block, int position,
                 typename O::F& open) {
  typename O::F lo = O::ToFloat(O::Sub(d, margin));
  open = O::OrDiffer(open, lo, O::ToFloat(O::Add(d, margin)));
  if (reversed) lo = O::Reverse(lo);
  O::StoreF(block + position, lo);
}

template <class O>
void EmitFloats(typename O::D d, typename O::D margin, bool reversed, float* block, int position,
                std::uint16_t* flagged, int& flaggedCount) {
  typename O::F lo = O::ToFloat(O::Sub(d, margin));
  const int differ = O::Differ(lo, O::ToFloat(O::Add(d, margin)));
  if (reversed) lo = O::Reverse(lo);
  O::StoreF(block + position, lo);
  for (int l = 0; differ != 0 && l < 4; ++l) {
    if (differ & (1 << l))
      flagged[flaggedCount++] = static_cast<std::uint16_t>(position + (reversed ? 3 - l : l));
  }
}

// Runs `group(emit)` with stores that only note open values, and again with
// recording emits if any was open.
template <class O, class Group>
void EmitGroup(const Group& group, typename O::D margin, float* block, std::uint16_t* flagged,
               int& flaggedCount) {
  using D = typename O::D;
  typename O::F open = O::NoneOpen();
  group([&](D d, bool reversed, int position) {
    StoreFloats<O>(d, margin, reversed, block, position, open);
  });
  if (!O::AnyOpen(open)) return;
  group([&](D d, bool reversed, int position) {
    EmitFloats<O>(d, margin, reversed, block, position, flagged, flaggedCount);
  });
}

// The four parity sums of one evaluation, pairs of lanes each, from line 1
// on (Ee starts at line 0, set by the caller): `products(v, p)` gives line
// v's four products, and the first of each sum starts it.
template <class O, int lines, class Products, class D = typename O::D>
inline void SumLines(const Products& products, D& ee0, D& ee1, D& eo0, D& eo1, D& oe0, D& oe1,
                     D& oo0, D& oo1) {
  if constexpr (lines > 1) {
    D p[4];
    products(1, p);
    eo0 = p[0], eo1 = p[1], oo0 = p[2], oo1 = p[3];
  }
  for (int v = 3; v < lines; v += 2) {
    D p[4];
    products(v, p);
    eo0 = O::Add(eo0, p[0]);
    eo1 = O::Add(eo1, p[1]);
    oo0 = O::Add(oo0, p[2]);
    oo1 = O::Add(oo1, p[3]);
  }
  if constexpr (lines > 2) {
    D p[4];
    products(2, p);
    ee0 = O::Add(ee0, p[0]), ee1 = O::Add(ee1, p[1]), oe0 = p[2], oe1 = p[3];
  }
  for (int v = 4; v < lines; v += 2) {
    D p[4];
    products(v, p);
    ee0 = O::Add(ee0, p[0]);
    ee1 = O::Add(ee1, p[1]);
    oe0 = O::Add(oe0, p[2]);
    oe1 = O::Add(oe1, p[3]);
  }
}

// Column-first kernel: row y of the inverse is
// f(x) = a0 + sum_v (a_v 2 cos(2 pi v x / 64) - b_v 2 sin(2 pi v x / 64))
// with a_v + i b_v the line transforms at y. Split by the parity of v into
// Ee, Eo (cosine terms) and Oe, Oo (sine terms), one evaluation at x gives
// f(x) = (Ee + Eo) - (Oe + Oo), f(64 - x) = (Ee + Eo) + (Oe + Oo),
// f(32 - x) = (Ee - Eo) + (Oe - Oo), f(32 + x) = (Ee - Eo) - (Oe - Oo).
// Lanes are four neighbouring x; two rows per pass share the twiddles.
template <class O, int lines>
int EvaluateRows(const BandPlan& band, double marginValue, const BandWork& work, float* block) {
  using D = typename O::D;
  const D margin = O::Set1(marginValue);
  const double* const cosine = band.lineCosine;
  const double* const sine = band.lineSine;
  const double* const linesRe = work.linesRe;
  const double* const linesIm = work.linesIm;
  std::uint16_t* const flagged = work.flagged;
  int flaggedCount = 0;
  // x = 0 and 32: the cosines are 2 and the sines 0. Lanes are four rows,
  // each line's values of them turned out of the row-major lines.
  const D two = O::Set1(2.0);
  for (int y0 = 0; y0 < kSpectrumSide; y0 += 4) {
    D even = O::Zero(), odd = O::Zero();
    for (int l0 = 0; l0 < lines; l0 += 4) {
      D r[4];
      for (int l = 0; l < 4; ++l) r[l] = O::Load(linesRe + (y0 + l) * kBandLines + l0);
      O::Transpose(r);
      for (int l = 0; l < 4 && l0 + l < lines; ++l) {
        const int v = l0 + l;
        if (v == 0) {
          even = r[0];
        } else if (v == 1) {
          odd = O::Mul(r[1], two);  // the first odd term starts the sum
        } else if (v % 2 == 0) {
          even = O::Add(even, O::Mul(r[l], two));
        } else {
          odd = O::Add(odd, O::Mul(r[l], two));
        }
      }
    }
    for (int k = 0; k < 2; ++k) {
      const D d = k == 0 ? O::Add(even, odd) : O::Sub(even, odd);
      typename O::F lo = O::ToFloat(O::Sub(d, margin));
      const int differ = O::Differ(lo, O::ToFloat(O::Add(d, margin)));
      float values[4];
      O::StoreF(values, lo);
      // The shifted block's rows of y0 .. y0 + 3, at x = 0 (column 32) or 32 (column 0).
      const int column = k == 0 ? 32 : 0;
      for (int l = 0; l < 4; ++l) block[((y0 + l + 32) & 63) * kSpectrumSide + column] = values[l];
      for (int l = 0; differ != 0 && l < 4; ++l) {
        if (differ & (1 << l))
          flagged[flaggedCount++] =
              static_cast<std::uint16_t>(((y0 + l + 32) & 63) * kSpectrumSide + column);
      }
    }
  }
  for (int y = 0; y < kSpectrumSide; y += 2) {
    const double* a0 = linesRe + y * kBandLines;
    const double* b0 = linesIm + y * kBandLines;
    const double* a1 = a0 + kBandLines;
    const double* b1 = b0 + kBandLines;
    const int rows[2] = {((y + 32) & 63) * kSpectrumSide, ((y + 33) & 63) * kSpectrumSide};
    auto group = [&](auto emit) {
      if constexpr (O::kTwoColumnGroups) {
        // One row and eight neighbouring x per pass: each line value is
        // broadcast once for two column groups (the registers allow it).
        for (int r = 0; r < 2; ++r) {
          const double* a = r ? a1 : a0;
          const double* b = r ? b1 : b0;
          // Both passes and both halves unrolled: GCC otherwise keeps them
          // as loops over register copies (about 3 k instructions a call).
#pragma GCC unroll 2
          for (int x = 1; x < 17; x += 8) {
            D ee0 = O::Set1(a[0]);
            D ee1 = ee0;
            D eo0 = O::Zero(), eo1 = O::Zero(), oe0 = O::Zero(), oe1 = O::Zero(), oo0 = O::Zero(),
              oo1 = O::Zero();
            // Line v's four products. The first of each sum starts it: 0 + p
            // is p but for the sign of a zero, and an exact zero always
            // straddles its margin, so it goes to the exact route either way.
            auto products = [&](int v, D* p) {
              const D av = O::Set1(a[v]), bv = O::Set1(b[v]);
              const double* c = cosine + v * kSpectrumSide + x;
              const double* s = sine + v * kSpectrumSide + x;
              p[0] = O::Mul(av, O::Load(c));
              p[1] = O::Mul(av, O::Load(c + 4));
              p[2] = O::Mul(bv, O::Load(s));
              p[3] = O::Mul(bv, O::Load(s + 4));
            };
            SumLines<O, lines>(products, ee0, ee1, eo0, eo1, oe0, oe1, oo0, oo1);
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
              const D ee = h ? ee1 : ee0, eo = h ? eo1 : eo0, oe = h ? oe1 : oe0,
                      oo = h ? oo1 : oo0;
              const D s1 = O::Add(ee, eo), s2 = O::Sub(ee, eo), t1 = O::Add(oe, oo),
                      t2 = O::Sub(oe, oo);
              const int xh = x + 4 * h;
              emit(O::Sub(s1, t1), false, rows[r] + xh + 32);
              emit(O::Sub(s2, t2), false, rows[r] + xh);
              emit(O::Add(s2, t2), true, rows[r] + 61 - xh);
              emit(O::Add(s1, t1), true, rows[r] + 29 - xh);
            }
          }
        }
        return;
      }
      for (int x = 1; x < 17; x += 4) {
        D ee0 = O::Set1(a0[0]), ee1 = O::Set1(a1[0]);
        D eo0 = O::Zero(), eo1 = O::Zero(), oe0 = O::Zero(), oe1 = O::Zero(), oo0 = O::Zero(),
          oo1 = O::Zero();
        // As above, the first product of each sum starts it.
        auto products = [&](int v, D* p) {
          const D c = O::Load(cosine + v * kSpectrumSide + x),
                  s = O::Load(sine + v * kSpectrumSide + x);
          p[0] = O::Mul(O::Set1(a0[v]), c);
          p[1] = O::Mul(O::Set1(a1[v]), c);
          p[2] = O::Mul(O::Set1(b0[v]), s);
          p[3] = O::Mul(O::Set1(b1[v]), s);
        };
        SumLines<O, lines>(products, ee0, ee1, eo0, eo1, oe0, oe1, oo0, oo1);
        for (int r = 0; r < 2; ++r) {
          const D ee = r ? ee1 : ee0, eo = r ? eo1 : eo0, oe = r ? oe1 : oe0, oo = r ? oo1 : oo0;
          const D s1 = O::Add(ee, eo), s2 = O::Sub(ee, eo), t1 = O::Add(oe, oo),
                  t2 = O::Sub(oe, oo);
          // Shifted columns: x -> x + 32, 32 + x -> x, 32 - x -> 64 - x, 64 - x -> 32 - x.
          emit(O::Sub(s1, t1), false, rows[r] + x + 32);
          emit(O::Sub(s2, t2), false, rows[r] + x);
          emit(O::Add(s2, t2), true, rows[r] + 61 - x);
          emit(O::Add(s1, t1), true, rows[r] + 29 - x);
        }
      }
    };
    EmitGroup<O>(group, margin, block, flagged, flaggedCount);
  }
  return flaggedCount;
}

// Row-first kernel: the same evaluation down each column, lanes four
// neighbouring columns; the four outputs of one evaluation are four rows.
template <class O, int lines>
int EvaluateColumns(const BandPlan& band, double marginValue, const BandWork& work, float* block) {
  using D = typename O::D;
  const D margin = O::Set1(marginValue);
  const double* const cosine = band.wideCosine;
  const double* const sine = band.wideSine;
  std::uint16_t* const flagged = work.flagged;
  int flaggedCount = 0;
  for (int x0 = 0; x0 < kSpectrumSide; x0 += 4) {
    const int column = (x0 + 32) & 63;
    D hr[lines], hi[lines];
    for (int u = 0; u < lines; ++u) {
      hr[u] = O::Load(work.linesRe + u * kSpectrumSide + x0);
      hi[u] = O::Load(work.linesIm + u * kSpectrumSide + x0);
    }
    auto group = [&](auto emit) {
      for (int y = 0; y <= 16; ++y) {
        D ee = hr[0], eo = O::Zero(), oe = O::Zero(), oo = O::Zero();
        // The first product of each sum starts it (as in EvaluateRows).
        auto cosineTerm = [&](int u) {
          return O::Mul(hr[u], O::Load(cosine + (u * kWidePositions + y) * 4));
        };
        auto sineTerm = [&](int u) {
          return O::Mul(hi[u], O::Load(sine + (u * kWidePositions + y) * 4));
        };
        if constexpr (lines > 1) eo = cosineTerm(1), oo = sineTerm(1);
        for (int u = 3; u < lines; u += 2) {
          eo = O::Add(eo, cosineTerm(u));
          oo = O::Add(oo, sineTerm(u));
        }
        if constexpr (lines > 2) ee = O::Add(ee, cosineTerm(2)), oe = sineTerm(2);
        for (int u = 4; u < lines; u += 2) {
          ee = O::Add(ee, cosineTerm(u));
          oe = O::Add(oe, sineTerm(u));
        }
        const D s1 = O::Add(ee, eo), s2 = O::Sub(ee, eo), t1 = O::Add(oe, oo), t2 = O::Sub(oe, oo);
        // Rows y, 32 + y, and (unless they coincide with those) 64 - y and
        // 32 - y; shifted by 32.
        emit(O::Sub(s1, t1), false, ((y + 32) & 63) * 64 + column);
        emit(O::Sub(s2, t2), false, y * 64 + column);
        if (y == 0 || y == 16) continue;
        emit(O::Add(s1, t1), false, (32 - y) * 64 + column);
        emit(O::Add(s2, t2), false, (64 - y) * 64 + column);
      }
    };
    EmitGroup<O>(group, margin, block, flagged, flaggedCount);
  }
  return flaggedCount;
}

// The direct evaluation with the number of lines fixed at compile time, so
// that its sums unroll.
template <class O, int lines>
int EvaluateLines(const BandPlan& band, bool rowFirst, double margin, const BandWork& work,
                  float* block) {
  return rowFirst ? EvaluateColumns<O, lines>(band, margin, work, block)
                  : EvaluateRows<O, lines>(band, margin, work, block);
}

// One pass's lines before their transform: the products of four lines with
// the kernel (exact: integers below 2^27, scaled by 2^-12) at their slots,
// element j at xr[j * S], zeros at the positions outside the band; returns
// their L1 norms, lane by lane.
template <class O, int S>
typename O::D LineProducts(const BandKernel& kernel, const std::uint8_t* slot,
                           const double* sourceRe, const double* sourceIm, int l0,
                           typename O::D* xr, typename O::D* xi) {
  using D = typename O::D;
  for (int t = 0; t < kernel.outsideCount; ++t) {
    const int j = kernel.outsideSlot[t] * S;
    xr[j] = xi[j] = O::Zero();
  }
  D sum = O::Zero();
  for (int t = 0; t < kernel.bandCount; ++t) {
    const int p = kernel.band[t];
    const D k = O::Load(kernel.spectrum + p * kBandLines + l0);
    const D re = O::Mul(O::Load(sourceRe + p * kBandLines + l0), k);
    const D im = O::Mul(O::Load(sourceIm + p * kBandLines + l0), k);
    xr[slot[p] * S] = re;
    xi[slot[p] * S] = im;
    sum = O::Add(sum, O::Add(O::Abs(re), O::Abs(im)));
  }
  return sum;
}

// The shared pass (see BandPlan::joint): both lines into work.jointRe/Im,
// their lanes' L1 norms into work.jointNorm.
template <class O>
void JointBandStages(const BandPlan& band, const SpectralPlan& plan, const BandWork& work) {
  using D = typename O::D;
  D* const xr = reinterpret_cast<D*>(work.jointRe);
  D* const xi = reinterpret_cast<D*>(work.jointIm);
  O::Store(work.jointNorm, LineProducts<O, 1>(band.joint, plan.slot64, work.transposedRe,
                                              work.transposedIm, band.jointLane, xr, xi));
  FftStages<O, 64, true>(plan, xr, xi);
}

template <class O>
int InverseBandStages(const BandPlan& band, const SpectralPlan& plan, int index,
                      const BandWork& work, float* block) {
  using D = typename O::D;
  const BandKernel& kernel = band.kernels[index];
  const double* sourceRe = kernel.rowFirst ? work.transposedRe : work.spectrumRe;
  const double* sourceIm = kernel.rowFirst ? work.transposedIm : work.spectrumIm;
  const std::uint8_t* const slot = plan.slot64;
  // The shared pass runs with the first of its two kernels; each then takes
  // its last line from it.
  const bool jointed = index == band.jointColumn || index == band.jointRow;
  if (jointed && index == (band.jointColumn < band.jointRow ? band.jointColumn : band.jointRow))
    JointBandStages<O>(band, plan, work);
  // Lines, four per pass: the products, their L1 norm, the 64-point inverse.
  double norm = 0.0;
  const int passLines = jointed ? kernel.lines - 1 : kernel.lines;
  for (int l0 = 0; l0 < passLines; l0 += 4) {
    D sum;
    if (!kernel.rowFirst) {
      // In place, in the lines' own [y][v] layout.
      D* const xr = reinterpret_cast<D*>(work.linesRe + l0);
      D* const xi = reinterpret_cast<D*>(work.linesIm + l0);
      sum = LineProducts<O, kLaneGroups>(kernel, slot, sourceRe, sourceIm, l0, xr, xi);
      FftStages<O, 64, true, false, kLaneGroups>(plan, xr, xi);
    } else {
      D xr[kSpectrumSide], xi[kSpectrumSide];
      sum = LineProducts<O, 1>(kernel, slot, sourceRe, sourceIm, l0, xr, xi);
      FftStages<O, 64, true>(plan, xr, xi);
      for (int x = 0; x < kSpectrumSide; x += 4) {
        D re[4] = {xr[x], xr[x + 1], xr[x + 2], xr[x + 3]};
        D im[4] = {xi[x], xi[x + 1], xi[x + 2], xi[x + 3]};
        O::Transpose(re);
        O::Transpose(im);
        for (int l = 0; l < 4; ++l) {
          O::Store(work.linesRe + (l0 + l) * kSpectrumSide + x, re[l]);
          O::Store(work.linesIm + (l0 + l) * kSpectrumSide + x, im[l]);
        }
      }
    }
    double lane[4];
    O::Store(lane, sum);
    // Line 0 stands for itself, every other line for its mirror too.
    for (int l = 0; l < 4 && l0 + l < kernel.lines; ++l)
      norm += (l0 + l == 0 ? 1.0 : 2.0) * lane[l];
  }
  if (jointed) {
    const int last = kernel.lines - 1, lane = kernel.rowFirst ? 0 : 1;
    for (int j = 0; j < kSpectrumSide; ++j) {
      const int to = kernel.rowFirst ? last * kSpectrumSide + j : j * kBandLines + last;
      work.linesRe[to] = work.jointRe[j * 4 + lane];
      work.linesIm[to] = work.jointIm[j * 4 + lane];
    }
    norm += (last == 0 ? 1.0 : 2.0) * work.jointNorm[lane];
  }
  if (norm == 0.0) {
    // No coefficient: the exact response is 0 everywhere.
    for (int i = 0; i < kSpectrumArea; ++i) block[i] = 0.0f;
    return 0;
  }
  const double margin = norm * band.inverseMargin;
  using Evaluate = int (*)(const BandPlan&, bool, double, const BandWork&, float*);
  static const Evaluate kEvaluate[kBandLines] = {
      EvaluateLines<O, 1>,  EvaluateLines<O, 2>,  EvaluateLines<O, 3>,  EvaluateLines<O, 4>,
      EvaluateLines<O, 5>,  EvaluateLines<O, 6>,  EvaluateLines<O, 7>,  EvaluateLines<O, 8>,
      EvaluateLines<O, 9>,  EvaluateLines<O, 10>, EvaluateLines<O, 11>, EvaluateLines<O, 12>,
      EvaluateLines<O, 13>, EvaluateLines<O, 14>, EvaluateLines<O, 15>, EvaluateLines<O, 16>};
  return kEvaluate[kernel.lines - 1](band, kernel.rowFirst, margin, work, block);
}

}  // namespace
}  // namespace idchar
