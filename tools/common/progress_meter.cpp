/*
 * Counts finished work from several threads and prints progress to stderr at limited intervals.
 * Advance adds to an atomic count and now and then calls Draw; Finish, which the destructor also
 * runs, prints the closing line at most once. Finish guards itself with a plain flag, so call it
 * after the workers have stopped.
 */
#include "progress_meter.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define IDCHAR_ISATTY _isatty
#else
#include <unistd.h>
#define IDCHAR_ISATTY isatty
#endif

namespace idchar {
namespace tools {
namespace {

constexpr std::int64_t kLiveIntervalMs = 200;
constexpr std::int64_t kLineIntervalMs = 10000;

}  // namespace

int ProgressModeFromFlags(bool forceOn, bool forceOff) { return forceOff ? 0 : forceOn ? 2 : 1; }

// intervalMs_ is computed from live_, so live_ must stay declared before it in the class.
ProgressMeter::ProgressMeter(std::string label, std::int64_t total, int mode)
    : label_(std::move(label)),
      total_(total),
      mode_(mode),
      live_(mode == 2 || (mode == 1 && IDCHAR_ISATTY(2))),
      intervalMs_(live_ ? kLiveIntervalMs : kLineIntervalMs),
      start_(std::chrono::steady_clock::now()) {}

ProgressMeter::~ProgressMeter() { Finish(); }

void ProgressMeter::Advance(std::int64_t n) {
  const std::int64_t done = done_.fetch_add(n) + n;
  if (mode_ == 0) return;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start_)
                              .count();
  std::int64_t last = lastDrawMs_.load();
  if (ms - last < intervalMs_) return;
  // Threads that read the same last time race here, and the exchange lets one of them draw; the
  // others go back to work.
  if (!lastDrawMs_.compare_exchange_strong(last, ms)) return;
  Draw(done, false);
}

void ProgressMeter::Finish() {
  if (finished_) return;
  finished_ = true;
  // Without a terminal a short run says nothing: only its result matters.
  if (mode_ != 0 && (live_ || lastDrawMs_.load() > 0)) Draw(done_.load(), true);
}

void ProgressMeter::Draw(std::int64_t done, bool last) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double frac = total_ > 0 ? static_cast<double>(done) / total_ : 1.0;
  // At 25 of 100 after 10 s, frac is 0.25 and the estimate is 10 / 0.25 - 10 = 30 s.
  const double eta = frac > 0.0 ? s / frac - s : 0.0;
  std::fprintf(stderr, "%s%-12s %10lld/%-10lld %5.1f%%  %6.1f s  eta %6.1f s%s", live_ ? "\r" : "",
               label_.c_str(), static_cast<long long>(done), static_cast<long long>(total_),
               100.0 * frac, s, last ? 0.0 : eta, (last || !live_) ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace tools
}  // namespace idchar
