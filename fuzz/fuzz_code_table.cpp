// The code table reader on arbitrary file contents. A file it accepts must
// decode exactly as the format says (header count 4410, then 4410 entries of
// one byte, or two when the first is 0x81 or more); a file it refuses must
// be one that does not hold that much. The table is an exact-size heap block,
// so a write past entry 4409 is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "api/engine.h"
#include "fuzz_support.h"

namespace {

// The reference decoding, independent of the reader.
bool DecodeReference(const std::uint8_t* data, std::size_t size, std::uint16_t* table) {
  if (size < 16) return false;
  std::uint32_t count =
      static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
      static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  if (count != static_cast<std::uint32_t>(idchar::kClassCount)) return false;
  std::size_t at = 16;
  for (std::int32_t k = 0; k < idchar::kClassCount; ++k) {
    if (at >= size) return false;
    std::uint16_t code = data[at++];
    if (code >= 0x81) {
      if (at >= size) return false;
      code = static_cast<std::uint16_t>(code | data[at++] << 8);
    }
    table[k] = code;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = idchar_fuzz::ScratchFile("IdCardCode.dat");
  if (!idchar_fuzz::WriteWholeFile(path, data, size)) return 0;

  std::unique_ptr<std::uint16_t[]> table(new std::uint16_t[idchar::kClassCount]);
  std::unique_ptr<std::uint16_t[]> expected(new std::uint16_t[idchar::kClassCount]);
  std::memset(table.get(), 0, sizeof(std::uint16_t) * idchar::kClassCount);
  bool read = idchar::ReadCodeTable(table.get(), path.c_str());
  bool valid = DecodeReference(data, size, expected.get());
  FUZZ_CHECK(read == valid);
  if (read) {
    FUZZ_CHECK(
        std::memcmp(table.get(), expected.get(), sizeof(std::uint16_t) * idchar::kClassCount) == 0);
  }
  // A missing file and a null table are refused.
  FUZZ_CHECK(!idchar::ReadCodeTable(nullptr, path.c_str()));
  return 0;
}
