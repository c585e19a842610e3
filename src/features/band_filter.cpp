// The band path's plan, its scalar stages and the exact evaluation of the
// values the fast stages leave open.
#include "features/band_filter.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/alloc.h"
#include "common/cpu.h"

namespace idchar {
namespace {

// Four lanes in plain doubles: the reference for the wide versions' lane
// operations, and the path of CPUs without SSE2.
struct ScalarOps {
  // The direct evaluation of rows takes one column group per pass.
  static constexpr bool kTwoColumnGroups = false;
  struct D {
    double v[4];
  };
  struct F {
    float v[4];
  };
  static D Zero() { return D{{0.0, 0.0, 0.0, 0.0}}; }
  static D Set1(double x) { return D{{x, x, x, x}}; }
  static D Load(const double* p) { return D{{p[0], p[1], p[2], p[3]}}; }
  static void Store(double* p, const D& a) {
    for (int l = 0; l < 4; ++l) p[l] = a.v[l];
  }
  static D Add(const D& a, const D& b) {
    return D{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
  }
  static D Sub(const D& a, const D& b) {
    return D{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
  }
  static D Mul(const D& a, const D& b) {
    return D{{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
  }
  static D Abs(const D& a) {
    return D{{std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2]), std::fabs(a.v[3])}};
  }
  // Nearest integer, halves to even, for |d| < 2^51.
  static D Round(const D& a) {
    const double shift = 6755399441055744.0;  // 1.5 x 2^52
    D r;
    for (int l = 0; l < 4; ++l) r.v[l] = (a.v[l] + shift) - shift;
    return r;
  }
  static int NotLess(const D& a, const D& b) {
    int bits = 0;
    for (int l = 0; l < 4; ++l) bits |= (a.v[l] < b.v[l] ? 0 : 1) << l;
    return bits;
  }
  static void Transpose(D* r) {
    for (int i = 0; i < 4; ++i) {
      for (int j = i + 1; j < 4; ++j) {
        const double t = r[i].v[j];
        r[i].v[j] = r[j].v[i];
        r[j].v[i] = t;
      }
    }
  }
  static F ToFloat(const D& a) {
    return F{{static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), static_cast<float>(a.v[2]),
              static_cast<float>(a.v[3])}};
  }
  static int Differ(const F& a, const F& b) {
    int bits = 0;
    for (int l = 0; l < 4; ++l) bits |= (a.v[l] != b.v[l] ? 1 : 0) << l;
    return bits;
  }
  static F NoneOpen() { return F{{0.0f, 0.0f, 0.0f, 0.0f}}; }
  // Lanes of `open` hold 1 where some value was open.
  static F OrDiffer(const F& open, const F& a, const F& b) {
    F r = open;
    for (int l = 0; l < 4; ++l) r.v[l] = (a.v[l] != b.v[l]) ? 1.0f : r.v[l];
    return r;
  }
  static bool AnyOpen(const F& open) {
    return open.v[0] != 0 || open.v[1] != 0 || open.v[2] != 0 || open.v[3] != 0;
  }
  static F Reverse(const F& a) { return F{{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
  static void StoreF(float* p, const F& a) {
    for (int l = 0; l < 4; ++l) p[l] = a.v[l];
  }
  // Lane l: the pixels of row l of the four rows from `rows` (64 bytes each),
  // column x into out[slot[x]].
  static void LoadColumns(const std::uint8_t* rows, const std::uint8_t* slot, D* out) {
    for (int x = 0; x < kSpectrumSide; ++x) {
      out[slot[x]] = D{{static_cast<double>(rows[x]), static_cast<double>(rows[64 + x]),
                        static_cast<double>(rows[128 + x]), static_cast<double>(rows[192 + x])}};
    }
  }
};

}  // namespace
}  // namespace idchar

#include "features/band_filter_stages.h"

namespace idchar {
namespace {

// Signed frequency of index i (0 to 63): 0..32, then -31..-1.
int SignedFrequency(int i) { return i <= 32 ? i : i - 64; }

struct KernelShape {
  int reachU = 0;  // largest |u| and |v| with a coefficient
  int reachV = 0;
  bool fits = true;
};

KernelShape ShapeOf(const IntSpectrum& k) {
  KernelShape shape;
  for (int u = 0; u < kSpectrumSide; ++u) {
    for (int v = 0; v < kSpectrumSide; ++v) {
      const int i = u * kSpectrumSide + v;
      const int mirror = ((64 - u) & 63) * kSpectrumSide + ((64 - v) & 63);
      // Real, symmetric, and small: the products with the character's parts
      // (at most 4096 x 255) stay exact integers below 2^31.
      if (k.im[i] != 0 || k.re[i] != k.re[mirror] || std::abs(k.re[i]) > 2000) shape.fits = false;
      if (k.re[i] == 0) continue;
      const int su = std::abs(SignedFrequency(u)), sv = std::abs(SignedFrequency(v));
      if (su > shape.reachU) shape.reachU = su;
      if (sv > shape.reachV) shape.reachV = sv;
    }
  }
  if (shape.reachV >= kBandLines) shape.fits = false;
  return shape;
}

std::size_t RoundUp(std::size_t bytes) { return (bytes + 63) & ~static_cast<std::size_t>(63); }

}  // namespace

bool BandPathFits(const IntSpectrum* kernels, int count) {
  if (count < 1 || count > kBandKernels) return false;
  for (int i = 0; i < count; ++i) {
    if (!ShapeOf(kernels[i]).fits) return false;
  }
  return true;
}

bool BuildBandPlan(const IntSpectrum* kernels, int count, const SpectralPlan& spectral,
                   BandPlan& plan) {
  ReleaseBandPlan(plan);
  const std::size_t twiddleBytes = RoundUp(sizeof(double) * kBandLines * kSpectrumSide);
  const std::size_t spectrumBytes = RoundUp(sizeof(double) * kSpectrumSide * kBandLines);
  constexpr int kMaxTerms = kHalfColumns * kSpectrumSide;
  const std::size_t termBytes = RoundUp(sizeof(std::int32_t) * kMaxTerms) + 2 * RoundUp(kMaxTerms);
  const std::size_t wideBytes = RoundUp(sizeof(double) * kBandLines * kWidePositions * 4);
  const std::size_t total =
      2 * twiddleBytes + 2 * wideBytes + kBandKernels * (spectrumBytes + termBytes) + spectrumBytes;
  auto* storage = static_cast<unsigned char*>(AllocateBytes(total));
  if (storage == nullptr) return false;
  std::memset(storage, 0, total);
  plan.storage = storage;
  plan.stages = &BandStagesFor(DetectIsa());
  plan.lineCosine = reinterpret_cast<double*>(storage);
  plan.lineSine = reinterpret_cast<double*>(storage + twiddleBytes);
  plan.wideCosine = reinterpret_cast<double*>(storage + 2 * twiddleBytes);
  plan.wideSine = reinterpret_cast<double*>(storage + 2 * twiddleBytes + wideBytes);
  unsigned char* next = storage + 2 * twiddleBytes + 2 * wideBytes;
  for (int l = 0; l < kBandLines; ++l) {
    // The twiddle index l * p mod 64, stepped rather than computed: clang 14
    // vectorises a load at (l * p) & 63 as if the mask were absent and reads
    // past the table wherever l * p wraps within a vector.
    int twiddle = 0;
    for (int p = 0; p < kSpectrumSide; ++p) {
      plan.lineCosine[l * kSpectrumSide + p] = 2.0 * spectral.cosine[twiddle];
      plan.lineSine[l * kSpectrumSide + p] = 2.0 * spectral.sine[twiddle];
      twiddle = (twiddle + l) & 63;
    }
    for (int p = 0; p < kWidePositions; ++p) {
      for (int lane = 0; lane < 4; ++lane) {
        plan.wideCosine[(l * kWidePositions + p) * 4 + lane] =
            plan.lineCosine[l * kSpectrumSide + p];
        plan.wideSine[(l * kWidePositions + p) * 4 + lane] = plan.lineSine[l * kSpectrumSide + p];
      }
    }
  }
  plan.kernelCount = count;
  plan.rowLines = 0;
  plan.rowBandCount = 0;
  std::memset(plan.neededLanes, 0, sizeof plan.neededLanes);
  int reachV = 0;
  bool inRowBand[kSpectrumSide] = {};
  for (int i = 0; i < count; ++i) {
    const IntSpectrum& k = kernels[i];
    BandKernel& kernel = plan.kernels[i];
    kernel.spectrum = reinterpret_cast<double*>(next);
    kernel.termWeight = reinterpret_cast<std::int32_t*>(next + spectrumBytes);
    kernel.termU = next + spectrumBytes + RoundUp(sizeof(std::int32_t) * kMaxTerms);
    kernel.termV = kernel.termU + RoundUp(kMaxTerms);
    next += spectrumBytes + termBytes;
    const KernelShape shape = ShapeOf(k);
    if (shape.reachV > reachV) reachV = shape.reachV;
    kernel.rowFirst = shape.reachU < shape.reachV;
    kernel.lines = (kernel.rowFirst ? shape.reachU : shape.reachV) + 1;
    // Line l, position p: (u, v) = (p, l) column-first, (l, p) row-first.
    bool inBand[kSpectrumSide] = {};
    for (int l = 0; l < kernel.lines; ++l) {
      for (int p = 0; p < kSpectrumSide; ++p) {
        const int index = kernel.rowFirst ? l * kSpectrumSide + p : p * kSpectrumSide + l;
        if (k.re[index] == 0) continue;
        kernel.spectrum[p * kBandLines + l] = k.re[index] * 0x1p-12;
        inBand[p] = true;
      }
    }
    kernel.bandCount = 0;
    kernel.outsideCount = 0;
    for (int p = 0; p < kSpectrumSide; ++p) {
      if (!inBand[p]) {
        kernel.outsideSlot[kernel.outsideCount++] = spectral.slot64[p];
        continue;
      }
      kernel.band[kernel.bandCount++] = static_cast<std::uint8_t>(p);
      if (kernel.rowFirst) inRowBand[p] = true;
    }
    if (kernel.rowFirst && kernel.lines > plan.rowLines) plan.rowLines = kernel.lines;
    // Half-plane terms: column 0 whole, columns 1 and up for their mirrors too.
    kernel.termCount = 0;
    for (int v = 0; v <= shape.reachV; ++v) {
      for (int u = 0; u < kSpectrumSide; ++u) {
        const std::int32_t value = k.re[u * kSpectrumSide + v];
        if (value == 0) continue;
        kernel.termU[kernel.termCount] = static_cast<std::uint8_t>(u);
        kernel.termV[kernel.termCount] = static_cast<std::uint8_t>(v);
        kernel.termWeight[kernel.termCount] = (v == 0 ? 1 : 2) * value;
        ++kernel.termCount;
        plan.neededLanes[u][v / 4] =
            static_cast<std::uint8_t>(plan.neededLanes[u][v / 4] | (1 << (v % 4)));
      }
    }
  }
  for (int p = 0; p < kSpectrumSide; ++p) {
    if (inRowBand[p]) plan.rowBand[plan.rowBandCount++] = static_cast<std::uint8_t>(p);
  }
  // The shared pass: the row-first kernel with the most lines (no other
  // reads the transposed copy's lane after its last) and a column-first one,
  // each with one line in its last pass.
  plan.jointColumn = plan.jointRow = -1;
  for (int i = 0; i < count; ++i) {
    const BandKernel& kernel = plan.kernels[i];
    if (kernel.lines % 4 != 1) continue;
    if (kernel.rowFirst && kernel.lines == plan.rowLines && kernel.lines < kBandLines &&
        plan.jointRow < 0)
      plan.jointRow = i;
    if (!kernel.rowFirst && plan.jointColumn < 0) plan.jointColumn = i;
  }
  if (plan.jointRow < 0 || plan.jointColumn < 0) {
    plan.jointRow = plan.jointColumn = -1;
  } else {
    const BandKernel& row = plan.kernels[plan.jointRow];
    const BandKernel& column = plan.kernels[plan.jointColumn];
    BandKernel& joint = plan.joint;
    joint.spectrum = reinterpret_cast<double*>(next);
    joint.lines = 2;
    plan.jointLane = row.lines - 1;
    joint.bandCount = joint.outsideCount = 0;
    for (int p = 0; p < kSpectrumSide; ++p) {
      double* at = joint.spectrum + p * kBandLines + plan.jointLane;
      at[0] = row.spectrum[p * kBandLines + row.lines - 1];
      at[1] = column.spectrum[p * kBandLines + column.lines - 1];
      if (at[0] != 0.0 || at[1] != 0.0) {
        joint.band[joint.bandCount++] = static_cast<std::uint8_t>(p);
      } else {
        joint.outsideSlot[joint.outsideCount++] = spectral.slot64[p];
      }
    }
  }
  plan.forwardGroups = reachV / 4 + 1;
  // Rows with a term: every column-first band position has one, and the
  // row-first copy reads other rows only where every kernel's coefficient
  // is zero (their stale parts, integers from an earlier call, times 0).
  bool rowRead[kSpectrumSide] = {};
  for (int u = 0; u < kSpectrumSide; ++u) {
    for (int g = 0; g < kBandLines / 4; ++g) rowRead[u] = rowRead[u] || plan.neededLanes[u][g] != 0;
  }
  plan.forwardRowCount = 0;
  plan.forwardOuter = true;
  for (int u = 0; u < kSpectrumSide; ++u) {
    if (!rowRead[u]) continue;
    plan.forwardRows[plan.forwardRowCount++] = static_cast<std::uint8_t>(u);
    if (u >= 16 && u < 48) plan.forwardOuter = false;
  }
  return true;
}

const BandStages& BandStagesFor(Isa isa) {
  static const BandStages kLevels[3] = {
    {ForwardBandScalar, InverseBandScalar, PixelSumScalar},
#if IDCHAR_X86_LEVELS
    {ForwardBandSse2, InverseBandSse2, PixelSumSse2},
    {ForwardBandAvx2, InverseBandAvx2, PixelSumAvx2},
#else
    {ForwardBandScalar, InverseBandScalar, PixelSumScalar},
    {ForwardBandScalar, InverseBandScalar, PixelSumScalar},
#endif
  };
  return kLevels[static_cast<int>(isa)];
}

void ReleaseBandPlan(BandPlan& plan) {
  ReleaseBytes(plan.storage);
  plan = BandPlan();
}

bool AllocateBandWork(BandWork& work) {
  ReleaseBandWork(work);
  constexpr std::size_t kLayout = sizeof(double) * kSpectrumSide * kBandLines;
  const std::size_t flagBytes = RoundUp(sizeof(std::uint16_t) * kBandFlagCapacity);
  const std::size_t doneBytes = RoundUp(kSpectrumArea / 8);
  const std::size_t termBytes = RoundUp(sizeof(InverseTerm) * kHalfColumns * kSpectrumSide);
  const std::size_t jointBytes = RoundUp(sizeof(double) * kSpectrumSide * 4);
  const std::size_t total = 8 * kLayout + flagBytes + doneBytes + termBytes + 2 * jointBytes + 64;
  auto* storage = static_cast<unsigned char*>(AllocateBytes(total));
  if (storage == nullptr) return false;
  // Columns and positions no stage writes are read as zeros (times a zero
  // kernel coefficient), so they must hold finite values.
  std::memset(storage, 0, total);
  work.storage = storage;
  double* layouts[8];
  for (int i = 0; i < 8; ++i) layouts[i] = reinterpret_cast<double*>(storage + i * kLayout);
  work.rowsRe = layouts[0];
  work.rowsIm = layouts[1];
  work.spectrumRe = layouts[2];
  work.spectrumIm = layouts[3];
  work.transposedRe = layouts[4];
  work.transposedIm = layouts[5];
  work.linesRe = layouts[6];
  work.linesIm = layouts[7];
  work.flagged = reinterpret_cast<std::uint16_t*>(storage + 8 * kLayout);
  work.done = reinterpret_cast<std::uint64_t*>(storage + 8 * kLayout + flagBytes);
  unsigned char* const termStart = storage + 8 * kLayout + flagBytes + doneBytes;
  work.terms = reinterpret_cast<InverseTerm*>(termStart);
  work.jointRe = reinterpret_cast<double*>(termStart + termBytes);
  work.jointIm = reinterpret_cast<double*>(termStart + termBytes + jointBytes);
  work.jointNorm = reinterpret_cast<double*>(termStart + termBytes + 2 * jointBytes);
  return true;
}

void ReleaseBandWork(BandWork& work) {
  ReleaseBytes(work.storage);
  work = BandWork();
}

int ForwardBandScalar(const BandPlan& plan, const SpectralPlan& spectral,
                      const std::uint8_t* pixels, double margin, const BandWork& work) {
  return ForwardBandStages<ScalarOps>(plan, spectral, pixels, margin, work);
}

int InverseBandScalar(const BandPlan& plan, const SpectralPlan& spectral, int index,
                      const BandWork& work, float* block) {
  return InverseBandStages<ScalarOps>(plan, spectral, index, work, block);
}

std::int32_t PixelSumScalar(const std::uint8_t* pixels) {
  std::int32_t sum = 0;
  for (int i = 0; i < kSpectrumArea; ++i) sum += pixels[i];
  return sum;
}

namespace {

// The row-first kernels' copy of the spectrum: [v][u] for u below rowLines,
// negative v from the mirror, X(u, -v) = conj X(-u, v).
void TransposeSpectrum(const BandPlan& plan, const BandWork& work) {
  for (int t = 0; t < plan.rowBandCount; ++t) {
    const int v = plan.rowBand[t];
    for (int u = 0; u < plan.rowLines; ++u) {
      double re, im;
      if (v < 32) {
        re = work.spectrumRe[u * kBandLines + v];
        im = work.spectrumIm[u * kBandLines + v];
      } else {
        const int source = ((64 - u) & 63) * kBandLines + (64 - v);
        re = work.spectrumRe[source];
        im = -work.spectrumIm[source];
      }
      work.transposedRe[v * kBandLines + u] = re;
      work.transposedIm[v * kBandLines + u] = im;
    }
  }
  if (plan.jointColumn < 0) return;
  // The column-first kernel's last column beside the row-first one's last
  // line, for the shared pass (positions along u).
  const int column = plan.kernels[plan.jointColumn].lines - 1;
  for (int t = 0; t < plan.joint.bandCount; ++t) {
    const int p = plan.joint.band[t];
    work.transposedRe[p * kBandLines + plan.jointLane + 1] =
        work.spectrumRe[p * kBandLines + column];
    work.transposedIm[p * kBandLines + plan.jointLane + 1] =
        work.spectrumIm[p * kBandLines + column];
  }
}

int CollectTerms(const BandKernel& kernel, const BandWork& work) {
  for (int t = 0; t < kernel.termCount; ++t) {
    const int index = kernel.termU[t] * kBandLines + kernel.termV[t];
    InverseTerm& term = work.terms[t];
    term.u = kernel.termU[t];
    term.v = kernel.termV[t];
    // Integers below 2^20 times weights below 2^12.
    term.re = static_cast<std::int64_t>(work.spectrumRe[index]) * kernel.termWeight[t];
    term.im = static_cast<std::int64_t>(work.spectrumIm[index]) * kernel.termWeight[t];
  }
  return kernel.termCount;
}

}  // namespace

void FilterBand(const BandPlan& plan, const SpectralPlan& spectral, const std::uint8_t* pixels,
                float* response, const BandWork& work) {
  const std::int32_t norm = plan.stages->pixelSum(pixels);  // at most 4096 x 255
  const double margin = norm * plan.forwardMargin;
  int open = plan.stages->forward(plan, spectral, pixels, margin, work);
  for (int i = 0; i < open; ++i) {
    const int position = work.flagged[i];
    std::int32_t re, im;
    ExactByteCoefficient(pixels, position / kBandLines, position % kBandLines, &re, &im);
    work.spectrumRe[position] = re;
    work.spectrumIm[position] = im;
  }
  if (plan.rowLines > 0) TransposeSpectrum(plan, work);
  for (int k = 0; k < plan.kernelCount; ++k) {
    float* block = response + k * kSpectrumArea;
    open = plan.stages->inverse(plan, spectral, k, work, block);
    if (open == 0) continue;
    const int termCount = CollectTerms(plan.kernels[k], work);
    for (int i = 0; i < open; ++i) {
      // A position computed by two of the evaluation's formulas may come
      // twice.
      const int position = work.flagged[i];
      const std::uint64_t bit = std::uint64_t{1} << (position & 63);
      if (work.done[position >> 6] & bit) continue;
      work.done[position >> 6] |= bit;
      // Block (j, k) holds the inverse at ((j + 32) mod 64, (k + 32) mod 64).
      const int y = ((position >> 6) + 32) & 63, x = ((position & 63) + 32) & 63;
      block[position] = ExactInverseValue(work.terms, termCount, y, x);
    }
    for (int i = 0; i < open; ++i) work.done[work.flagged[i] >> 6] = 0;
  }
}

}  // namespace idchar
