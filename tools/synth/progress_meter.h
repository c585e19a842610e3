// A one-line progress display on stderr, shown only on a terminal (or when
// forced), so that logs and pipes stay clean.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace idchar {
namespace synth {

class ProgressMeter {
 public:
  // mode: 0 never, 1 when stderr is a terminal, 2 always.
  ProgressMeter(std::string label, std::int64_t total, int mode);
  ~ProgressMeter();
  void Advance(std::int64_t n);  // thread-safe
  void Finish();

 private:
  void Draw(std::int64_t done, bool last);
  std::string label_;
  std::int64_t total_;
  bool enabled_;
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> lastDrawMs_{-1000};
  std::chrono::steady_clock::time_point start_;
  bool finished_ = false;
};

// Parses "--progress" style settings into the mode above.
int ProgressModeFromFlags(bool forceOn, bool forceOff);

}  // namespace synth
}  // namespace idchar
