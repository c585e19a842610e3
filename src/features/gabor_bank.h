// The Gabor filter bank: four even Gabor kernels held as rounded integer
// spectra and the tanh and square-root tables of the quantisation and
// pooling, built once and then only read (any number of threads may filter
// through one bank); and the work one character is filtered through, which
// every caller holds for itself.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "features/band_filter.h"
#include "features/feature_dispatch.h"
#include "features/feature_kernels.h"
#include "features/spectral.h"

namespace idchar {

constexpr std::int32_t kBankSize = 64;
constexpr std::int32_t kMaxOrientations = 4;
constexpr std::int32_t kResponseLength = kMaxOrientations * kBankSize * kBankSize;  // 16384
constexpr std::int32_t kFeatureLength = 512;
constexpr std::int32_t kPoolBlock = 8;
// Pooling work: eight 16 by 16 block grids, then their padded interleaved copy.
constexpr std::int32_t kPoolWorkFloats = 8 * 16 * 16 + 18 * 18 * 8;

// The engine's bank parameters.
constexpr float kBankWavelength = 9.0f;
constexpr float kBankSigmaU = 5.12f;
constexpr float kBankSigmaV = 5.12f;
extern const float kBankAngles[kMaxOrientations];  // 0, 0.7854, 1.5708, 2.35619

constexpr std::int32_t kTanhLevels = 61;
constexpr std::int32_t kSqrtEntries = 256;

// The envelope sigmas of kernel `index`: the even kernels are narrowed
// across their stripes and stretched along them.
void SelectKernelSigmas(std::int32_t index, float sigmaU, float sigmaV, float* kernelSigmaU,
                        float* kernelSigmaV);
// One even Gabor kernel of size by size values (row order), centred on
// (size / 2, size / 2), with every float rounding of the bank's kernels.
void ComputeGaborKernel(std::int32_t size, float wavelength, float angle, float sigmaU,
                        float sigmaV, float* kernel);
// Adds the 4 by 4 weighted window sums of a side by side grid (stride 2,
// origin one cell before the grid, cells outside left out) into the
// block by block destination, rounding to float after every addition.
void PoolWindow(const float* source, float* destination, std::int32_t side, std::int32_t block);
// The feature byte of a pooled value: the square-root table at the value
// rounded half up and capped at 255.
std::uint8_t FeatureLevel(float pooled, const std::uint8_t* sqrtTable);

struct BankWork;
void ReleaseBankWork(BankWork& work);  // idempotent

// Everything filtering and pooling one character writes: one per caller.
struct BankWork {
  BankWork() = default;
  BankWork(const BankWork&) = delete;
  BankWork& operator=(const BankWork&) = delete;
  ~BankWork() { ReleaseBankWork(*this); }

  IntSpectrum charSpectrum;
  IntSpectrum productSpectrum;  // 0 outside the kernels' terms between uses
  float* responseImage = nullptr;
  double* transformWork = nullptr;
  BandWork band;
  // The eight block grids of a character and their interleaved copy (AVX2);
  // the padded grids' border stays 0.
  float* poolWork = nullptr;
  // Pooling scratch: one orientation's block sums, then all pooled cells.
  float blockSums[2 * 16 * 16] = {};
  float pooledFeatures[kFeatureLength] = {};
};

// All or nothing: false holds nothing. Releases what was held first.
bool AllocateBankWork(BankWork& work);
bool BankWorkReady(const BankWork& work);

class GaborBank {
 public:
  GaborBank() = default;
  GaborBank(const GaborBank&) = delete;
  GaborBank& operator=(const GaborBank&) = delete;
  ~GaborBank() { Teardown(); }

