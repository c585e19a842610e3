// Shared by the fuzz targets: a byte reader over the fuzz input, and a
// private directory for the data files a target writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace idchar_fuzz {

// Reads fixed-width values from the input; past its end every value is 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte();
  std::uint16_t U16();
  std::uint32_t U32();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::size_t remaining() const { return size_ - at_; }
  const std::uint8_t* rest() const { return data_ + at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A directory of this process under the temporary directory, removed at exit.
const std::string& ScratchDirectory();
// The path of `name` in the scratch directory (the platform's separator).
std::string ScratchFile(const std::string& name);
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size);
bool AppendToFile(const std::string& path, const void* data, std::size_t size);

// Stops the process with a message: a finding, whatever the build.
[[noreturn]] void Finding(const char* what);

}  // namespace idchar_fuzz

#define FUZZ_CHECK(condition)                                               \
  do {                                                                      \
    if (!(condition)) ::idchar_fuzz::Finding(#condition " (" __FILE__ ")"); \
  } while (0)
