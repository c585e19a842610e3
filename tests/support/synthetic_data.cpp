// Included by path from the same directory, so that the benchmark can
// compile this file into itself.
#include "synthetic_data.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace idchar_test {

using namespace idchar;

namespace {

// These counts are elements, not bytes. The copies into a model multiply the float ones by
// sizeof(float), while the axes are single bytes, so kAxesCount serves as a byte size as it
// stands.
constexpr std::size_t kProjectionCount =
    static_cast<std::size_t>(kProjectedDims) * kModelFeatureLength;
constexpr std::size_t kMeansCount = static_cast<std::size_t>(kClassCount) * kProjectedDims;
constexpr std::size_t kAxesCount =
    static_cast<std::size_t>(kClassCount) * kAxisCount * kProjectedDims;
constexpr std::size_t kCoefficientsCount = static_cast<std::size_t>(kClassCount) * (kAxisCount + 1);

// value * 2^-shift, exact for |value| < 2^24.
float Scaled(std::int32_t value, int shift) {
  // ldexp only changes the exponent, so nothing is rounded: Scaled(-4096, 16) is exactly -0.0625.
  return std::ldexp(static_cast<float>(value), -shift);
}

// Writes the bit pattern of each float low byte first by shifting, so the host's byte order does
// not matter: 1.0f, 0x3F800000, becomes 00 00 80 3F.
void AppendFloats(std::vector<std::uint8_t>& out, const std::vector<float>& values) {
  std::size_t at = out.size();
  out.resize(at + values.size() * sizeof(float));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    for (int b = 0; b < 4; ++b) out[at + 4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
}

void AppendInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
  // Shifting the unsigned form keeps negative values well defined; -1 comes out as four FF bytes.
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
}

// Cuts or extends the serialised bytes; the extension is a fixed pattern.
void ResizeBy(std::vector<std::uint8_t>& bytes, std::int64_t delta) {
  if (delta < 0) {
    // A cut longer than the data leaves an empty vector; without the test the unsigned subtraction
    // would wrap to a huge size.
    std::size_t cut = static_cast<std::size_t>(-delta);
    bytes.resize(cut >= bytes.size() ? 0 : bytes.size() - cut);
  } else {
    // The cast keeps the low eight bits, so the tail runs A5, A4, A7, A6 and repeats after 256
    // bytes.
    for (std::int64_t i = 0; i < delta; ++i) bytes.push_back(static_cast<std::uint8_t>(0xA5 ^ i));
  }
}

}  // namespace

std::uint64_t SplitMix64::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::int32_t SplitMix64::Between(std::int32_t lo, std::int32_t hi) {
  // Widening before the subtraction avoids signed overflow, and the full 32-bit range gives a span
  // of 2^32, which still fits. lo must not exceed hi. For 0..16 the span is 17, and a high half of
  // 0x80000000 yields 8.
  std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
  // The high 32 bits scaled to the span: no division, negligible bias.
  std::uint64_t r = (Next() >> 32) * span >> 32;
  return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(r));
}

// All fields draw from one generator in turn, so adding, removing or reordering a draw changes
// every value after it for the same seed.
SyntheticModel MakeSyntheticModel(std::uint64_t seed) {
  // The constant differs from those used for features and codes, so one seed starts three
  // different sequences.
  SplitMix64 rng(seed ^ 0x6D6F64656C000000ull);
  SyntheticModel model;
  model.projection.resize(kProjectionCount);
  for (float& v : model.projection) v = Scaled(rng.Between(-4096, 4096), 16);
  model.classMeans.resize(kMeansCount);
  for (float& v : model.classMeans) v = Scaled(rng.Between(-8192, 8192), 9);
  model.classAxes.resize(kAxesCount);
  // One 64-bit draw supplies eight axis values, an eighth of the calls that Between would need for
  // this largest table.
  for (std::size_t i = 0; i < kAxesCount; i += 8) {
    std::uint64_t r = rng.Next();
    for (std::size_t b = 0; b < 8 && i + b < kAxesCount; ++b) {
      // Multiplying by 41 and dropping eight bits maps 0..255 to 0..40, then 20 is taken off: byte
      // 0 gives -20, 128 gives 0 and 255 gives 20.
      std::uint32_t byte = static_cast<std::uint32_t>(r >> (8 * b)) & 0xFFu;
      model.classAxes[i + b] =
          static_cast<std::int8_t>(static_cast<std::int32_t>(byte * 41 >> 8) - 20);
    }
  }
  model.classCoefficients.resize(kCoefficientsCount);
  for (std::int32_t c = 0; c < kClassCount; ++c) {
    float* row = &model.classCoefficients[static_cast<std::size_t>(c) * (kAxisCount + 1)];
    // The lower bound of 1 keeps every weight above zero, the smallest being 1/65536.
    for (std::int32_t k = 0; k < kAxisCount; ++k) row[k] = Scaled(rng.Between(1, 65535), 16);
    row[kAxisCount] = Scaled(rng.Between(100 * 256, 400 * 256), 8);
  }
  // The divisor moves in steps of one half, from 32/2 to 80/2.
  model.divisor = Scaled(rng.Between(32, 80), 1);
  return model;
}

