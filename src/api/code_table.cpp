#include <cstdint>
#include <cstring>

#include "api/engine.h"
#include "common/file_io.h"

namespace idchar {
namespace {
constexpr std::int32_t kCodeTableEntries = kClassCount;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kMaxEntryBytes = 2 * kCodeTableEntries;

std::int32_t ReadLittleEndian32(const unsigned char* p) {
  std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                    static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  std::int32_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}
}  // namespace

bool ReadCodeTable(std::uint16_t* table, const char* path) {
  if (table == nullptr) return false;
  InputFile file;
  if (!file.Open(path)) return false;
  unsigned char header[kHeaderBytes];
  // A file that ends inside its header or before its last entry is refused:
  // entries that were never read would otherwise report arbitrary codes.
  if (file.Read(header, 1, kHeaderBytes) != kHeaderBytes) return false;
  if (ReadLittleEndian32(header) != kCodeTableEntries) return false;
  unsigned char entries[kMaxEntryBytes];
  std::size_t available = file.Read(entries, 1, kMaxEntryBytes);
  file.Close();
  std::size_t at = 0;
  for (std::int32_t k = 0; k < kCodeTableEntries; ++k) {
    if (at >= available) return false;
    std::uint16_t code = entries[at++];
    // Lead bytes of the double-byte code pages are 0x81 and above.
    if (code >= 0x81) {
      if (at >= available) return false;
      code = static_cast<std::uint16_t>(code | entries[at++] << 8);
    }
    table[k] = code;
  }
  return true;
}

}  // namespace idchar
