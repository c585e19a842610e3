// Building and tearing down the Gabor bank, the spectral filtering of one
// character and the quantisation of its responses.
#include "features/gabor_bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/alloc.h"
#include "features/elementary_math.h"
#include "features/feature_kernels.h"

namespace idchar {

const float kBankAngles[kMaxOrientations] = {0.0f, 0.7854f, 1.5708f, 2.35619f};

namespace {

constexpr double kCarrierFactor = 6.283186;  // as used by the bank, not 2 pi
constexpr int kTanhCentre = 30;

bool AllocateSpectrum(IntSpectrum& spectrum) {
  spectrum.re = AllocateArray<std::int32_t>(kSpectrumArea);
  spectrum.im = AllocateArray<std::int32_t>(kSpectrumArea);
  return spectrum.re != nullptr && spectrum.im != nullptr;
}

void ReleaseSpectrum(IntSpectrum& spectrum) {
  ReleaseBytes(spectrum.re);
  ReleaseBytes(spectrum.im);
  spectrum.re = nullptr;
  spectrum.im = nullptr;
}

}  // namespace

bool AllocateBankWork(BankWork& work) {
  ReleaseBankWork(work);
  bool ok = AllocateSpectrum(work.charSpectrum) && AllocateSpectrum(work.productSpectrum);
  if (ok) {
    work.responseImage = AllocateArray<float>(kSpectrumArea);
    work.transformWork = AllocateArray<double>(kSpectralWorkDoubles);
    work.poolWork = AllocateArray<float>(kPoolWorkFloats);
    ok = work.responseImage != nullptr && work.transformWork != nullptr &&
         work.poolWork != nullptr && AllocateBandWork(work.band);
  }
  if (!ok) {
    ReleaseBankWork(work);
    return false;
  }
  std::memset(work.poolWork, 0,
              kPoolWorkFloats * sizeof(float));  // the padded grids' border stays 0
  // Entries outside the visited columns are never written by the filtering.
  std::memset(work.productSpectrum.re, 0, kSpectrumArea * sizeof(std::int32_t));
  std::memset(work.productSpectrum.im, 0, kSpectrumArea * sizeof(std::int32_t));
  return true;
}

void ReleaseBankWork(BankWork& work) {
  ReleaseSpectrum(work.charSpectrum);
  ReleaseSpectrum(work.productSpectrum);
  ReleaseBytes(work.responseImage);
  work.responseImage = nullptr;
  ReleaseBytes(work.transformWork);
  work.transformWork = nullptr;
  ReleaseBandWork(work.band);
  ReleaseBytes(work.poolWork);
  work.poolWork = nullptr;
}

bool BankWorkReady(const BankWork& work) {
  return work.charSpectrum.re != nullptr && work.productSpectrum.re != nullptr &&
         work.responseImage != nullptr && work.transformWork != nullptr &&
         work.poolWork != nullptr && work.band.storage != nullptr;
}

void SelectKernelSigmas(std::int32_t index, float sigmaU, float sigmaV, float* kernelSigmaU,
                        float* kernelSigmaV) {
  // Products of two floats are exact in double, so forming them in float or
  // in double and rounding gives the same value.
  if (index % 2 == 0) {
    *kernelSigmaU = sigmaU * 0.8f;
    *kernelSigmaV = sigmaV * 1.4285715f;
  } else {
    *kernelSigmaU = sigmaU;
    *kernelSigmaV = sigmaV;
  }
}

void ComputeGaborKernel(std::int32_t size, float wavelength, float angle, float sigmaU,
                        float sigmaV, float* kernel) {
  const std::int32_t half = size / 2;
  const double c = Cos(angle);
  const double s = Sin(angle);
  const double varianceU = static_cast<float>(static_cast<double>(sigmaU) * sigmaU);
  const double varianceV = static_cast<float>(static_cast<double>(sigmaV) * sigmaV);
  for (std::int32_t j = 0; j < size; ++j) {
    const double y = j - half;
    for (std::int32_t k = 0; k < size; ++k) {
      const double x = k - half;
      const double u = static_cast<float>(y * c + x * s);
      const double v = x * c - y * s;
      const double g = static_cast<float>(Exp(-0.5 * (u * u / varianceU + v * v / varianceV)));
      kernel[j * size + k] = static_cast<float>(g * Cos(u * kCarrierFactor / wavelength));
    }
  }
}

void GaborBank::ReleaseImages() {
  for (IntSpectrum& spectrum : kernelSpectra_) ReleaseSpectrum(spectrum);
  for (std::uint16_t*& terms : kernelTerms_) {
    ReleaseBytes(terms);
    terms = nullptr;
  }
  useBand_ = false;
  ReleaseBandPlan(band_);
}

void GaborBank::Teardown() {
  ReleaseImages();
  responseLength_ = 0;
}

bool GaborBank::Build(std::int32_t size, float wavelength, std::int32_t orientationCount,
                      const float* angles, float sigmaU, float sigmaV,
                      std::int32_t* responseLength) {
  responseLength_ = 0;
  if (responseLength != nullptr) *responseLength = 0;
  ReleaseImages();
  if (size == 0) return false;
  if (!(wavelength > 0.0f)) return false;
  if (orientationCount < 1 || orientationCount > kMaxOrientations) return false;
  if (angles == nullptr) return false;
  size_ = size;
  area_ = size * size;
  wavelength_ = wavelength;
  orientationCount_ = orientationCount;
  // Our transforms are for 64 by 64 images only; any other size fails where
  // the first spectrum would be created.
  if (size != kSpectrumSide) return false;
  for (std::int32_t i = 0; i < orientationCount; ++i) {
    if (!AllocateSpectrum(kernelSpectra_[i])) return false;
    kernelTerms_[i] = AllocateArray<std::uint16_t>(kHalfColumns * kSpectrumSide);
    if (kernelTerms_[i] == nullptr) return false;
  }
  // The kernels and the transforms' working space exist only while building.
  float* kernel = AllocateArray<float>(static_cast<std::size_t>(area_));
  double* transformWork = AllocateArray<double>(kSpectralWorkDoubles);
  if (kernel == nullptr || transformWork == nullptr) {
    ReleaseBytes(kernel);
    ReleaseBytes(transformWork);
    return false;
  }
  BuildSpectralPlan(plan_);
  kernels_ = &FeatureKernelsFor(DetectIsa());
  forwardColumnLimit_ = 0;
  for (std::int32_t i = 0; i < orientationCount; ++i) {
    float kernelSigmaU, kernelSigmaV;
    SelectKernelSigmas(i, sigmaU, sigmaV, &kernelSigmaU, &kernelSigmaV);
    ComputeGaborKernel(size, wavelength, angles[i], kernelSigmaU, kernelSigmaV, kernel);
    ForwardSpectrum(plan_, kernel, kernelSpectra_[i], transformWork);
    // The rounding drops most coefficients; filtering visits only the
    // half-plane columns that keep one.
    kernelColumnCount_[i] = 0;
    kernelTermCount_[i] = 0;
    for (int v = 0; v < kHalfColumns; ++v) {
      bool any = false;
      for (int u = 0; u < kSpectrumSide; ++u) {
        if (kernelSpectra_[i].re[u * 64 + v] != 0 || kernelSpectra_[i].im[u * 64 + v] != 0) {
          kernelTerms_[i][kernelTermCount_[i]++] = static_cast<std::uint16_t>(u * 64 + v);
          any = true;
        }
      }
      if (any) {
        kernelColumns_[i][kernelColumnCount_[i]++] = static_cast<std::uint8_t>(v);
        if (v + 1 > forwardColumnLimit_) forwardColumnLimit_ = v + 1;
      }
    }
  }
  ReleaseBytes(kernel);
  ReleaseBytes(transformWork);
  if (BandPathFits(kernelSpectra_, orientationCount)) {
    if (!BuildBandPlan(kernelSpectra_, orientationCount, plan_, band_)) return false;
    band_.stages = kernels_->band;
    useBand_ = true;
  }
  responseLength_ = orientationCount * size * size;
  if (responseLength != nullptr) *responseLength = responseLength_;
  for (int q = 0; q < kTanhLevels; ++q) {
    const double e = Exp((2 * q - 60) * 0.03333333333333333);
    tanhTable_[q] = static_cast<float>((e - 1.0 / e) * 10.0 / (e + 1.0 / e));
  }
  for (int j = 0; j < kSqrtEntries; ++j) {
    sqrtTable_[j] = static_cast<std::uint8_t>(std::sqrt(static_cast<double>(j)) + 0.5);
  }
  // The wide quantisation looks up magnitudes and adds the sign: it needs
  // the table exactly odd, with +0 at the centre.
  tanhOdd_ = std::signbit(tanhTable_[kTanhCentre]) == 0 && tanhTable_[kTanhCentre] == 0.0f;
  levelUnitsExact_ = tanhOdd_;
  for (int k = 1; k <= kTanhCentre; ++k) {
    const float level = tanhTable_[kTanhCentre + k];
    if (!(level > 0.0f && tanhTable_[kTanhCentre - k] == -level)) tanhOdd_ = false;
    // Floats of 0.5 to 16 are multiples of 2^-24 below 2^4.
    if (!(level >= 0.5f && level < 16.0f)) levelUnitsExact_ = false;
  }
  levelUnitsExact_ = levelUnitsExact_ && tanhOdd_;
  for (int k = 0; k <= kTanhCentre; ++k) {
    levelUnits_[k] =
        levelUnitsExact_ ? static_cast<std::int32_t>(tanhTable_[kTanhCentre + k] * 0x1p24f) : 0;
  }
  return true;
}

bool GaborBank::Filter(const std::uint8_t* pixels, float* response, BankWork& work) const {
  if (useBand_) {
    FilterBand(band_, plan_, pixels, response, work.band);
    return true;
  }
  ForwardSpectrum(plan_, pixels, work.charSpectrum, work.transformWork, forwardColumnLimit_);
  for (std::int32_t i = 0; i < orientationCount_; ++i) {
    // The product only where the inverse will look; elsewhere it stays 0.
    MultiplySpectra(work.charSpectrum, kernelSpectra_[i], kernelTerms_[i], kernelTermCount_[i],
                    work.productSpectrum);
    InverseSpectrum(plan_, work.productSpectrum, kernelColumns_[i], kernelColumnCount_[i],
                    work.responseImage, work.transformWork);
    // Copy and swap the quadrants in one pass: element (j, k) of the block
    // receives ((j + 32) mod 64, (k + 32) mod 64) of the inverse.
    float* block = response + i * kSpectrumArea;
    for (int j = 0; j < kSpectrumSide; ++j) {
      const float* from = work.responseImage + ((j + 32) & 63) * kSpectrumSide;
      float* to = block + j * kSpectrumSide;
      std::memcpy(to, from + 32, 32 * sizeof(float));
      std::memcpy(to + 32, from, 32 * sizeof(float));
    }
    // Clear the product for the next kernel.
    for (int t = 0; t < kernelTermCount_[i]; ++t) {
      work.productSpectrum.re[kernelTerms_[i][t]] = 0;
      work.productSpectrum.im[kernelTerms_[i][t]] = 0;
    }
  }
  return true;
}

bool GaborBank::LevelsOf(const float* values, LevelParameters& p) const {
  const std::int32_t area = size_ * size_;
  // The means from sums in any order with an error bound where it decides
  // them (nearly always); else the sums in any order where that is provably
  // exact, else one addition after the other.
  OrientationMeans means;
  if (kernels_->meansAnyOrder == nullptr || !kernels_->meansAnyOrder(values, area, &means)) {
    OrientationSums sums;
    bool summed = false;
    if (kernels_->sumAnyOrder != nullptr) summed = kernels_->sumAnyOrder(values, area, &sums);
    if (!summed)
      sums = kernels_->sumInOrder != nullptr ? kernels_->sumInOrder(values, area)
                                             : SumInOrder(values, area);
    means.maximum = sums.maximum;
    // Both means divide by the number of all values.
    means.positive = static_cast<float>(sums.positive / area);
    means.negative = static_cast<float>(sums.negative / area);
  }
  const float maximum = means.maximum;
  if (maximum == 0.0f) return false;
  p.maximum = maximum;
  p.positiveMean = means.positive;
  p.negativeMean = means.negative;
  p.tanhTable = tanhTable_;
  p.factor = -30.0 * (1.0 / static_cast<double>(maximum));
  // The float estimate of the wide versions holds for finite means and a
  // scale well inside the normal floats (all values are then finite).
  const double scale = 30.0 / static_cast<double>(maximum);
  p.fast = tanhOdd_ && std::isfinite(p.positiveMean) && std::isfinite(p.negativeMean) &&
           std::isfinite(maximum) && scale < 0x1p100 && scale > 0x1p-100;
  if (p.fast) {
    p.scale = static_cast<float>(scale);
    for (int k = 0; k <= 30; ++k) {
      p.positiveLevels[k] = tanhTable_[kTanhCentre + k];
      p.signedLevels[k] = tanhTable_[kTanhCentre + k];
      p.signedLevels[32 + k] = tanhTable_[kTanhCentre - k];
    }
    std::memcpy(p.levelUnits, levelUnits_, sizeof p.levelUnits);
    SetLevelOrigins(p);
  }
  return true;
}

void GaborBank::Quantise(float* response) const {
  const std::int32_t area = size_ * size_;
  for (std::int32_t o = 0; o < orientationCount_; ++o) {
    float* values = response + o * area;
    LevelParameters p;
    if (!LevelsOf(values, p)) {
      for (std::int32_t j = 0; j < area; ++j) values[j] = tanhTable_[kTanhCentre];
      continue;
    }
    if (p.fast && kernels_->quantiseFast != nullptr) {
      kernels_->quantiseFast(values, area, p);
    } else {
      QuantiseScalar(values, area, p);
    }
  }
}

}  // namespace idchar
