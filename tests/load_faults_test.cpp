// A load that fails part way must leave nothing behind. Every allocation of
// the load, and every read of its data files, is made to fail in turn; each
// time the load reports 4, the engine holds nothing (under AddressSanitizer
// the leak check at exit also sees every block), a release that follows is
// harmless, and the next load succeeds with the results of a clean load.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/engine.h"
#include "common/alloc.h"
#include "common/file_io.h"
#include "idchar.h"
#include "support/golden_cases.h"
#include "support/synthetic_data.h"
#include "support/temp_dir.h"

namespace {

using idchar::Engine;
using idchar::kLoadFailed;
using idchar::kLoadOk;

::testing::AssertionResult HoldsNothing(const Engine& e, long baseBlocks) {
  const idchar::EngineContext& c = e.context;
  const idchar::Model& m = e.loaded.model;
  const void* held[] = {c.workImage.rows,
                        c.charImage.rows,
                        c.paddedImage.rows,
                        c.normaliser.rowMap,
                        c.normaliser.columnMap,
                        c.normaliser.work.rows,
                        c.bankWork.charSpectrum.re,
                        c.bankWork.band.storage,
                        c.bankWork.poolWork,
                        c.responseBuffer,
                        c.classifier.projectedVector,
                        c.classifier.axisProjections,
                        c.classifier.candidateList,
                        c.classifier.coarseDistances,
                        e.loaded.codeTable,
                        m.tables.projection,
                        m.tables.classMeans,
                        m.tables.classAxes,
                        m.tables.classCoefficients,
                        m.projectionBlocks};
  for (std::size_t i = 0; i < sizeof held / sizeof held[0]; ++i) {
    if (held[i] != nullptr) return ::testing::AssertionFailure() << "buffer " << i << " still held";
  }
  if (idchar::EngineIsLoaded(e) || idchar::FeatureStagesReady(e) || c.responseLength != 0 ||
      e.loaded.features.bank.responseLength() != 0) {
    return ::testing::AssertionFailure() << "the engine still reports a load";
  }
  // A release returns every block, the filter bank's too: anything held
  // beyond what was live before the test is a leak.
  if (idchar::LiveAllocations() > baseBlocks) {
    return ::testing::AssertionFailure()
           << idchar::LiveAllocations() << " blocks held, at most " << baseBlocks << " expected";
  }
  return ::testing::AssertionSuccess();
}

class LoadFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new idchar_test::TempDir();
    ASSERT_TRUE(
        idchar_test::WriteGoldenDataFiles(dir_->path(), idchar_test::GoldenModel::kOrdinary));
    set_ = new idchar_test::GoldenSet(idchar_test::MakeGoldenSet());
  }
  static void TearDownTestSuite() {
    delete set_;
    delete dir_;
    set_ = nullptr;
    dir_ = nullptr;
  }
  void TearDown() override {
    idchar::FailAllocationAfter(-1);
    idchar::ShortenReadAfter(-1);
  }

  // A handful of golden cases (a few scales, every range kind) as lines.
  static std::vector<std::string> Recognise(Engine& engine) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < set_->cases.size(); i += 5) {
      const idchar_test::GoldenCase& c = set_->cases[i];
      CharImageInfo info{};
      info.pageRows =
          c.page < 0 ? nullptr : set_->pages[static_cast<std::size_t>(c.page)]->rows.data();
      info.top = c.top, info.bottom = c.bottom, info.left = c.left, info.right = c.right;
      info.width = c.width, info.height = c.height;
      RecogResult r{};
      idchar::RunRecognition(engine, &info, &r, c.first, c.last);
      lines.push_back(idchar_test::FormatResultLine(c.name, r.status, r.codes, r.distances));
    }
    return lines;
  }

  // The allocations a clean load makes, and its results.
  static long CleanLoad(Engine& engine, std::vector<std::string>* results) {
    idchar::FailAllocationAfter(-1);
    EXPECT_EQ(idchar::LoadEngineFrom(engine, dir_->path()), kLoadOk);
    long count = idchar::AllocationsSinceReset();
    if (results != nullptr) *results = Recognise(engine);
    idchar::ReleaseEngine(engine);
    baseBlocks_ = idchar::LiveAllocations();  // what was live before the load
    return count;
  }

  // After an injected failure: nothing held, a release is harmless, and a
  // clean load gives `expected`.
  static void ExpectRecovered(Engine& engine, const std::vector<std::string>& expected) {
    EXPECT_TRUE(HoldsNothing(engine, baseBlocks_));
    idchar::ReleaseEngine(engine);
    EXPECT_TRUE(HoldsNothing(engine, baseBlocks_));
    ASSERT_EQ(idchar::LoadEngineFrom(engine, dir_->path()), kLoadOk);
    EXPECT_EQ(Recognise(engine), expected);
    idchar::ReleaseEngine(engine);
  }

  static idchar_test::TempDir* dir_;
  static idchar_test::GoldenSet* set_;
  static long baseBlocks_;
};

