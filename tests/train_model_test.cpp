// The trainer on a tiny configuration: a handful of classes from two faces.
// The file must still be the whole model format with every class, load in
// the engine, come out the same for the same seed on any number of threads,
// and recognise a clean rendered character through the recognition driver.
#if __has_include("train_main.h")
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "api/engine.h"
#include "card_scene.h"
#include "charset_table.h"
#include "classify/classifier.h"
#include "font_inventory.h"
#include "idchar.h"
#include "support/temp_dir.h"
#include "train_main.h"

namespace idchar {
namespace {

// The trainer, the expected code table and the recognition test read this same list, so class
// indices agree between them.
const std::string kCharset = std::string(IDCHAR_SOURCE_DIR) + "/data/charset.tsv";

// The arguments are taken by value because TrainMain gets writable pointers into them. The program
// name must be inserted before the pointers are collected, since an insertion moves the strings.
int RunTrainer(std::vector<std::string> args) {
  args.insert(args.begin(), "idchar-train");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  return TrainMain(static_cast<int>(argv.size()), argv.data());
}

// The ranges select 5 + 4 + 11 = 20 classes, the last eleven being the number classes. Seed and
// sample counts are fixed, so two runs differ only in path and thread count unless a test appends
// options, and their files can be compared byte for byte.
std::vector<std::string> TinyArgs(const std::string& out, const std::string& threads) {
  return {"--out",
          out,
          "--charset",
          kCharset,
          "--classes",
          "0-4,713-716,4399-4409",
          "--samples",
          "14",
          "--family-samples",
          "14",
          "--number-samples",
          "14",
          "--validation-samples",
          "2",
          "--fonts",
          "noto-sans-regular,dejavu-sans",
          "--threads",
          threads,
          "--seed",
          "5",
          "--refine-epochs",
          "1",
          "--quiet"};
}

// The code table file from the class list: count, three zeros, then each
// class's GBK bytes (one byte for the number classes).
void WriteCodeTable(const std::string& path) {
  std::ifstream in(kCharset);
  // The count is stored low byte first: 0x3A, 0x11 is 0x113A = 4410. With the three zero words the
  // header takes 16 bytes.
  std::vector<std::uint8_t> bytes = {0x3A, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    // Index and character are read only to reach the third column.
    std::string index, ch, hex;
    std::getline(ss, index, '\t');
    std::getline(ss, ch, '\t');
    std::getline(ss, hex, '\t');
    // Two hex digits make one byte, so B0A1 adds 0xB0 and 0xA1. Writing the bound as i + 1 < size
    // also covers an empty column, where size - 1 would wrap around.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  idchar_test::WriteFileBytes(path, bytes);
}

// Trains once for the whole suite, and the tests share the resulting chinese.lib. They must leave
// that file as it is and write their own models under other names, because several of them compare
// against it.
class TinyModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> unknown;
    // With fewer than two faces dir_ stays null, which is how SetUp knows to skip.
    if (synth::SelectFonts({"noto-sans-regular", "dejavu-sans"}, {}, &unknown).size() < 2) return;
    dir_ = new idchar_test::TempDir();
    // The status is kept rather than checked here, so that SetUp can fail each test when the
    // training failed.
    status_ = RunTrainer(TinyArgs(dir_->File("chinese.lib"), "2"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests can use
    // dir_ without a check.
    if (dir_ == nullptr) GTEST_SKIP() << "fonts-noto-cjk or fonts-dejavu not installed";
    ASSERT_EQ(status_, 0);
  }
  static idchar_test::TempDir* dir_;
  static int status_;
};
idchar_test::TempDir* TinyModelTest::dir_ = nullptr;
int TinyModelTest::status_ = -1;

TEST_F(TinyModelTest, WritesTheWholeFormatAndUntrainedClassesStayOutOfReach) {
  const std::vector<std::uint8_t> bytes = idchar_test::ReadFileBytes(dir_->File("chinese.lib"));
  // Twenty trained classes must give the full file size, since untrained classes keep their place
  // in the tables.
  ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), kModelFileBytes);
  Model model;
  ASSERT_TRUE(LoadModel(model, dir_->File("chinese.lib").c_str()));
  const ModelTables& t = model.tables;
  // The means lie class after class, kProjectedDims values for each.
  auto mean = [&](int c, int i) { return t.classMeans[c * kProjectedDims + i]; };
  EXPECT_GT(t.divisor, 0.0f);
  // These classes lie at the ends of the trained ranges.
  for (int c : {0, 4, 713, 4399, 4409}) {
    for (int i = 0; i < kProjectedDims; ++i) ASSERT_TRUE(std::isfinite(mean(c, i)));
    // Trained means stay below 1e4 while untrained ones start at 1e5, so the two kinds cannot be
    // confused.
    EXPECT_LT(std::fabs(mean(c, 0)), 1e4f) << c;
    // Trained classes have unit-length axes within the rounding to bytes.
    double norm2 = 0.0;
    for (int i = 0; i < kProjectedDims; ++i) {
      // Only the first of the class's kAxisCount axes is measured. A length of one is stored as
      // 128, and the tolerance of 2 leaves room for the rounding of the components.
      const double a = t.classAxes[(c * kAxisCount + 0) * kProjectedDims + i];
      norm2 += a * a;
    }
    EXPECT_NEAR(std::sqrt(norm2), 128.0, 2.0) << c;
  }
  // These are the direct neighbours of the trained ranges, so a range read one class too long
  // would show here.
  for (int c : {5, 712, 717, 4398}) {
    EXPECT_GE(mean(c, 0), 1e5f) << c;
    for (int m = 0; m < kAxisCount + 1; ++m)
      EXPECT_EQ(t.classCoefficients[c * (kAxisCount + 1) + m], 0.0f);
  }
  FreeModel(model);
}

TEST_F(TinyModelTest, SameSeedGivesTheSameFileOnOneThread) {
  const std::string again = dir_->File("again.lib");
  // The shared file was trained on two threads and this one on one, so equality covers the thread
  // count as well as the seed.
  ASSERT_EQ(RunTrainer(TinyArgs(again, "1")), 0);
  EXPECT_TRUE(idchar_test::ReadFileBytes(again) ==
              idchar_test::ReadFileBytes(dir_->File("chinese.lib")));
}

TEST_F(TinyModelTest, RecognisesCleanCharactersThroughTheDriver) {
  // The trainer wrote the code table beside the model: the directory loads as it is.
  WriteCodeTable(dir_->File("expected.dat"));
  // The expected table is built from the class list on its own, which checks the trainer's table
  // before the engine relies on it.
  EXPECT_EQ(idchar_test::ReadFileBytes(dir_->File("IdCardCode.dat")),
            idchar_test::ReadFileBytes(dir_->File("expected.dat")));
  std::unique_ptr<Engine> engine(new Engine());
  ASSERT_EQ(LoadEngineFrom(*engine, dir_->path()), kLoadOk);
  std::vector<std::string> unknown;
  const std::vector<synth::FontSpec> fonts =
      synth::SelectFonts({"noto-sans-regular", "dejavu-sans"}, {}, &unknown);
  synth::FaceCache cache(fonts);
  std::vector<synth::CharsetEntry> charset;
  std::string error;
  ASSERT_TRUE(synth::ReadCharset(kCharset, kClassCount, &charset, &error)) << error;
  // The font is an index into the list selected above. First and last are the inclusive class
  // range the driver may answer from: class 4 is read within 0-712, class 4406 within the number
  // classes 4399-4409.
  struct Case {
    int classIndex;
    std::size_t font;
    int first, last;
  } cases[] = {{2, 0, 0, 4398},
               {714, 0, 0, 4398},
               {4, 0, 0, 712},
               {4406, 1, 4399, 4409},
               {4409, 0, 4399, 4409}};
  for (const Case& c : cases) {
    synth::SceneRequest r;
    r.fontIndex = c.font;
    r.codepoint = charset[c.classIndex].codepoint;
    r.clean = true;
    r.emPixels = 40.0;
    synth::ScenePage page;
    ASSERT_TRUE(synth::RenderScene(cache, r, &page)) << c.classIndex;
    CharImageInfo info{};
    // The cast only fits the row pointers to the field's type. The info borrows them, so the page
    // has to outlive the recognition call.
    info.pageRows = const_cast<unsigned char**>(page.rows.data());
    info.top = page.top;
    info.bottom = page.bottom;
    info.left = page.left;
    info.right = page.right;
    info.width = page.right - page.left;
    info.height = page.bottom - page.top;
    RecogResult result{};
    RunRecognition(*engine, &info, &result, c.first, c.last);
    ASSERT_EQ(result.status, 1) << c.classIndex;
    // The result holds character codes, not class indices, so the class is turned into its code
    // before the comparison.
    EXPECT_EQ(result.codes[0], engine->loaded.codeTable[c.classIndex])
        << charset[c.classIndex].utf8;
  }
  ReleaseEngine(*engine);
}

// The number classes have their own refinement step: it moves their means
// and no other, and at 0 (the default) they keep their plain means.
TEST_F(TinyModelTest, NumberRefinementStepMovesOnlyTheNumberMeans) {
  // The means are copied out before the model is freed, because the tables belong to it. The check
  // is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
  auto means = [](const std::string& path) {
    Model model;
    EXPECT_TRUE(LoadModel(model, path.c_str()));
    std::vector<float> m(model.tables.classMeans,
                         model.tables.classMeans + kClassCount * kProjectedDims);
    FreeModel(model);
    return m;
  };
  auto trained = [&](const char* name, std::vector<std::string> extra) {
    std::vector<std::string> args = TinyArgs(dir_->File(name), "2");
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(RunTrainer(args), 0);
    return means(dir_->File(name));
  };
  const std::vector<float> byDefault = means(dir_->File("chinese.lib"));
  const std::vector<float> plain = trained("plain.lib", {"--refine-rate", "0"});
  const std::vector<float> numbersToo = trained("numbers.lib", {"--number-refine-rate", "0.05"});
  // The helpers record failures without stopping, so this ends the test before it compares means
  // from a failed run.
  ASSERT_FALSE(HasFailure());
  // The last class is inclusive, hence the + 1: rows 4399 to 4409 are eleven classes.
  auto rows = [](const std::vector<float>& m, int first, int last) {
    return std::vector<float>(m.begin() + first * kProjectedDims,
                              m.begin() + (last + 1) * kProjectedDims);
  };
  const int kLastChinese = 4398, kFirstNumber = 4399, kLastNumber = 4409;
  // Turning off the general refinement leaves the number means alone. The next check shows that
  // this refinement did move the other means, without which equality here would prove little.
  EXPECT_EQ(rows(byDefault, kFirstNumber, kLastNumber), rows(plain, kFirstNumber, kLastNumber));
  EXPECT_NE(rows(byDefault, 0, kLastChinese), rows(plain, 0, kLastChinese));
  // The same in reverse: the number step leaves the other classes untouched and moves the number
  // means.
  EXPECT_EQ(rows(byDefault, 0, kLastChinese), rows(numbersToo, 0, kLastChinese));
  EXPECT_NE(rows(byDefault, kFirstNumber, kLastNumber),
            rows(numbersToo, kFirstNumber, kLastNumber));
}

// The options that train the projection on another mixture than the class
// tables: each changes the file, and each gives the same file on one and
// on three threads (their sums are formed in fixed blocks).
TEST_F(TinyModelTest, ProjectionMixturesChangeTheFileAndKeepItReproducible) {
  const std::vector<std::uint8_t> byDefault = idchar_test::ReadFileBytes(dir_->File("chinese.lib"));
  const std::vector<std::vector<std::string>> options = {{"--pair-weighting", "1"},
                                                         {"--pair-weighting", "0.4"},
                                                         {"--small-scatter-weight", "3"},
                                                         {"--style-scatter-weight", "4"}};
  for (const std::vector<std::string>& option : options) {
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* threads : {"1", "3"}) {
      std::vector<std::string> args = TinyArgs(dir_->File("mixture.lib"), threads);
      args.insert(args.end(), option.begin(), option.end());
      ASSERT_EQ(RunTrainer(args), 0) << option[0];
      // Both thread counts write to the same path, so the bytes are read before the next run
      // replaces them.
      files.push_back(idchar_test::ReadFileBytes(dir_->File("mixture.lib")));
    }
    EXPECT_EQ(static_cast<std::int64_t>(files[0].size()), kModelFileBytes) << option[0];
    EXPECT_TRUE(files[0] == files[1]) << option[0] << " " << option[1];
    // Without this check an option that was ignored would pass, since its files would also agree
    // with each other.
    EXPECT_FALSE(files[0] == byDefault) << option[0] << " " << option[1];
  }
}

