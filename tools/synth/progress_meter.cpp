/*
 * Counts finished work from several threads and redraws one status line on stderr at most about
 * five times a second. Advance adds to an atomic counter and lets one thread draw; Finish, also
 * run by the destructor, draws the closing line once.
 */
#include "progress_meter.h"

#include <unistd.h>

#include <cstdio>

namespace idchar {
namespace synth {

// Forcing off wins when both flags are set.
int ProgressModeFromFlags(bool forceOn, bool forceOff) { return forceOff ? 0 : forceOn ? 2 : 1; }

ProgressMeter::ProgressMeter(std::string label, std::int64_t total, int mode)
    : label_(std::move(label)),
      total_(total),
      enabled_(mode == 2 || (mode == 1 && isatty(2))),
      start_(std::chrono::steady_clock::now()) {}

ProgressMeter::~ProgressMeter() { Finish(); }

void ProgressMeter::Advance(std::int64_t n) {
  const std::int64_t done = done_.fetch_add(n) + n;
  if (!enabled_) return;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start_)
                              .count();
  std::int64_t last = lastDrawMs_.load();
  // The stored time starts at -1000, so the first Advance draws at once.
  if (ms - last < 200) return;
  // Of several threads that pass the time test together, only the one that replaces the old time
  // draws.
  if (!lastDrawMs_.compare_exchange_strong(last, ms)) return;
  Draw(done, false);
}

void ProgressMeter::Finish() {
  if (finished_) return;
  finished_ = true;
  if (enabled_) Draw(done_.load(), true);
}

void ProgressMeter::Draw(std::int64_t done, bool last) {
  const double s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double frac = total_ > 0 ? static_cast<double>(done) / total_ : 1.0;
  // Assumes a steady rate: 25 of 100 done after 10 s gives 10 / 0.25 - 10 = 30 s. A total of 0
  // counts as complete.
  const double eta = frac > 0.0 ? s / frac - s : 0.0;
  std::fprintf(stderr, "\r%-12s %10lld/%-10lld %5.1f%%  %6.1f s  eta %6.1f s%s", label_.c_str(),
               static_cast<long long>(done), static_cast<long long>(total_), 100.0 * frac, s,
               last ? 0.0 : eta, last ? "\n" : "");
  std::fflush(stderr);
}

}  // namespace synth
}  // namespace idchar
