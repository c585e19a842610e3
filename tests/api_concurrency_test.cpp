// Many threads over one loaded engine: the shared engine behind the exports
// (more callers than contexts, so some wait), loads and releases racing the
// recognitions, the fault paths of its load, and the same through the
// shipped library's exports. Every result must be what one thread alone
// gets, or, while nothing is loaded, the failure result. ThreadSanitizer
// runs these (the suites' names hold "Thread").
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/engine.h"
#include "api/shared_engine.h"
#include "common/alloc.h"
#include "idchar.h"
#include "support/golden_cases.h"
#include "support/temp_dir.h"

namespace {

using idchar::kLoadFailed;
using idchar::kLoadOk;
using idchar::SharedEngine;

using Recognise = void (*)(void* target, const CharImageInfo* info, RecogResult* result,
                           std::int32_t first, std::int32_t last);

// The golden cases, every fourth one (all kinds of box and range), with
// their data files; built once for all tests.
struct Cases {
  Cases() : set(idchar_test::MakeGoldenSet()) {
    written = idchar_test::WriteGoldenDataFiles(dir.path(), idchar_test::GoldenModel::kOrdinary);
    for (std::size_t i = 0; i < set.cases.size(); i += 4) picked.push_back(&set.cases[i]);
  }
  CharImageInfo Info(const idchar_test::GoldenCase& c) const {
    CharImageInfo info{};
    info.pageRows = c.page < 0 ? nullptr : set.pages[static_cast<std::size_t>(c.page)]->rows.data();
    info.top = c.top, info.bottom = c.bottom, info.left = c.left, info.right = c.right;
    info.width = c.width, info.height = c.height;
    return info;
  }
  idchar_test::TempDir dir;
  idchar_test::GoldenSet set;
  std::vector<const idchar_test::GoldenCase*> picked;
  bool written = false;
};

const Cases& TheCases() {
  static const Cases cases;
  return cases;
}

std::string Line(const idchar_test::GoldenCase& c, const RecogResult& r) {
  return idchar_test::FormatResultLine(c.name, r.status, r.codes, r.distances);
}

std::string FailureLine(const idchar_test::GoldenCase& c) {
  RecogResult r{};
  idchar::WriteFailureResult(&r);
  return Line(c, r);
}

// Case k's result line from one thread on its own engine: the reference.
std::vector<std::string> SerialLines() {
  const Cases& cases = TheCases();
  auto engine = std::make_unique<idchar::Engine>();
  EXPECT_EQ(idchar::LoadEngineFrom(*engine, cases.dir.path()), kLoadOk);
  std::vector<std::string> lines;
  for (const idchar_test::GoldenCase* c : cases.picked) {
    CharImageInfo info = cases.Info(*c);
    RecogResult r{};
    idchar::RunRecognition(*engine, &info, &r, c->first, c->last);
    lines.push_back(Line(*c, r));
  }
  idchar::ReleaseEngine(*engine);
  return lines;
}

void SharedRecognise(void* target, const CharImageInfo* info, RecogResult* result,
                     std::int32_t first, std::int32_t last) {
  static_cast<SharedEngine*>(target)->Recognise(info, result, first, last);
}

// `threads` threads each run every case `rounds` times, starting at
// different cases; each thread's results per case, as lines.
struct Outcome {
  std::vector<std::vector<std::string>> lines;  // [thread][round * cases + case]
};

Outcome RunThreads(Recognise recognise, void* target, int threads, int rounds,
                   const std::atomic<bool>* keepGoing = nullptr) {
  const Cases& cases = TheCases();
  const std::size_t n = cases.picked.size();
  Outcome outcome;
  outcome.lines.resize(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::string>& mine = outcome.lines[static_cast<std::size_t>(t)];
      mine.assign(n * static_cast<std::size_t>(rounds), std::string());
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      for (int round = 0; round < rounds || (keepGoing != nullptr && keepGoing->load()); ++round) {
        for (std::size_t j = 0; j < n; ++j) {
          const std::size_t k = (j + static_cast<std::size_t>(t) * 7) % n;
          const idchar_test::GoldenCase& c = *cases.picked[k];
          CharImageInfo info = cases.Info(c);
          RecogResult r;
          std::memset(&r, 0xEE, sizeof r);
          recognise(target, &info, &r, c.first, c.last);
          if (round < rounds) mine[static_cast<std::size_t>(round) * n + k] = Line(c, r);
        }
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  return outcome;
}

class SharedEngineThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(TheCases().written);
    serial_ = new std::vector<std::string>(SerialLines());
  }
  static void TearDownTestSuite() {
    delete serial_;
    serial_ = nullptr;
  }
  void TearDown() override { idchar::FailAllocationAfter(-1); }

  static void ExpectSerialResults(const Outcome& outcome, int rounds) {
    const std::size_t n = serial_->size();
    for (std::size_t t = 0; t < outcome.lines.size(); ++t) {
      for (std::size_t i = 0; i < n * static_cast<std::size_t>(rounds); ++i) {
        ASSERT_EQ(outcome.lines[t][i], (*serial_)[i % n]) << "thread " << t << ", call " << i;
      }
    }
  }

  // While loads and frees race the calls: every call either as serial calls
  // give it or the failure result, nothing else.
  static void ExpectSerialOrFailureResults(const Outcome& outcome) {
    const Cases& cases = TheCases();
    const std::size_t n = serial_->size();
    for (std::size_t t = 0; t < outcome.lines.size(); ++t) {
      for (std::size_t i = 0; i < outcome.lines[t].size(); ++i) {
        const std::string& got = outcome.lines[t][i];
        ASSERT_TRUE(got == (*serial_)[i % n] || got == FailureLine(*cases.picked[i % n]))
            << "thread " << t << ", call " << i << ": " << got;
      }
    }
  }

  static std::vector<std::string>* serial_;
};

std::vector<std::string>* SharedEngineThreads::serial_ = nullptr;

// More threads than contexts: callers wait for a context and every result is
// the serial one; with one context every call takes its turn.
TEST_F(SharedEngineThreads, ManyThreadsOnFewContextsGiveTheSerialResults) {
  for (unsigned contexts : {1u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(contexts) + " contexts");
    SharedEngine engine;
    ASSERT_EQ(engine.Load(TheCases().dir.path(), contexts), kLoadOk);
    EXPECT_EQ(engine.ContextCount(), contexts);
    ExpectSerialResults(RunThreads(SharedRecognise, &engine, 8, 2), 2);
  }
}

// Recognitions while another thread loads, releases and loads again: each
// result is the serial one or the failure result of an unloaded engine,
// never anything of a released state.
TEST_F(SharedEngineThreads, LoadAndFreeRacingRecognitions) {
  SharedEngine engine;
  ASSERT_EQ(engine.Load(TheCases().dir.path(), 2), kLoadOk);
  std::atomic<bool> racing{true};
  std::atomic<int> loads{0};
  std::thread changer([&] {
    for (int i = 0; i < 12; ++i) {
      if (i % 3 == 2) {
        engine.Free();
      } else {
        EXPECT_EQ(engine.Load(TheCases().dir.path(), 1 + i % 2), kLoadOk);
      }
      loads.fetch_add(1);
    }
    racing = false;
  });
  Outcome outcome = RunThreads(SharedRecognise, &engine, 4, 3, &racing);
  changer.join();
  ExpectSerialOrFailureResults(outcome);
  EXPECT_EQ(loads.load(), 12);
  engine.Free();
  EXPECT_EQ(engine.ContextCount(), 0u);
  const Cases& cases = TheCases();
  const CharImageInfo info = cases.Info(*cases.picked[0]);
  RecogResult r{};
  engine.Recognise(&info, &r, 0, 4398);
  EXPECT_EQ(Line(*cases.picked[0], r), FailureLine(*cases.picked[0]));
}

// Every allocation of a load failing in turn, the contexts' included: the
// load fails, nothing stays held, the engine answers with the failure
// result, and a later load works.
TEST_F(SharedEngineThreads, EachAllocationOfTheLoadFailingInTurn) {
  const std::string& dir = TheCases().dir.path();
  const long before = idchar::LiveAllocations();
  long count = 0;
  {
    SharedEngine engine;
    idchar::FailAllocationAfter(-1);
    ASSERT_EQ(engine.Load(dir, 2), kLoadOk);
    count = idchar::AllocationsSinceReset();
  }
  ASSERT_GT(count, 0);
  for (long nth = 0; nth < count; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(count));
    SharedEngine engine;
    idchar::FailAllocationAfter(nth);
    EXPECT_EQ(engine.Load(dir, 2), kLoadFailed);
    idchar::FailAllocationAfter(-1);
    EXPECT_EQ(idchar::LiveAllocations(), before);
    EXPECT_EQ(engine.ContextCount(), 0u);
    ASSERT_EQ(engine.Load(dir, 2), kLoadOk);
  }
  EXPECT_EQ(idchar::LiveAllocations(), before);
}

