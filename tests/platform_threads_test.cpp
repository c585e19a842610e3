// Engine instances share nothing but constant tables, so several of them can
// load and recognise in several threads at once (the exports' shared engine
// has tests of its own in api_concurrency_test). Each thread here loads its
// own engine from the same files at the same moment and runs the golden
// cases; every thread must get exactly what one engine gets alone. Under
// ThreadSanitizer this is also the race check of the load and of the
// one-time initialisations.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/engine.h"
#include "idchar.h"
#include "support/golden_cases.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> RunCases(idchar::Engine& engine, const idchar_test::GoldenSet& set) {
  std::vector<std::string> lines;
  for (const idchar_test::GoldenCase& c : set.cases) {
    CharImageInfo info{};
    info.pageRows = c.page < 0 ? nullptr : set.pages[static_cast<std::size_t>(c.page)]->rows.data();
    info.top = c.top, info.bottom = c.bottom, info.left = c.left, info.right = c.right;
    info.width = c.width, info.height = c.height;
    RecogResult r{};
    idchar::RunRecognition(engine, &info, &r, c.first, c.last);
    lines.push_back(idchar_test::FormatResultLine(c.name, r.status, r.codes, r.distances));
  }
  return lines;
}

TEST(EngineThreads, EnginesInSeveralThreadsAgreeWithOneAlone) {
  idchar_test::TempDir dir;
  ASSERT_TRUE(idchar_test::WriteGoldenDataFiles(dir.path(), idchar_test::GoldenModel::kOrdinary));
  // The cases are only read, so all threads share one set.
  const idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();

  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<int> loaded(kThreads, -1);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto engine = std::make_unique<idchar::Engine>();
      // Start the loads together, so the first-use initialisations overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      loaded[t] = idchar::LoadEngineFrom(*engine, dir.path());
      if (loaded[t] == idchar::kLoadOk) results[t] = RunCases(*engine, set);
      idchar::ReleaseEngine(*engine);
    });
  }
  for (std::thread& thread : threads) thread.join();

  auto alone = std::make_unique<idchar::Engine>();
  ASSERT_EQ(idchar::LoadEngineFrom(*alone, dir.path()), idchar::kLoadOk);
  const std::vector<std::string> expected = RunCases(*alone, set);
  idchar::ReleaseEngine(*alone);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(loaded[t], idchar::kLoadOk) << "thread " << t;
    EXPECT_EQ(results[t], expected) << "thread " << t;
  }
}

}  // namespace
