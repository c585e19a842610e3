/*
 * Wraps a C file handle so that it is closed on reopening or destruction, and counts reads so that
 * one chosen read can be cut short.
 */
#include "common/file_io.h"

#include <atomic>
#include <cstdio>

namespace idchar {
namespace {
std::atomic<long> gReads{0};
std::atomic<long> gShortAt{-1};
}  // namespace

bool InputFile::Open(const char* path) {
  Close();
  if (path == nullptr) return false;
  file_ = std::fopen(path, "rb");
  return file_ != nullptr;
}

std::size_t InputFile::Read(void* into, std::size_t size, std::size_t count) {
  if (file_ == nullptr || size == 0) return 0;
  long n = gReads.fetch_add(1);
  long shortAt = gShortAt.load();
  // Integer halving: 9 elements become 4 and 1 becomes 0, so the caller sees a short count as with
  // a truncated file.
  if (shortAt >= 0 && n == shortAt) count /= 2;
  return std::fread(into, size, count, static_cast<std::FILE*>(file_));
}

void InputFile::Close() {
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
  file_ = nullptr;
}

void ShortenReadAfter(long nth) {
  gReads.store(0);
  gShortAt.store(nth);
}

long ReadsSinceReset() { return gReads.load(); }

}  // namespace idchar