// A failed load while loaded ends the earlier load too (a load releases
// first); a missing directory fails like a missing file.
TEST_F(SharedEngineThreads, FailedLoadLeavesNothingLoaded) {
  SharedEngine engine;
  ASSERT_EQ(engine.Load(TheCases().dir.path(), 2), kLoadOk);
  EXPECT_EQ(engine.Load(TheCases().dir.path() + "/missing", 2), kLoadFailed);
  EXPECT_EQ(engine.ContextCount(), 0u);
  EXPECT_EQ(engine.Load("", 2), kLoadFailed);
}

// Recognitions from several threads at once obtain nothing.
TEST_F(SharedEngineThreads, RecognitionsInManyThreadsAllocateNothing) {
  SharedEngine engine;
  ASSERT_EQ(engine.Load(TheCases().dir.path(), 2), kLoadOk);
  idchar::FailAllocationAfter(0);
  Outcome outcome = RunThreads(SharedRecognise, &engine, 4, 1);
  EXPECT_EQ(idchar::AllocationsSinceReset(), 0);
  idchar::FailAllocationAfter(-1);
  ExpectSerialResults(outcome, 1);
}

// ---- The same through the shipped library -------------------------------------

#if defined(_WIN32)
const char kLibraryFileName[] = "idchar.dll";
#else
const char kLibraryFileName[] = "libidchar.so";
#endif

