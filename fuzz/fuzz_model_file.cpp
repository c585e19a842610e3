// The model loader on truncated, extended and corrupted files, then a
// classification with what was loaded. The input edits a valid seeded model
// file: a size change, then a list of patches that put NaN, infinities, huge,
// tiny, zero or raw values into chosen fields. The loader must accept exactly
// the files that are long enough, and the ranking must stay a ranking of the
// classes asked for, whatever the values (a comparison that is not a strict
// weak ordering lets the sort run off the list, which AddressSanitizer sees).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/engine.h"
#include "classify/classifier.h"
#include "fuzz_support.h"
#include "support/synthetic_data.h"

namespace {

constexpr std::uint64_t kBaseSeed = 99;
constexpr std::size_t kProjectionBytes = 4u * 120 * 512;
constexpr std::size_t kMeansBytes = 4u * 4410 * 120;
constexpr std::size_t kAxesBytes = 4410u * 32 * 120;
constexpr std::size_t kCoefficientsBytes = 4u * 4410 * 33;
constexpr std::size_t kFileBytes = static_cast<std::size_t>(idchar::kModelFileBytes);

struct FieldSpan {
  std::size_t offset;
  std::size_t bytes;
  std::size_t element;
};
const FieldSpan kFields[] = {
    {0, kProjectionBytes, 4},
    {kProjectionBytes, kMeansBytes, 4},
    {kProjectionBytes + kMeansBytes, kAxesBytes, 1},
    {kProjectionBytes + kMeansBytes + kAxesBytes, kCoefficientsBytes, 4},
    {kFileBytes - 4, 4, 4},
};

std::vector<std::uint8_t>& BaseFile() {
  static std::vector<std::uint8_t> bytes =
      idchar_test::SerializeModel(idchar_test::MakeSyntheticModel(kBaseSeed));
  return bytes;
}

float PatchValue(std::uint8_t kind, std::uint32_t raw) {
  switch (kind % 10) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3:
      return std::numeric_limits<float>::max();
    case 4:
      return -std::numeric_limits<float>::max();
    case 5:
      return std::numeric_limits<float>::denorm_min();
    case 6:
      return 0.0f;
    case 7:
      return -0.0f;
    case 8:
      return static_cast<float>(static_cast<std::int32_t>(raw)) * 1e20f;
    default: {
      float v;
      std::memcpy(&v, &raw, sizeof v);
      return v;
    }
  }
}

struct SavedBytes {
  std::size_t offset;
  std::uint8_t bytes[4];
  std::size_t count;
};

// Checks the ranking of one range: the entries the call ranks are distinct
// classes of the range.
void CheckRanking(const idchar::ClassifierScratch& scratch, std::int32_t first, std::int32_t last) {
  std::int32_t n = last - first + 1;
  std::int32_t checked = n < idchar::kCoarseKeep ? n : idchar::kCoarseKeep;
  std::vector<bool> seen(static_cast<std::size_t>(n), false);
  for (std::int32_t k = 0; k < checked; ++k) {
    std::int32_t c = scratch.candidateList[k].classIndex;
    FUZZ_CHECK(c >= first && c <= last);
    FUZZ_CHECK(!seen[static_cast<std::size_t>(c - first)]);
    seen[static_cast<std::size_t>(c - first)] = true;
    // The driver turns every distance into an integer, NaN and infinities too.
    (void)idchar::DistanceToInt(scratch.candidateList[k].distance);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BaseFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = idchar_fuzz::ScratchFile("chinese.lib");
  std::vector<std::uint8_t>& file = BaseFile();
  idchar_fuzz::InputReader in(data, size);

  // Size: cut up to the whole file off, or append up to 64 KiB.
  std::int32_t delta = 0;
  switch (in.Byte() % 4) {
    case 0:
      break;
    case 1:
      delta = -static_cast<std::int32_t>(in.U32() % (kFileBytes + 1));
      break;
    case 2:
      delta = -static_cast<std::int32_t>(in.Byte() % 9);
      break;
    case 3:
      delta = static_cast<std::int32_t>(in.U16());
      break;
  }
  // Patches, at most 64: field, element index, value kind, raw value.
  std::vector<SavedBytes> saved;
  for (int p = 0; p < 64 && in.remaining() >= 10; ++p) {
    const FieldSpan& field = kFields[in.Byte() % 5];
    std::size_t count = field.bytes / field.element;
    std::size_t index = static_cast<std::size_t>(in.U32()) % count;
    std::uint8_t kind = in.Byte();
    std::uint32_t raw = in.U32();
    std::size_t offset = field.offset + index * field.element;
    SavedBytes s{offset, {}, field.element};
    std::memcpy(s.bytes, &file[offset], field.element);
    saved.push_back(s);
    if (field.element == 1) {
      file[offset] = static_cast<std::uint8_t>(raw);
    } else {
      float v = PatchValue(kind, raw);
      std::uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      for (int b = 0; b < 4; ++b) file[offset + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
  }
  std::size_t written = static_cast<std::size_t>(static_cast<std::int64_t>(kFileBytes) + delta);
  bool ok = idchar_fuzz::WriteWholeFile(path, file.data(), delta > 0 ? kFileBytes : written);
  if (ok && delta > 0) {
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(delta));
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<std::uint8_t>(i * 131);
    ok = idchar_fuzz::AppendToFile(path, tail.data(), tail.size());
  }
  // Patches are undone newest first, so an element patched twice gets back
  // its original bytes.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    std::memcpy(&file[it->offset], it->bytes, it->count);
  }
  if (!ok) return 0;

  idchar::Model model;
  bool loaded = idchar::LoadModel(model, path.c_str());
  FUZZ_CHECK(loaded == (written >= kFileBytes));
  FUZZ_CHECK(idchar::ModelIsLoaded(model) == loaded);
  idchar::ClassifierScratch scratch;
  if (loaded && idchar::AllocateClassifierScratch(scratch)) {
    std::uint8_t features[idchar::kFeatureLength];
    for (std::int32_t i = 0; i < idchar::kFeatureLength; ++i) {
      features[i] = static_cast<std::uint8_t>(in.Byte() % 17);
    }
    const idchar::ClassRange ranges[] = {{0, 4409}, {0, 4398}, {4399, 4409}, {0, 712}, {17, 17}};
    for (const idchar::ClassRange& range : ranges) {
      idchar::ClassifyFeatures(model, scratch, range, features);
      CheckRanking(scratch, range.first, range.last);
    }
  }
  idchar::ReleaseClassifierScratch(scratch);
  idchar::FreeModel(model);
  FUZZ_CHECK(!idchar::ModelIsLoaded(model));
  idchar::FreeModel(model);
  return 0;
}
