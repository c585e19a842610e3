// Progress of a long run on stderr: a line redrawn in place on a terminal,
// and without one (a log, a pipe, CI) a plain line every few seconds, so a
// run of minutes never looks hung while logs stay short.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace idchar {
namespace tools {

class ProgressMeter {
 public:
  // mode: 0 never, 1 redrawn on a terminal and plain lines otherwise,
  // 2 redrawn even without a terminal.
  ProgressMeter(std::string label, std::int64_t total, int mode);
  ~ProgressMeter();
  void Advance(std::int64_t n);  // thread-safe
  void Finish();

 private:
  void Draw(std::int64_t done, bool last);
  std::string label_;
  std::int64_t total_;
  int mode_;
  bool live_;  // redrawn in place
  std::int64_t intervalMs_;
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> lastDrawMs_{0};
  std::chrono::steady_clock::time_point start_;
  bool finished_ = false;
};

// --progress / --no-progress as a mode above.
int ProgressModeFromFlags(bool forceOn, bool forceOff);

}  // namespace tools

// The generator and trainer name these from their own namespace.
namespace synth {
using tools::ProgressMeter;
using tools::ProgressModeFromFlags;
}  // namespace synth
}  // namespace idchar
