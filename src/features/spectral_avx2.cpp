// AVX2 version of the row stage of the inverse transform: four rows at a
// time, one per lane, each with the scalar version's operations, so the
// doubles (and hence the floats) are the same.
#include <immintrin.h>

#include <cstdint>

#include "features/spectral_kernels.h"

namespace idchar {
namespace {

// A power of two, so barring underflow the scaling changes just the exponent and adds no rounding
// error for the margin to cover.
constexpr double kInverseScale = 1.0 / 4096.0;
// For |d| < 2^51 the sum d + shift lies between 2^52 and 2^53, where doubles are 1 apart, so the
// addition itself rounds: 2.5 gives 2 and 3.5 gives 4. The factor 1.5 leaves room for negative d.
// This relies on the default rounding mode and on the compiler not simplifying (d + shift) - shift
// to d.
constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 x 2^52

// Nearest integer, halves to even, for |d| < 2^51 (as the scalar version).
__m256d Round(__m256d d, __m256d shift) { return _mm256_sub_pd(_mm256_add_pd(d, shift), shift); }

// Unscaled 32-point inverse transform of four lines at once, in place, with input already in
// order32 order. As 32 = 2 x 4 x 4, one radix-2 pass comes first and radix-4 passes with m = 2 and
// m = 8 finish. Products and sums stay separate instructions: a fused multiply-add would round
// once instead of twice and change the last bits.
void Radix4Stages32(const SpectralPlan& plan, __m256d* xr, __m256d* xi) {
  for (int b = 0; b < 32; b += 2) {
    const __m256d ar = xr[b], ai = xi[b], br = xr[b + 1], bi = xi[b + 1];
    xr[b] = _mm256_add_pd(ar, br);
    xi[b] = _mm256_add_pd(ai, bi);
    xr[b + 1] = _mm256_sub_pd(ar, br);
    xi[b + 1] = _mm256_sub_pd(ai, bi);
  }
  for (int m = 2; m < 32; m *= 4) {
    // The twiddle tables divide the circle into 64 parts, so angle t / (4m) of a turn is entry t *
    // step. The largest index, 3 * t * step, is 42 (m = 8, t = 7, step = 2), so no wrap is needed.
    const int step = 64 / (4 * m);
    for (int b = 0; b < 32; b += 4 * m) {
      for (int t = 0; t < m; ++t) {
        const int i0 = b + t, i1 = i0 + m, i2 = i1 + m, i3 = i2 + m;
        __m256d a0r = xr[i0], a0i = xi[i0], a1r = xr[i1], a1i = xi[i1];
        __m256d a2r = xr[i2], a2i = xi[i2], a3r = xr[i3], a3i = xi[i3];
        // At t = 0 all three twiddles are 1, so the products are skipped.
        if (t != 0) {
          const __m256d c1 = _mm256_set1_pd(plan.cosine[t * step]), s1 = _mm256_set1_pd(plan.sine[t * step]);
          const __m256d c2 = _mm256_set1_pd(plan.cosine[2 * t * step]);
          const __m256d s2 = _mm256_set1_pd(plan.sine[2 * t * step]);
          const __m256d c3 = _mm256_set1_pd(plan.cosine[3 * t * step]);
          const __m256d s3 = _mm256_set1_pd(plan.sine[3 * t * step]);
          const __m256d r1 = _mm256_sub_pd(_mm256_mul_pd(a1r, c1), _mm256_mul_pd(a1i, s1));
          const __m256d q1 = _mm256_add_pd(_mm256_mul_pd(a1r, s1), _mm256_mul_pd(a1i, c1));
          const __m256d r2 = _mm256_sub_pd(_mm256_mul_pd(a2r, c2), _mm256_mul_pd(a2i, s2));
          const __m256d q2 = _mm256_add_pd(_mm256_mul_pd(a2r, s2), _mm256_mul_pd(a2i, c2));
          const __m256d r3 = _mm256_sub_pd(_mm256_mul_pd(a3r, c3), _mm256_mul_pd(a3i, s3));
          const __m256d q3 = _mm256_add_pd(_mm256_mul_pd(a3r, s3), _mm256_mul_pd(a3i, c3));
          a1r = r1, a1i = q1, a2r = r2, a2i = q2, a3r = r3, a3i = q3;
        }
        const __m256d s02r = _mm256_add_pd(a0r, a2r), s02i = _mm256_add_pd(a0i, a2i);
        const __m256d d02r = _mm256_sub_pd(a0r, a2r), d02i = _mm256_sub_pd(a0i, a2i);
        const __m256d s13r = _mm256_add_pd(a1r, a3r), s13i = _mm256_add_pd(a1i, a3i);
        const __m256d d13r = _mm256_sub_pd(a1r, a3r), d13i = _mm256_sub_pd(a1i, a3i);
        xr[i0] = _mm256_add_pd(s02r, s13r);
        xi[i0] = _mm256_add_pd(s02i, s13i);
        xr[i2] = _mm256_sub_pd(s02r, s13r);
        xi[i2] = _mm256_sub_pd(s02i, s13i);
        // Outputs 1 and 3 are d02 + i d13 and d02 - i d13. Multiplying by i turns (r, i) into (-i,
        // r), hence the crossed parts. This sign belongs to the inverse direction.
        xr[i1] = _mm256_sub_pd(d02r, d13i);
        xi[i1] = _mm256_add_pd(d02i, d13r);
        xr[i3] = _mm256_add_pd(d02r, d13i);
        xi[i3] = _mm256_sub_pd(d02i, d13r);
      }
    }
  }
}

// 64-point transforms of four lines at once, input already in digit-reversed
// order; the scalar TransformLine's operations in every lane.
template <bool kInverse>
void Radix4Stages64(const SpectralPlan& plan, __m256d* xr, __m256d* xi) {
  // The forward transform conjugates the twiddles. The butterfly below must switch direction with
  // them, or the two halves of the transform would disagree.
  const double sineSign = kInverse ? 1.0 : -1.0;
  // 64 = 4 x 4 x 4, so the passes are m = 1, 4 and 16, with no radix-2 pass. The first has only t
  // = 0 and needs no twiddles.
  for (int m = 1; m < 64; m *= 4) {
    const int step = 64 / (4 * m);
    for (int b = 0; b < 64; b += 4 * m) {
      for (int t = 0; t < m; ++t) {
        const int i0 = b + t, i1 = i0 + m, i2 = i1 + m, i3 = i2 + m;
        __m256d a0r = xr[i0], a0i = xi[i0], a1r = xr[i1], a1i = xi[i1];
        __m256d a2r = xr[i2], a2i = xi[i2], a3r = xr[i3], a3i = xi[i3];
        if (t != 0) {
          const __m256d c1 = _mm256_set1_pd(plan.cosine[t * step]);
          const __m256d s1 = _mm256_set1_pd(sineSign * plan.sine[t * step]);
          const __m256d c2 = _mm256_set1_pd(plan.cosine[2 * t * step]);
          const __m256d s2 = _mm256_set1_pd(sineSign * plan.sine[2 * t * step]);
          const __m256d c3 = _mm256_set1_pd(plan.cosine[3 * t * step]);
          const __m256d s3 = _mm256_set1_pd(sineSign * plan.sine[3 * t * step]);
          const __m256d r1 = _mm256_sub_pd(_mm256_mul_pd(a1r, c1), _mm256_mul_pd(a1i, s1));
          const __m256d q1 = _mm256_add_pd(_mm256_mul_pd(a1r, s1), _mm256_mul_pd(a1i, c1));
          const __m256d r2 = _mm256_sub_pd(_mm256_mul_pd(a2r, c2), _mm256_mul_pd(a2i, s2));
          const __m256d q2 = _mm256_add_pd(_mm256_mul_pd(a2r, s2), _mm256_mul_pd(a2i, c2));
          const __m256d r3 = _mm256_sub_pd(_mm256_mul_pd(a3r, c3), _mm256_mul_pd(a3i, s3));
          const __m256d q3 = _mm256_add_pd(_mm256_mul_pd(a3r, s3), _mm256_mul_pd(a3i, c3));
          a1r = r1, a1i = q1, a2r = r2, a2i = q2, a3r = r3, a3i = q3;
        }
        const __m256d s02r = _mm256_add_pd(a0r, a2r), s02i = _mm256_add_pd(a0i, a2i);
        const __m256d d02r = _mm256_sub_pd(a0r, a2r), d02i = _mm256_sub_pd(a0i, a2i);
        const __m256d s13r = _mm256_add_pd(a1r, a3r), s13i = _mm256_add_pd(a1i, a3i);
        const __m256d d13r = _mm256_sub_pd(a1r, a3r), d13i = _mm256_sub_pd(a1i, a3i);
        xr[i0] = _mm256_add_pd(s02r, s13r);
        xi[i0] = _mm256_add_pd(s02i, s13i);
        xr[i2] = _mm256_sub_pd(s02r, s13r);
        xi[i2] = _mm256_sub_pd(s02i, s13i);
        // Odd outputs of the butterfly: the inverse adds i d13 to output 1 and subtracts it from
        // output 3, the forward does the opposite.
        if (kInverse) {
          xr[i1] = _mm256_sub_pd(d02r, d13i);
          xi[i1] = _mm256_add_pd(d02i, d13r);
          xr[i3] = _mm256_add_pd(d02r, d13i);
          xi[i3] = _mm256_sub_pd(d02i, d13r);
        } else {
          xr[i1] = _mm256_add_pd(d02r, d13i);
          xi[i1] = _mm256_sub_pd(d02i, d13r);
          xr[i3] = _mm256_sub_pd(d02r, d13i);
          xi[i3] = _mm256_add_pd(d02i, d13r);
        }
      }
    }
  }
}

}  // namespace

// Transforms columns first to first + 3 along u, one per lane, and stores each listed one as 64
// consecutive values at column * 64 + y. That layout lets the row stage load four rows of a column
// at once. Bit l of laneMask lists column first + l; unlisted columns of cr and ci stay untouched,
// while columnNorm always receives four values, 0 for an unlisted lane.
void InverseColumnsAvx2(const SpectralPlan& plan, const IntSpectrum& spectrum, int first, int laneMask,
                        double* cr, double* ci, double* columnNorm) {
  __m256d xr[64], xi[64];
  const __m256i mask = _mm256_set_epi64x((laneMask & 8) ? -1 : 0, (laneMask & 4) ? -1 : 0,
                                         (laneMask & 2) ? -1 : 0, (laneMask & 1) ? -1 : 0);
  const __m256d keep = _mm256_castsi256_pd(mask);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  __m256d norm = _mm256_setzero_pd();
  __m256d loadedRe[64], loadedIm[64];
  for (int u = 0; u < 64; ++u) {
    // Lanes past column 32 or not listed read as 0 (and are never stored).
    __m128i re = _mm_setzero_si128(), im = _mm_setzero_si128();
    // The load takes four integers whatever the mask says, so it must stay inside the row. With
    // first = 32 it reads columns 32 to 35, and the mask then drops 33 to 35.
    if (first + 3 < 64) {
      re = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum.re + u * 64 + first));
      im = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spectrum.im + u * 64 + first));
    }
    loadedRe[u] = _mm256_and_pd(_mm256_cvtepi32_pd(re), keep);
    loadedIm[u] = _mm256_and_pd(_mm256_cvtepi32_pd(im), keep);
    // Sum of |re| + |im| over the column. It is exact, at most 128 x 2^31 = 2^38, and bounds the
    // magnitude of every exact output of this column's transform.
    norm = _mm256_add_pd(norm, _mm256_add_pd(_mm256_and_pd(loadedRe[u], absMask),
                                             _mm256_and_pd(loadedIm[u], absMask)));
  }
  _mm256_storeu_pd(columnNorm, norm);
  for (int j = 0; j < 64; ++j) {
    xr[j] = loadedRe[plan.order64[j]];
    xi[j] = loadedIm[plan.order64[j]];
  }
  Radix4Stages64<true>(plan, xr, xi);
  for (int y = 0; y < 64; ++y) {
    alignas(32) double r[4], i[4];
    _mm256_store_pd(r, xr[y]);
    _mm256_store_pd(i, xi[y]);
    for (int l = 0; l < 4; ++l) {
      if (laneMask & (1 << l)) {
        cr[(first + l) * 64 + y] = r[l];
        ci[(first + l) * 64 + y] = i[l];
      }
    }
  }
}

