/*
 * Gives the fuzz targets their input decoding, their scratch files and their way of stopping.
 * InputReader builds wider values from Byte(), which alone moves the position. ScratchFile places
 * names in one directory per process, and both writers share WriteWith.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define IDCHAR_GETPID _getpid
#else
#include <unistd.h>
#define IDCHAR_GETPID getpid
#endif

namespace idchar_fuzz {

std::uint8_t InputReader::Byte() { return at_ < size_ ? data_[at_++] : 0; }

std::uint16_t InputReader::U16() {
  // Read in its own statement because the operands of | have no fixed order; bytes 34 12 give
  // 0x1234.
  std::uint16_t lo = Byte();
  return static_cast<std::uint16_t>(lo | Byte() << 8);
}

std::uint32_t InputReader::U32() {
  std::uint32_t lo = U16();
  return lo | static_cast<std::uint32_t>(U16()) << 16;
}

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = ".";
    // The process id keeps targets running at once out of each other's files.
    std::filesystem::path dir = base / ("idchar-fuzz-" + std::to_string(IDCHAR_GETPID()));
    std::filesystem::create_directories(dir, error);
    path = dir.string();
  }
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

}  // namespace

const std::string& ScratchDirectory() {
  static Scratch scratch;
  return scratch.path;
}

std::string ScratchFile(const std::string& name) {
  return (std::filesystem::path(ScratchDirectory()) / name).string();
}

namespace {
bool WriteWith(const char* mode, const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (file == nullptr) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  // fclose comes first so that a short write still closes the file; its result counts because
  // buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}
}  // namespace

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size) {
  return WriteWith("wb", path, data, size);
}

bool AppendToFile(const std::string& path, const void* data, std::size_t size) {
  return WriteWith("ab", path, data, size);
}

void Finding(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  // abort skips static destructors, so the scratch directory outlives a finding.
  std::abort();
}

}  // namespace idchar_fuzz
