// The Gabor filter bank: four even Gabor kernels held as rounded integer
// spectra, the work spectra one character is filtered through, and the tanh
// and square-root tables of the quantisation and pooling.
#pragma once

#include <cstdint>

namespace idchar {

constexpr std::int32_t kBankSize = 64;
constexpr std::int32_t kMaxOrientations = 4;
constexpr std::int32_t kResponseLength = kMaxOrientations * kBankSize * kBankSize;  // 16384
constexpr std::int32_t kFeatureLength = 512;
constexpr std::int32_t kPoolBlock = 8;

// The engine's bank parameters.
constexpr float kBankWavelength = 9.0f;
constexpr float kBankSigmaU = 5.12f;
constexpr float kBankSigmaV = 5.12f;
extern const float kBankAngles[kMaxOrientations];  // 0, 0.7854, 1.5708, 2.35619

class GaborBank {
 public:
  GaborBank() = default;
  GaborBank(const GaborBank&) = delete;
  GaborBank& operator=(const GaborBank&) = delete;
  ~GaborBank() { Teardown(); }

  // Builds kernels, spectra, work images and tables; releases what an earlier
  // build held first. Reports the response length (0 on failure).
  bool Build(std::int32_t size, float wavelength, std::int32_t orientationCount, const float* angles,
             float sigmaU, float sigmaV, std::int32_t* responseLength);
  // Four 64 by 64 responses of the character (4096 bytes, row order) into
  // `response` (orientation-major). Always true.
  bool Filter(const std::uint8_t* pixels, float* response);
  // Shrinks and quantises the responses in place onto the tanh levels.
  void Quantise(float* response);
  // Pools the quantised responses into the 512 feature bytes (0 to 16).
  void Pool(const float* response, std::uint8_t* features, std::int32_t block);
  // Releases everything the bank holds; harmless on an empty bank.
  void Teardown();

  std::int32_t responseLength() const { return responseLength_; }

 private:
  std::int32_t size_ = 0;
  std::int32_t area_ = 0;
  float wavelength_ = 0.0f;
  std::int32_t orientationCount_ = 0;
  std::int32_t responseLength_ = 0;
  // Further fields (spectra, work buffers, tables, pooling scratch) are the
  // feature code's own.
};

}  // namespace idchar