// Tiny print changes the samples; its weights act on tiny-print samples
// only (without them the weights change nothing), and each weight changes
// the file and keeps it the same on one and on three threads.
TEST_F(TinyModelTest, TinyPrintWeightsTouchOnlyTheTinySamples) {
  // Every call writes tiny.lib again and returns its bytes, so results are compared in memory and
  // not by path.
  auto train = [&](std::vector<std::string> extra, const char* threads) {
    std::vector<std::string> args = TinyArgs(dir_->File("tiny.lib"), threads);
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(RunTrainer(args), 0) << extra[0];
    return idchar_test::ReadFileBytes(dir_->File("tiny.lib"));
  };
  // The default file must differ from one trained with --tiny 0, which shows that tiny print is on
  // by default.
  const std::vector<std::uint8_t> plain = train({"--tiny", "0"}, "2");
  EXPECT_FALSE(plain == idchar_test::ReadFileBytes(dir_->File("chinese.lib")));
  EXPECT_TRUE(train({"--tiny", "0", "--tiny-mean-weight", "0", "--tiny-scatter-weight", "1"},
                    "2") == plain);
  // The reference for the weights below. The first row there adds a mean weight of 0 and the
  // second lowers the scatter weight from 1 to 0, so each differs from it in one setting.
  const std::vector<std::string> tinyAll = {"--tiny", "0.5", "--tiny-scatter-weight", "1"};
  const std::vector<std::uint8_t> tiny = train(tinyAll, "2");
  EXPECT_EQ(static_cast<std::int64_t>(tiny.size()), kModelFileBytes);
  EXPECT_FALSE(tiny == plain);
  const std::vector<std::vector<std::string>> weighted = {
      {"--tiny", "0.5", "--tiny-scatter-weight", "1", "--tiny-mean-weight", "0"},
      {"--tiny", "0.5", "--tiny-scatter-weight", "0"}};
  for (const std::vector<std::string>& args : weighted) {
    const std::vector<std::uint8_t> one = train(args, "1");
    // The second-last argument is the name of the weight that the row changes.
    EXPECT_TRUE(one == train(args, "3")) << args[args.size() - 2];
    EXPECT_FALSE(one == tiny) << args[args.size() - 2];
  }
}

