// Buffered binary input for the data files, with a hook that lets tests make
// a chosen read deliver less than it was asked for.
#pragma once

#include <cstddef>

namespace idchar {

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Close(); }

  // Opens `path` for binary reading; false when it cannot be opened.
  bool Open(const char* path);
  // Reads up to `count` elements of `size` bytes; returns the number of
  // complete elements delivered.
  std::size_t Read(void* into, std::size_t size, std::size_t count);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }

 private:
  void* file_ = nullptr;
};

// Fault injection for tests: the read numbered `nth` from now (0 is the next)
// delivers only half of what it was asked for; negative turns it off.
void ShortenReadAfter(long nth);
// The number of reads made since the last ShortenReadAfter.
long ReadsSinceReset();

}  // namespace idchar