// Transforms the rows two at a time: an even row goes in as the real part and the next odd row as
// the imaginary part, and the symmetry of real-input spectra separates them afterwards. Four such
// pairs fill the lanes, so each pass covers 8 rows. Output is row by row, kForwardStride doubles
// apart.
void ForwardRowsAvx2(const SpectralPlan& plan, const std::uint8_t* pixels, int columnLimit, double* hr,
                     double* hi) {
  // The columns up to the next multiple of 4 are read by the column stage:
  // keep them defined.
  for (int y = 0; y < 64; ++y) {
    // With columnLimit = 33 this clears columns 33 to 35, so the stride must be at least 36 there.
    // A limit that is a multiple of 4 needs no padding.
    for (int v = columnLimit; v < ((columnLimit + 3) & ~3); ++v) {
      hr[y * kForwardStride + v] = 0.0;
      hi[y * kForwardStride + v] = 0.0;
    }
  }
  for (int r0 = 0; r0 < 32; r0 += 4) {
    __m256d xr[64], xi[64];
    for (int j = 0; j < 64; ++j) {
      // Lane l packs rows 2 (r0 + l) and 2 (r0 + l) + 1 as one complex row.
      const int x = plan.order64[j];
      const std::uint8_t* p = pixels + 2 * r0 * 64 + x;
      // _mm256_set_pd takes the highest lane first, so p[0] and p[64], the first pair, land in
      // lane 0.
      xr[j] = _mm256_set_pd(p[6 * 64], p[4 * 64], p[2 * 64], p[0]);
      xi[j] = _mm256_set_pd(p[7 * 64], p[5 * 64], p[3 * 64], p[64]);
    }
    Radix4Stages64<false>(plan, xr, xi);
    const __m256d half = _mm256_set1_pd(0.5);
    for (int v = 0; v < columnLimit; ++v) {
      // Mirror frequency -v modulo 64; the mask maps v = 0 to 0 instead of 64, which would be past
      // the array.
      const int n = (64 - v) & 63;
      alignas(32) double ar[4], ai[4], br[4], bi[4];
      // With Z = A + iB, the even row is A[v] = (Z[v] + conj Z[n]) / 2 and the odd row is B[v] =
      // (Z[v] - conj Z[n]) / 2i. Dividing by i is why B takes its real part from xi and its
      // imaginary part from xr.
      _mm256_store_pd(ar, _mm256_mul_pd(_mm256_add_pd(xr[v], xr[n]), half));
      _mm256_store_pd(ai, _mm256_mul_pd(_mm256_sub_pd(xi[v], xi[n]), half));
      _mm256_store_pd(br, _mm256_mul_pd(_mm256_add_pd(xi[v], xi[n]), half));
      _mm256_store_pd(bi, _mm256_mul_pd(_mm256_sub_pd(xr[n], xr[v]), half));
      for (int l = 0; l < 4; ++l) {
        const int y = 2 * (r0 + l);
        hr[y * kForwardStride + v] = ar[l];
        hi[y * kForwardStride + v] = ai[l];
        hr[(y + 1) * kForwardStride + v] = br[l];
        hi[(y + 1) * kForwardStride + v] = bi[l];
      }
    }
  }
}