TEST(TrainerArguments, RefusesWhatItCannotUse) {
  idchar_test::TempDir dir;
  const std::string out = dir.File("m.lib");
  EXPECT_EQ(RunTrainer({"--out", out, "--classes", "4410"}), 2);
  EXPECT_EQ(RunTrainer({"--out", out, "--fonts", "no-such-face", "--quiet"}), 2);
  EXPECT_EQ(RunTrainer({"--out", out, "--samples"}), 2);
  EXPECT_EQ(RunTrainer({"--out", out, "--pair-weighting", "1.5"}), 2);
  EXPECT_EQ(RunTrainer({"--out", out, "--small-scatter-weight", "0"}), 2);
  EXPECT_EQ(RunTrainer({"--out", out, "--dots", "-0.1"}), 2);
  EXPECT_EQ(RunTrainer({"--out", out, "--tiny", "1.5"}), 2);
  EXPECT_EQ(RunTrainer({"--out", out, "--tiny-mean-weight", "-1"}), 2);
  // The command line is well formed here and the file is what is missing, so the status is 1 and
  // not 2.
  EXPECT_EQ(RunTrainer({"--out", out, "--charset", dir.File("none.tsv"), "--quiet"}), 1);
  // The refused runs all name the same output, so one look shows that none of them left a file
  // there.
  EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
}  // namespace idchar
#else
#include <gtest/gtest.h>
// Keeps the suite visible as skipped when the trainer's header is not available.
TEST(TinyModelTest, TrainerNotBuilt) { GTEST_SKIP() << "built without FreeType or Eigen3"; }
#endif