  // Builds kernels, spectra and tables for the instruction set DetectIsa()
  // gives; releases what an earlier build held first. Reports the response
  // length (0 on failure).
  bool Build(std::int32_t size, float wavelength, std::int32_t orientationCount,
             const float* angles, float sigmaU, float sigmaV, std::int32_t* responseLength);
  // Four 64 by 64 responses of the character (4096 bytes, row order) into
  // `response` (orientation-major), through the caller's work. Always true.
  bool Filter(const std::uint8_t* pixels, float* response, BankWork& work) const;
  // Shrinks and quantises the responses in place onto the tanh levels.
  void Quantise(float* response) const;
  // Pools the quantised responses into the 512 feature bytes (0 to 16).
  void Pool(const float* response, std::uint8_t* features, std::int32_t block,
            BankWork& work) const;
  // Quantise, then Pool with the engine's block of 8: the same feature
  // bytes, in one pass over the responses where the kernels allow (the
  // responses are then left unquantised).
  void QuantiseAndPool(float* response, std::uint8_t* features, BankWork& work) const;
  // The same feature bytes, each pooled cell's byte decided from sums in
  // any order where their error bound allows (the cells themselves are not
  // kept): the recognition call's way.
  void QuantiseToFeatures(float* response, std::uint8_t* features, BankWork& work) const;
  // Its last step: the eight 16 by 16 block grids in work.poolWork
  // (positive parts of orientations 0 to 3, then their negative parts;
  // every value 0 or more) into the feature bytes Pool gives them.
  void PoolGridsToBytes(std::uint8_t* features, BankWork& work) const;
  // Releases everything the bank holds; harmless on an empty bank.
  void Teardown();

  std::int32_t responseLength() const { return responseLength_; }
  Isa isa() const { return kernels_->isa; }
  // Read-only views for tests and tools; valid while built.
  const float* tanhTable() const { return tanhTable_; }
  const std::uint8_t* sqrtTable() const { return sqrtTable_; }
  const IntSpectrum& kernelSpectrum(std::int32_t index) const { return kernelSpectra_[index]; }

 private:
  std::int32_t size_ = 0;
  std::int32_t area_ = 0;
  float wavelength_ = 0.0f;
  std::int32_t orientationCount_ = 0;
  std::int32_t responseLength_ = 0;
  void ReleaseImages();
  // The level parameters of one orientation's responses; false when it has
  // no positive response (every level is then 30, that is +0).
  bool LevelsOf(const float* values, LevelParameters& p) const;
  // The eight block grids in work.poolWork pooled into the feature bytes.
  void PoolGrids(std::uint8_t* features, BankWork& work) const;
  // The eight block grids of the quantised responses into work.poolWork in
  // one pass per orientation; false (nothing done) where the kernels or the
  // bank's levels do not allow it.
  bool QuantiseIntoGrids(float* response, BankWork& work) const;

  SpectralPlan plan_ = {};
  // Chosen by Build; the plain kernels until then.
  const FeatureKernels* kernels_ = &FeatureKernelsFor(Isa::kScalar);
  IntSpectrum kernelSpectra_[kMaxOrientations];
  // Half-plane columns (0 to 32) where kernel i has a coefficient; the
  // filtering transforms only these.
  std::uint8_t kernelColumns_[kMaxOrientations][kHalfColumns] = {};
  std::int32_t kernelColumnCount_[kMaxOrientations] = {};
  std::int32_t forwardColumnLimit_ = 0;
  // Indices u * 64 + v of kernel i's coefficients in those columns: the
  // product is 0 everywhere else.
  std::uint16_t* kernelTerms_[kMaxOrientations] = {};
  std::int32_t kernelTermCount_[kMaxOrientations] = {};
  // The band path, used whenever the kernels' spectra suit it (the engine's
  // always do); the full transforms above otherwise.
  bool useBand_ = false;
  BandPlan band_;
  float tanhTable_[kTanhLevels] = {};
  bool tanhOdd_ = false;  // entry 30 + k is minus entry 30 - k, entry 30 is +0
  // Entries 30 + k (k = 0..30) in units of 2^-24, when every one is 0 or of
  // magnitude 0.5 to 16 (so a whole number of units below 2^28).
  bool levelUnitsExact_ = false;
  std::int32_t levelUnits_[32] = {};
  std::uint8_t sqrtTable_[kSqrtEntries] = {};
};

}  // namespace idchar