std::vector<std::uint8_t> MakeSyntheticFeatures(std::uint64_t seed) {
  SplitMix64 rng(seed ^ 0x6665617475726500ull);
  std::vector<std::uint8_t> features(kModelFeatureLength);
  for (auto& f : features) f = static_cast<std::uint8_t>(rng.Between(0, 16));
  return features;
}

bool SetModelValue(SyntheticModel& model, ModelField field, std::size_t index, float value) {
  std::vector<float>* floats = nullptr;
  switch (field) {
    case ModelField::kProjection:
      floats = &model.projection;
      break;
    case ModelField::kClassMeans:
      floats = &model.classMeans;
      break;
    case ModelField::kClassCoefficients:
      floats = &model.classCoefficients;
      break;
    case ModelField::kClassAxes:
      // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
      // The cast below is defined only for values that fit, and it drops a fraction toward zero.
      if (index >= model.classAxes.size() || !(value >= -128.0f && value <= 127.0f)) return false;
      model.classAxes[index] = static_cast<std::int8_t>(value);
      return true;
    case ModelField::kDivisor:
      model.divisor = value;
      return true;
  }
  // The pointer is still null when `field` is none of the enumerators.
  if (floats == nullptr || index >= floats->size()) return false;
  (*floats)[index] = value;
  return true;
}

std::vector<std::uint8_t> SerializeModel(const SyntheticModel& model) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(kModelFileBytes));
  AppendFloats(out, model.projection);
  AppendFloats(out, model.classMeans);
  for (std::int8_t a : model.classAxes) out.push_back(static_cast<std::uint8_t>(a));
  AppendFloats(out, model.classCoefficients);
  // The divisor is the last four bytes, so a negative sizeDelta in WriteModelFile damages it
  // first.
  AppendFloats(out, std::vector<float>{model.divisor});
  return out;
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // An empty vector may have a null data(), so fwrite is skipped and an empty file counts as
  // success.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs first so the file is closed even after a short write, and its result matters
  // because buffered bytes may fail to reach the disk only here.
  return std::fclose(file) == 0 && ok;
}

bool WriteModelFile(const std::string& path, const SyntheticModel& model, std::int64_t sizeDelta) {
  std::vector<std::uint8_t> bytes = SerializeModel(model);
  ResizeBy(bytes, sizeDelta);
  return WriteBytes(path, bytes);
}

// The sizes come from the constants and not from the vectors, so every source vector must hold its
// full count and the tables must already be allocated.
void CopyIntoModel(const SyntheticModel& source, Model& model) {
  std::memcpy(model.tables.projection, source.projection.data(), sizeof(float) * kProjectionCount);
  std::memcpy(model.tables.classMeans, source.classMeans.data(), sizeof(float) * kMeansCount);
  std::memcpy(model.tables.classAxes, source.classAxes.data(), kAxesCount);
  std::memcpy(model.tables.classCoefficients, source.classCoefficients.data(),
              sizeof(float) * kCoefficientsCount);
  model.tables.divisor = source.divisor;
  // This has to come last, because the derived copies are built from the tables filled above.
  BuildDerivedTables(model);
}