struct Exports {
  int32_t(IDCHAR_CALL* load)() = nullptr;
  void(IDCHAR_CALL* free)() = nullptr;
  int32_t(IDCHAR_CALL* recog)(const CharImageInfo*, RecogResult*, int32_t, int32_t) = nullptr;
};

void ExportRecognise(void* target, const CharImageInfo* info, RecogResult* result,
                     std::int32_t first, std::int32_t last) {
  static_cast<Exports*>(target)->recog(info, result, first, last);
}

class ExportThreads : public SharedEngineThreads {
 protected:
  void SetUp() override {
    const Cases& cases = TheCases();
    const std::string library = cases.dir.File(kLibraryFileName);
    idchar_test::CopyFileBytes(IDCHAR_SHARED_LIBRARY, library);
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(library.c_str());
    handle_ = module;
    ASSERT_NE(module, nullptr);
    auto find = [module](const char* name) {
      return reinterpret_cast<void*>(GetProcAddress(module, name));
    };
#else
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    void* module = handle_;
    auto find = [module](const char* name) { return dlsym(module, name); };
#endif
    exports_.load = reinterpret_cast<decltype(exports_.load)>(find("LoadGrayChineseLibrary"));
    exports_.free = reinterpret_cast<decltype(exports_.free)>(find("FreeGrayChineseLibrary"));
    exports_.recog = reinterpret_cast<decltype(exports_.recog)>(find("RecogGrayChineseChar"));
    ASSERT_TRUE(exports_.load != nullptr && exports_.free != nullptr && exports_.recog != nullptr);
  }
  void TearDown() override {
    if (exports_.free != nullptr) exports_.free();
#if defined(_WIN32)
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
#else
    if (handle_ != nullptr) dlclose(handle_);
#endif
  }
  void* handle_ = nullptr;
  Exports exports_;
};

// Two and more threads calling the exports at once.
TEST_F(ExportThreads, ConcurrentExportCallsGiveTheSerialResults) {
  ASSERT_EQ(exports_.load(), 0);
  ExpectSerialResults(RunThreads(ExportRecognise, &exports_, 6, 2), 2);
}

// One thread loading and releasing while others recognise.
TEST_F(ExportThreads, LoadAndFreeRacingExportCalls) {
  ASSERT_EQ(exports_.load(), 0);
  std::atomic<bool> racing{true};
  std::thread changer([&] {
    for (int i = 0; i < 8; ++i) {
      exports_.free();
      EXPECT_EQ(exports_.load(), 0);
    }
    racing = false;
  });
  Outcome outcome = RunThreads(ExportRecognise, &exports_, 3, 2, &racing);
  changer.join();
  ExpectSerialOrFailureResults(outcome);
}

}  // namespace
