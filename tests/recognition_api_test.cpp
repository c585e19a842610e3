// The C++ interface: the same bits as the exports' driver on the golden
// cases, contexts of their own in many threads, load errors that name the
// file and the fault, and the check of damaged models that still load.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/engine.h"
#include "idchar.h"
#include "idchar/recognition.hpp"
#include "support/golden_cases.h"
#include "support/synthetic_data.h"
#include "support/temp_dir.h"

namespace {

using idchar::Classes;
using idchar::ModelLoad;
using idchar::RecognitionContext;
using idchar::RecognitionModel;
using idchar::RecognitionStatus;

// Seeds the synthetic models and code tables written by the load tests; the golden files take
// their seed from WriteGoldenDataFiles instead.
constexpr std::uint64_t kSeed = 41;

// A golden case the interface accepts as it stands: a page and a box inside
// it whose width and height agree with its bounds.
bool InsidePage(const idchar_test::GoldenSet& set, const idchar_test::GoldenCase& c) {
  // A null page is stored as index -1, which the cast to size_t below would turn into a huge
  // index, so this test has to come first.
  if (c.page < 0) return false;
  const idchar_test::GoldenPage& page = *set.pages[static_cast<std::size_t>(c.page)];
  // The strict comparisons drop empty boxes, and the last two drop a stated size that contradicts
  // the bounds: left 2, right 12 and width 30 fails because 12 - 2 is 10.
  return c.left >= 0 && c.top >= 0 && c.left < c.right && c.top < c.bottom &&
         c.right <= page.width && c.bottom <= page.height && c.width == c.right - c.left &&
         c.height == c.bottom - c.top;
}

// Needs a case whose page index is not negative, which callers settle with InsidePage first. The
// view points into the set's own row table, so the set has to outlive it.
idchar::PageView ViewOf(const idchar_test::GoldenSet& set, const idchar_test::GoldenCase& c) {
  const idchar_test::GoldenPage& page = *set.pages[static_cast<std::size_t>(c.page)];
  return {page.rows.data(), page.width, page.height};
}

// A result as the exports would report it.
std::string AsExportLine(const std::string& name, const idchar::Recognition& r) {
  // Both sides are compared as one line of text, so slots without a candidate need the same filler
  // as the driver's arrays: code 0xCCCC and distance 500. With a count of 3, slots 3 to 9 are
  // filler.
  std::uint16_t codes[10];
  std::int32_t distances[10];
  for (int k = 0; k < 10; ++k) {
    codes[k] = k < r.count ? r.candidates[static_cast<std::size_t>(k)].code : 0xCCCC;
    distances[k] = k < r.count ? r.candidates[static_cast<std::size_t>(k)].reportedDistance : 500;
  }
  const bool recognised = r.status == RecognitionStatus::kRecognised;
  // Without a recognised status all ten slots become filler, whatever count says, so that a
  // refused box is compared by its status alone.
  if (!recognised) {
    for (int k = 0; k < 10; ++k) codes[k] = 0xCCCC, distances[k] = 500;
  }
  return idchar_test::FormatResultLine(name, recognised ? 1 : 0, codes, distances);
}

// Every golden model: the interface gives the driver's results bit for bit,
// and each float distance truncates to the reported one.
TEST(RecognitionApi, SameResultsAsTheExportsOnTheGoldenCases) {
  const idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();
  for (idchar_test::GoldenModel which : idchar_test::kGoldenModels) {
    SCOPED_TRACE(idchar_test::GoldenModelName(which));
    idchar_test::TempDir dir;
    ASSERT_TRUE(idchar_test::WriteGoldenDataFiles(dir.path(), which));
    auto engine = std::make_unique<idchar::Engine>();
    ASSERT_EQ(idchar::LoadEngineFrom(*engine, dir.path()), idchar::kLoadOk);
    ModelLoad load = RecognitionModel::Load(dir.path());
    ASSERT_TRUE(load.model) << load.error;
    RecognitionContext context(load.model);
    ASSERT_TRUE(context.ok());
    int compared = 0;
    for (const idchar_test::GoldenCase& c : set.cases) {
      // Besides unusable boxes this leaves out the refused ranges, such as 9 to 3, -1 to 20 and
      // 4400 to 4410. The class indices run from 0 to 4409.
      if (!InsidePage(set, c) || c.first < 0 || c.first > c.last || c.last > 4409) continue;
      CharImageInfo info{};
      info.pageRows = set.pages[static_cast<std::size_t>(c.page)]->rows.data();
      info.top = c.top, info.bottom = c.bottom, info.left = c.left, info.right = c.right;
      info.width = c.width, info.height = c.height;
      // The driver and the context each load the files for themselves and then get the same page,
      // box and range, so a difference in the line comes from the two code paths.
      RecogResult expected{};
      idchar::RunRecognition(*engine, &info, &expected, c.first, c.last);
      const idchar::Recognition r =
          context.Recognise(ViewOf(set, c), {c.left, c.top, c.right, c.bottom}, {c.first, c.last});
      // One comparison covers the status, ten codes and ten distances, and the name at the start
      // of the line shows which case differs.
      ASSERT_EQ(AsExportLine(c.name, r),
                idchar_test::FormatResultLine(c.name, expected.status, expected.codes,
                                              expected.distances));
      // The float distance and the class index do not appear in the line, so they are tied here to
      // the values that do: the distance through the driver's own conversion, the code through the
      // model's table.
      for (int k = 0; k < r.count; ++k) {
        const idchar::RankedCandidate& candidate = r.candidates[static_cast<std::size_t>(k)];
        EXPECT_EQ(candidate.reportedDistance, idchar::DistanceToInt(candidate.distance)) << c.name;
        EXPECT_EQ(candidate.code, load.model->CodeOf(candidate.classIndex)) << c.name;
      }
      ++compared;
    }
    // Guards against a filter that drops nearly everything and lets the loop pass without
    // comparing. The present set gives 59 cases: 45 by size, 4 at the edges, 8 ranges and 2 from
    // the flat page.
    EXPECT_GT(compared, 20);
    idchar::ReleaseEngine(*engine);
  }
}

// One model, a context per thread: every thread gets the serial results.
TEST(RecognitionApiThreads, ContextsInManyThreadsAgreeWithOneAlone) {
  const idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();
  idchar_test::TempDir dir;
  ASSERT_TRUE(idchar_test::WriteGoldenDataFiles(dir.path(), idchar_test::GoldenModel::kOrdinary));
  ModelLoad load = RecognitionModel::Load(dir.path());
  ASSERT_TRUE(load.model) << load.error;
  // Runs every accepted case in set order, so two results can be compared line by line. The set is
  // only read, which lets the threads share it.
  auto run = [&](RecognitionContext& context) {
    std::vector<std::string> lines;
    for (const idchar_test::GoldenCase& c : set.cases) {
      if (!InsidePage(set, c) || c.first < 0 || c.first > c.last || c.last > 4409) continue;
      lines.push_back(
          AsExportLine(c.name, context.Recognise(ViewOf(set, c), {c.left, c.top, c.right, c.bottom},
                                                 {c.first, c.last})));
    }
    return lines;
  };
  RecognitionContext alone(load.model);
  // The serial run is finished before a thread starts, so it serves as the undisturbed reference.
  const std::vector<std::string> expected = run(alone);
  constexpr int kThreads = 6;
  // Sized in full before the threads start: each thread assigns its own element and the outer
  // vector never grows, so no lock is needed.
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The rest is
    // captured by reference and has to live until the joins below.
    threads.emplace_back([&, t] {
      RecognitionContext context(load.model);
      // The second round overwrites the first, so the lines compared come from a context that has
      // already been used; state left over from earlier cases would show up in them.
      for (int round = 0; round < 2; ++round) got[static_cast<std::size_t>(t)] = run(context);
    });
  }
  // Every thread has to be joined before got is read, and before the locals they refer to go out
  // of scope.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[static_cast<std::size_t>(t)], expected) << t;
}