long LoadFaultsTest::baseBlocks_ = 0;

idchar_test::TempDir* LoadFaultsTest::dir_ = nullptr;
idchar_test::GoldenSet* LoadFaultsTest::set_ = nullptr;

// A fresh engine, and one that was loaded and released before (its
// release must leave it as good as new).
TEST_F(LoadFaultsTest, EachAllocationFailingInTurn) {
  for (bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "engine loaded before" : "fresh engine");
    std::vector<std::string> expected;
    auto engine = std::make_unique<Engine>();
    long count = CleanLoad(*engine, &expected);
    if (reused) {
      count = CleanLoad(*engine, nullptr);
    } else {
      engine = std::make_unique<Engine>();
    }
    ASSERT_GT(count, 0);
    for (long n = 0; n <= count; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
      idchar::FailAllocationAfter(n);
      std::int32_t loaded = idchar::LoadEngineFrom(*engine, dir_->path());
      idchar::FailAllocationAfter(-1);
      if (n == count) {
        // One past the last allocation: nothing fails, so the loop above
        // reached every allocation of the load.
        EXPECT_EQ(loaded, kLoadOk);
        idchar::ReleaseEngine(*engine);
        break;
      }
      EXPECT_EQ(loaded, kLoadFailed);
      ExpectRecovered(*engine, expected);
      if (!reused) engine = std::make_unique<Engine>();
    }
  }
}

// A recognition call allocates nothing.
TEST_F(LoadFaultsTest, RecognitionAllocatesNothing) {
  Engine engine;
  ASSERT_EQ(idchar::LoadEngineFrom(engine, dir_->path()), kLoadOk);
  idchar::FailAllocationAfter(0);
  std::vector<std::string> lines = Recognise(engine);
  EXPECT_EQ(idchar::AllocationsSinceReset(), 0);
  idchar::FailAllocationAfter(-1);
  EXPECT_EQ(lines, Recognise(engine));
  idchar::ReleaseEngine(engine);
}

// Each read of the two data files delivering only half of what was asked
// fails the load cleanly: the code table's header and entries and every
// field of the model are needed in full.
TEST_F(LoadFaultsTest, EachDataFileReadCutShortInTurn) {
  Engine engine;
  std::vector<std::string> expected;
  CleanLoad(engine, &expected);
  idchar::ShortenReadAfter(-1);
  ASSERT_EQ(idchar::LoadEngineFrom(engine, dir_->path()), kLoadOk);
  const long reads = idchar::ReadsSinceReset();
  EXPECT_EQ(reads, 7);  // header and entries of the code table, five model fields
  idchar::ReleaseEngine(engine);
  for (long n = 0; n < reads; ++n) {
    SCOPED_TRACE("read " + std::to_string(n));
    idchar::ShortenReadAfter(n);
    std::int32_t loaded = idchar::LoadEngineFrom(engine, dir_->path());
    idchar::ShortenReadAfter(-1);
    EXPECT_EQ(loaded, kLoadFailed);
    ExpectRecovered(engine, expected);
  }
}

// Failures of the two kinds, one after the other on one engine, in the
// sequence a host may see: failed load, release, failed load, good load.
TEST_F(LoadFaultsTest, FailedLoadsInARowThenAGoodOne) {
  Engine engine;
  std::vector<std::string> expected;
  CleanLoad(engine, &expected);
  long count = CleanLoad(engine, nullptr);
  idchar::FailAllocationAfter(count - 1);
  EXPECT_EQ(idchar::LoadEngineFrom(engine, dir_->path()), kLoadFailed);
  idchar::FailAllocationAfter(-1);
  idchar::ReleaseEngine(engine);
  idchar::ShortenReadAfter(0);
  EXPECT_EQ(idchar::LoadEngineFrom(engine, dir_->path()), kLoadFailed);
  idchar::ShortenReadAfter(-1);
  EXPECT_EQ(idchar::LoadEngineFrom(engine, dir_->path() + "/missing"), kLoadFailed);
  ExpectRecovered(engine, expected);
}

}  // namespace