bool LoadSyntheticModel(const SyntheticModel& source, Model& model) {
  // The old contents go first, so a model can be loaded again, but they are lost even when the
  // allocation then fails.
  FreeModel(model);
  if (!AllocateModel(model)) return false;
  CopyIntoModel(source, model);
  return true;
}

bool LoadZeroModel(Model& model) {
  FreeModel(model);
  if (!AllocateModel(model)) return false;
  std::memset(model.tables.projection, 0, sizeof(float) * kProjectionCount);
  std::memset(model.tables.classMeans, 0, sizeof(float) * kMeansCount);
  std::memset(model.tables.classAxes, 0, kAxesCount);
  std::memset(model.tables.classCoefficients, 0, sizeof(float) * kCoefficientsCount);
  model.tables.divisor = 1.0f;
  BuildDerivedTables(model);
  return true;
}

std::vector<std::uint16_t> MakeSyntheticCodes(std::uint64_t seed) {
  std::vector<std::uint16_t> hanzi;
  for (std::uint32_t lead = 0xB0; lead <= 0xF7; ++lead) {
    for (std::uint32_t trail = 0xA1; trail <= 0xFE; ++trail) {
      // The lead byte sits in the low half because the file stores the low byte first: lead B0
      // with trail A1 is kept as 0xA1B0 and written as B0 A1.
      hanzi.push_back(static_cast<std::uint16_t>(lead | (trail << 8)));
    }
  }
  SplitMix64 rng(seed ^ 0x636F646573000000ull);
  // A shuffle by swaps only reorders the 72 * 94 = 6768 candidates, so the 4399 taken from the
  // front stay distinct.
  for (std::size_t i = hanzi.size() - 1; i > 0; --i) {
    std::size_t j = static_cast<std::size_t>(rng.Between(0, static_cast<std::int32_t>(i)));
    std::swap(hanzi[i], hanzi[j]);
  }
  std::vector<std::uint16_t> codes(hanzi.begin(), hanzi.begin() + 4399);
  for (char ch : std::string("0123456789X")) codes.push_back(static_cast<std::uint16_t>(ch));
  return codes;
}

std::vector<std::uint8_t> SerializeCodeTable(const std::vector<std::uint16_t>& codes,
                                             const CodeTableFileOptions& options) {
  std::vector<std::uint8_t> out;
  // The count is written as given and not compared with codes.size(), so header and list can
  // disagree. The header takes 16 bytes.
  AppendInt32(out, options.count);
  for (std::int32_t v : options.unused) AppendInt32(out, v);
  for (std::uint16_t code : codes) {
    std::uint8_t low = static_cast<std::uint8_t>(code & 0xFF);
    out.push_back(low);
    // 0xA1B0 takes two bytes and '7' one, so the codes of MakeSyntheticCodes fill 4399 * 2 + 11 =
    // 8809 bytes after the header.
    if (low >= 0x81) out.push_back(static_cast<std::uint8_t>(code >> 8));
  }
  ResizeBy(out, options.sizeDelta);
  return out;
}

bool WriteCodeTableFile(const std::string& path, const std::vector<std::uint16_t>& codes,
                        const CodeTableFileOptions& options) {
  return WriteBytes(path, SerializeCodeTable(codes, options));
}

std::vector<std::uint16_t> ExpectedCodeTable(const std::vector<std::uint16_t>& codes) {
  std::vector<std::uint16_t> table(codes);
  for (auto& code : table) {
    // Mirrors the byte dropped by SerializeCodeTable: 0x4137 is read back as 0x37.
    if ((code & 0xFF) < 0x81) code &= 0xFF;
  }
  return table;
}

bool WriteTestDataFiles(const std::string& directory, std::uint64_t seed) {
  // The model file is not written when the code table fails, so false may leave either file absent
  // or incomplete.
  return WriteCodeTableFile(directory + "/IdCardCode.dat", MakeSyntheticCodes(seed)) &&
         WriteModelFile(directory + "/chinese.lib", MakeSyntheticModel(seed));
}

}  // namespace idchar_test