// Without a model a context still extracts features, exactly as the driver
// does; it recognises nothing.
TEST(RecognitionApi, ContextWithoutModelExtractsFeatures) {
  const idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();
  RecognitionContext context(nullptr);
  ASSERT_TRUE(context.ok());
  auto engine = std::make_unique<idchar::Engine>();
  // Sets up the stages that extraction needs without a data directory, to match a context that has
  // no model.
  ASSERT_TRUE(idchar::LoadFeatureStages(*engine));
  int compared = 0;
  for (const idchar_test::GoldenCase& c : set.cases) {
    // Extraction takes no class range, so cases with a refused range take part here as long as
    // their box is usable.
    if (!InsidePage(set, c)) continue;
    idchar::PageBox box;
    box.pageRows = set.pages[static_cast<std::size_t>(c.page)]->rows.data();
    box.top = c.top, box.bottom = c.bottom, box.left = c.left, box.right = c.right;
    box.width = c.width, box.height = c.height;
    std::uint8_t features[512];
    const bool extracted =
        context.ExtractFeatures(ViewOf(set, c), {c.left, c.top, c.right, c.bottom}, features);
    // Both sides must also refuse the same boxes. This call fills the engine's feature vector,
    // which the comparison below reads before the next case replaces it.
    ASSERT_EQ(extracted, idchar::ExtractFeatures(*engine, box)) << c.name;
    if (extracted) {
      EXPECT_EQ(std::memcmp(features, engine->context.featureVector, 512), 0) << c.name;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10);
  // The first case lies on a page of 13 by 13 pixels, 1 plus a margin of 6 on either side, so the
  // 4 by 4 box fits and the missing model is what the status has to report.
  const idchar_test::GoldenCase& c = set.cases[0];
  EXPECT_EQ(context.Recognise(ViewOf(set, c), {0, 0, 4, 4}, Classes::Chinese()).status,
            RecognitionStatus::kNotLoaded);
  idchar::ReleaseEngine(*engine);
}

// A load that fails says which file and what is wrong with it.
TEST(RecognitionApi, LoadErrorsNameTheFileAndTheFault) {
  const idchar_test::SyntheticModel model = idchar_test::MakeSyntheticModel(kSeed);
  const std::vector<std::uint16_t> codes = idchar_test::MakeSyntheticCodes(kSeed);
  // One damaged data directory: which files to write and how to alter them, then the file name and
  // the words that the error must contain.
  struct Case {
    const char* what;
    bool writeCodes;
    idchar_test::CodeTableFileOptions codeOptions;
    bool writeModel;
    std::int64_t modelDelta;
    const char* file;
    const char* fault;
  };
  idchar_test::CodeTableFileOptions wrongCount;
  // One less than the 4410 classes, with the count itself expected in the message.
  wrongCount.count = 4409;
  idchar_test::CodeTableFileOptions cut;
  cut.sizeDelta = -3;
  idchar_test::CodeTableFileOptions headerOnly;
  headerOnly.sizeDelta = -100000;
  // Each row spoils one file and leaves the other intact, so an error that names the wrong file
  // cannot pass.
  const Case cases[] = {
      {"no code table", false, {}, true, 0, "IdCardCode.dat", "missing"},
      {"wrong entry count", true, wrongCount, true, 0, "IdCardCode.dat", "4409 entries"},
      {"entries cut short", true, cut, true, 0, "IdCardCode.dat", "too short"},
      {"header cut short", true, headerOnly, true, 0, "IdCardCode.dat", "too short"},
      {"no model", true, {}, false, 0, "chinese.lib", "missing"},
      {"model one byte short", true, {}, true, -1, "chinese.lib", "too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that a file written for the one before cannot stand in for
    // a missing one.
    idchar_test::TempDir dir;
    if (c.writeCodes) {
      ASSERT_TRUE(
          idchar_test::WriteCodeTableFile(dir.File("IdCardCode.dat"), codes, c.codeOptions));
    }
    if (c.writeModel) {
      ASSERT_TRUE(idchar_test::WriteModelFile(dir.File("chinese.lib"), model, c.modelDelta));
    }
    ModelLoad load = RecognitionModel::Load(dir.path());
    EXPECT_FALSE(load.model);
    // Looks for parts of the message, which leaves the rest of its wording free to change.
    EXPECT_NE(load.error.find(c.file), std::string::npos) << load.error;
    EXPECT_NE(load.error.find(c.fault), std::string::npos) << load.error;
  }
  // Here both files are missing, and the error has to name the code table.
  ModelLoad none = RecognitionModel::Load("/nonexistent/idchar");
  EXPECT_FALSE(none.model);
  EXPECT_NE(none.error.find("IdCardCode.dat"), std::string::npos) << none.error;
}

// Models of the right length that are all zeros, all 0xFF or random bytes
// load (the format validates no value) and are recognised with; the check
// says they do not look trained, which the load reports as a warning. A
// trained-like model passes without one.
TEST(RecognitionApi, DamagedModelsLoadWithAWarning) {
  const std::vector<std::uint16_t> codes = idchar_test::MakeSyntheticCodes(kSeed);
  const idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();
  // The first box of the Chinese range that has contrast.
  const idchar_test::GoldenCase* glyph = nullptr;
  // Extraction works without a model, so this context can pick the box before any model file is
  // written.
  RecognitionContext features(nullptr);
  for (const idchar_test::GoldenCase& c : set.cases) {
    std::uint8_t unused[512];
    // InsidePage has to come first, since ViewOf indexes the page list. Extraction fails on a box
    // without contrast, which is how such boxes are passed over.
    if (InsidePage(set, c) && c.first == 0 && c.last == 4398 &&
        features.ExtractFeatures(ViewOf(set, c), {c.left, c.top, c.right, c.bottom}, unused)) {
      glyph = &c;
      break;
    }
  }
  ASSERT_NE(glyph, nullptr);
  enum Fill { kZeros, kOnes, kRandom, kSynthetic };
  for (Fill fill : {kZeros, kOnes, kRandom, kSynthetic}) {
    SCOPED_TRACE(fill);
    idchar_test::TempDir dir;
    // The code table is good in every round, so the outcome depends on the model file alone.
    ASSERT_TRUE(idchar_test::WriteCodeTableFile(dir.File("IdCardCode.dat"), codes));
    if (fill == kSynthetic) {
      ASSERT_TRUE(idchar_test::WriteModelFile(dir.File("chinese.lib"),
                                              idchar_test::MakeSyntheticModel(kSeed)));
    } else {
      // Exactly the expected length, because a file even one byte short is refused at load and
      // would never reach the check.
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(idchar::kModelFileBytes),
                                      fill == kOnes ? 0xFF : 0);
      // The standard fixes this generator's output for a given seed, so the random model has the
      // same bytes on each run and platform.
      std::mt19937 rng(7);
      if (fill == kRandom) {
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
      }
      idchar_test::WriteFileBytes(dir.File("chinese.lib"), bytes);
    }
    ModelLoad load = RecognitionModel::Load(dir.path());
    ASSERT_TRUE(load.model) << load.error;
    const idchar::ModelCheck& check = load.model->Check();
    EXPECT_EQ(check.looksTrained, fill == kSynthetic);
    EXPECT_EQ(load.warnings.empty(), fill == kSynthetic);
    EXPECT_EQ(check.Findings().empty(), fill == kSynthetic);
    if (fill == kZeros) {
      // With every value zero, each row counts as a zero row: 4410 rows of means, 4410 * 32 =
      // 141120 axes and 120 rows of projection.
      EXPECT_TRUE(check.divisorUnusable);
      EXPECT_EQ(check.zeroMeanRows, 4410);
      EXPECT_EQ(check.zeroAxisRows, 4410 * 32);
      EXPECT_EQ(check.zeroProjectionRows, 120);
      EXPECT_EQ(check.nonFiniteDiscriminants, 4410);
    }
    if (fill == kOnes) {
      // Four bytes of 0xFF make a float NaN, so every value counts: 4410 * 120 = 529200 means and
      // 120 * 512 = 61440 projection weights.
      EXPECT_EQ(check.nonFiniteMeans, 4410 * 120);
      EXPECT_EQ(check.nonFiniteProjection, 120 * 512);
      EXPECT_EQ(check.nonFiniteDiscriminants, 4410);
    }
    if (fill == kRandom) {
      // A random float is NaN or infinite when its eight exponent bits are all set, about one in
      // 256. That makes some 2000 of the 529200 means, so more than none is a modest demand.
      EXPECT_GT(check.nonFiniteMeans, 0);
    }

    RecognitionContext context(load.model);
    const idchar::Recognition r = context.Recognise(
        ViewOf(set, *glyph), {glyph->left, glyph->top, glyph->right, glyph->bottom},
        Classes::Chinese());
    // A warning does not block use: even a model of NaN values has to give a recognised status and
    // ten candidates.
    ASSERT_EQ(r.status, RecognitionStatus::kRecognised);
    if (fill == kZeros || fill == kOnes) {
      // Every discriminant is NaN: the worst distance, classes in order.
      for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(r.candidates[static_cast<std::size_t>(k)].reportedDistance,
                  std::numeric_limits<std::int32_t>::max());
        // With all distances equal nothing moves a class from its place, and the range starts at
        // class 0, so slot k holds class k.
        EXPECT_EQ(r.candidates[static_cast<std::size_t>(k)].classIndex, k);
      }
    }
  }
}

}  // namespace
