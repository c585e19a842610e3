// The tools' one thread loop: indices handed out in order to a fixed number
// of threads (the calling thread is one of them). Results that depend on the
// order must be written by index, never appended.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace idchar {
namespace tools {

// Every core the process may use, at least 1.
inline std::int32_t HardwareThreads() {
  return static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// Calls fn(begin, end, worker) over consecutive chunks of [0, count) of at
// most `chunk` indices; worker is 0..threads-1 and identifies the thread, so
// per-thread state (a recognition context, a font cache) can live in a
// vector indexed by it.
template <typename Fn>
void ParallelChunks(std::int32_t threads, std::int64_t count, std::int64_t chunk, Fn fn) {
  if (count <= 0) return;
  chunk = std::max<std::int64_t>(1, chunk);
  std::atomic<std::int64_t> next{0};
  auto worker = [&](std::int32_t id) {
    for (;;) {
      const std::int64_t begin = next.fetch_add(chunk);
      if (begin >= count) break;
      fn(begin, std::min(count, begin + chunk), id);
    }
  };
  const std::int64_t chunks = (count + chunk - 1) / chunk;
  const std::int32_t used =
      static_cast<std::int32_t>(std::min<std::int64_t>(std::max(1, threads), chunks));
  std::vector<std::thread> pool;
  for (std::int32_t t = 1; t < used; ++t) pool.emplace_back(worker, t);
  worker(0);
  for (std::thread& t : pool) t.join();
}

// Calls fn(i) for every i in [0, count).
template <typename Fn>
void ParallelFor(std::int32_t threads, std::int64_t count, Fn fn) {
  ParallelChunks(threads, count, 1,
                 [&](std::int64_t begin, std::int64_t, std::int32_t) { fn(begin); });
}

}  // namespace tools
}  // namespace idchar