// Finishes up to four columns: transforms along y, rounds, and writes both the half plane and its
// mirrors. Needs first < columnLimit, since lane 0 is always stored. Returns the number of entries
// put in flagged, at most 64 per column. Flagged elements hold provisional values, also at their
// mirrors, though the list names just the half-plane index.
int ForwardColumnsAvx2(const SpectralPlan& plan, const double* hr, const double* hi, int first,
                       int columnLimit, double margin, IntSpectrum& spectrum, std::uint16_t* flagged) {
  __m256d xr[64], xi[64];
  for (int j = 0; j < 64; ++j) {
    const int y = plan.order64[j];
    xr[j] = _mm256_loadu_pd(hr + y * kForwardStride + first);
    xi[j] = _mm256_loadu_pd(hi + y * kForwardStride + first);
  }
  Radix4Stages64<false>(plan, xr, xi);
  // Rounding as the scalar StoreRounded does it: both ends of the margin
  // must round alike, else the value is flagged for the exact path.
  const __m256d shift = _mm256_set1_pd(kRoundingShift);
  const __m256d marginVector = _mm256_set1_pd(margin);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  // Keeps the values within the range where Round works; a NaN fails this ordered comparison too
  // and is flagged.
  const __m256d limit = _mm256_set1_pd(0x1p50);
  const __m256d top = _mm256_set1_pd(2147483647.0), bottom = _mm256_set1_pd(-2147483648.0);
  int lanes = columnLimit - first;
  if (lanes > 4) lanes = 4;
  const int laneBits = (1 << lanes) - 1;
  // With first = 32 and columnLimit = 33 just lane 0 may be stored: columns 33 to 35 hold the
  // mirrors of 31 to 29, which the padding lanes would overwrite.
  const __m128i storeMask = _mm_set_epi32(lanes > 3 ? -1 : 0, lanes > 2 ? -1 : 0, lanes > 1 ? -1 : 0, -1);
  int flaggedCount = 0;
  for (int u = 0; u < 64; ++u) {
    // If the exact value is within margin of the computed one, equal ends prove its rounding. With
    // a margin of 0.001, 7.2 gives 7 twice, but 7.4995 gives 7 and 8 and is flagged.
    const __m256d rLo = Round(_mm256_sub_pd(xr[u], marginVector), shift);
    const __m256d rHi = Round(_mm256_add_pd(xr[u], marginVector), shift);
    const __m256d iLo = Round(_mm256_sub_pd(xi[u], marginVector), shift);
    const __m256d iHi = Round(_mm256_add_pd(xi[u], marginVector), shift);
    __m256d good = _mm256_and_pd(_mm256_cmp_pd(rLo, rHi, _CMP_EQ_OQ), _mm256_cmp_pd(iLo, iHi, _CMP_EQ_OQ));
    good = _mm256_and_pd(good, _mm256_cmp_pd(_mm256_and_pd(xr[u], absMask), limit, _CMP_LT_OQ));
    good = _mm256_and_pd(good, _mm256_cmp_pd(_mm256_and_pd(xi[u], absMask), limit, _CMP_LT_OQ));
    const int bad = ~_mm256_movemask_pd(good) & laneBits;
    // Clamping comes before the conversion, which turns any out-of-range double into the smallest
    // int32: 3e9 must become 2147483647, not -2147483648.
    const __m128i re = _mm256_cvtpd_epi32(_mm256_max_pd(_mm256_min_pd(rLo, top), bottom));
    const __m128i im = _mm256_cvtpd_epi32(_mm256_max_pd(_mm256_min_pd(iLo, top), bottom));
    // Negated as a double, before clamping. A part of -2147483648 has the mirror 2147483647 after
    // saturation, whereas negating the int32 would overflow.
    const __m256d negated = _mm256_sub_pd(_mm256_setzero_pd(), iLo);
    const __m128i mirrorIm = _mm256_cvtpd_epi32(_mm256_max_pd(_mm256_min_pd(negated, top), bottom));
    _mm_maskstore_epi32(spectrum.re + u * 64 + first, storeMask, re);
    _mm_maskstore_epi32(spectrum.im + u * 64 + first, storeMask, im);
    alignas(16) std::int32_t reLanes[4], mirrorLanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(reLanes), re);
    _mm_store_si128(reinterpret_cast<__m128i*>(mirrorLanes), mirrorIm);
    const int mirrorRow = ((64 - u) & 63) * 64;
    for (int l = 0; l < lanes; ++l) {
      const int v = first + l;
      // The spectrum of a real image has the conjugate of element (u, v) at (-u, -v): (1, 3) also
      // fills row 63, column 61. Columns 0 and 32 are their own mirrors, and all their rows are
      // computed directly; for v = 0 the index would also run into the next row.
      if (v != 0 && v != 32) {
        spectrum.re[mirrorRow + 64 - v] = reLanes[l];
        spectrum.im[mirrorRow + 64 - v] = mirrorLanes[l];
      }
      if (bad & (1 << l)) flagged[flaggedCount++] = static_cast<std::uint16_t>(u * 64 + v);
    }
  }
  return flaggedCount;
}

// Turns the 33 half-plane columns into 64 real pixels per row with one 32-point complex transform,
// whose output m holds pixel 2m as real part and 2m + 1 as imaginary part. Columns not marked in
// occupied (33 entries) are not read and count as zero. The margin applies after the division by
// 4096. Returns the number of flagged pixel indices, up to 4096; those pixels hold provisional
// floats.
int InverseRowsAvx2(const SpectralPlan& plan, const double* cr, const double* ci, const bool* occupied,
                    double margin, float* image, std::uint16_t* flagged) {
  int flaggedCount = 0;
  const __m256d zero = _mm256_setzero_pd();
  const __m256d scale = _mm256_set1_pd(kInverseScale);
  const __m256d marginVector = _mm256_set1_pd(margin);
  for (int y0 = 0; y0 < 64; y0 += 4) {
    __m256d zr[32], zi[32];
    for (int k = 0; k < 32; ++k) {
      __m256d xr = zero, xi = zero, mr = zero, mi = zero;
      if (occupied[k]) {
        xr = _mm256_loadu_pd(cr + k * 64 + y0);
        // Columns 0 and 32 of a Hermitian spectrum are real after the column stage, so any
        // imaginary part there is rounding noise and is replaced by 0.
        xi = k == 0 ? zero : _mm256_loadu_pd(ci + k * 64 + y0);
      }
      // Frequency k + 32 is outside the half plane, but equals the conjugate of 32 - k, hence the
      // negated imaginary part below. For k = 0 the partner is column 32, for k = 16 it is 16
      // itself.
      const int partner = 32 - k;
      if (occupied[partner]) {
        mr = _mm256_loadu_pd(cr + partner * 64 + y0);
        mi = partner == 32 ? zero : _mm256_sub_pd(zero, _mm256_loadu_pd(ci + partner * 64 + y0));
      }
      // The sum e = X[k] + X[k + 32] yields the even pixels; the difference, turned by the twiddle
      // for k, yields the odd ones. They are packed as e + i o, so zr is er - oi and zi is ei +
      // orr.
      const __m256d er = _mm256_add_pd(xr, mr), ei = _mm256_add_pd(xi, mi);
      const __m256d dr = _mm256_sub_pd(xr, mr), di = _mm256_sub_pd(xi, mi);
      const __m256d c = _mm256_set1_pd(plan.cosine[k]), s = _mm256_set1_pd(plan.sine[k]);
      const __m256d orr = _mm256_sub_pd(_mm256_mul_pd(dr, c), _mm256_mul_pd(di, s));
      const __m256d oi = _mm256_add_pd(_mm256_mul_pd(dr, s), _mm256_mul_pd(di, c));
      zr[k] = _mm256_sub_pd(er, oi);
      zi[k] = _mm256_add_pd(ei, orr);
    }
    __m256d wr[32], wi[32];
    for (int j = 0; j < 32; ++j) {
      wr[j] = zr[plan.order32[j]];
      wi[j] = zi[plan.order32[j]];
    }
    Radix4Stages32(plan, wr, wi);
    // Four output columns x..x+3 (two z values) per step, transposed so
    // that each of the four rows is stored at once.
    for (int m = 0; m < 32; m += 2) {
      __m128 lo[4];
      int differ = 0;
      for (int part = 0; part < 4; ++part) {
        // Parts 0 to 3 are wr[m], wi[m], wr[m + 1], wi[m + 1], that is columns 2m to 2m + 3, each
        // with four rows in its lanes.
        const __m256d z = (part & 1) ? wi[m + part / 2] : wr[m + part / 2];
        const __m256d d = _mm256_mul_pd(z, scale);
        lo[part] = _mm256_cvtpd_ps(_mm256_sub_pd(d, marginVector));
        const __m128 hi = _mm256_cvtpd_ps(_mm256_add_pd(d, marginVector));
        // Bit 4 * part + l marks column x + part of row y0 + l. It is recorded before the
        // transpose, which swaps the roles of part and lane in lo.
        differ |= _mm_movemask_ps(_mm_cmpneq_ps(lo[part], hi)) << (4 * part);
      }
      _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
      const int x = 2 * m;
      for (int l = 0; l < 4; ++l) _mm_storeu_ps(image + (y0 + l) * 64 + x, lo[l]);
      if (differ != 0) {
        for (int part = 0; part < 4; ++part) {
          for (int l = 0; l < 4; ++l) {
            if (differ & (1 << (4 * part + l))) {
              // For example y0 = 4, m = 6, part = 3, l = 1 is bit 13: row 5, column 15, index 335.
              flagged[flaggedCount++] = static_cast<std::uint16_t>((y0 + l) * 64 + x + part);
            }
          }
        }
      }
    }
  }
  return flaggedCount;
}

}  // namespace idchar
