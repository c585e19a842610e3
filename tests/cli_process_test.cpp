// The idchar command as a process: a copy of the program in a directory of
// its own, run from another working directory. Error paths must give their
// documented exit status and a message (and under --json an error object);
// with data files in place the output must be what the engine answers for the
// same pixels and box, whatever the number of images, boxes and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/engine.h"
#include "idchar.h"
#include "support/synthetic_data.h"
#include "support/temp_dir.h"

#if !defined(_WIN32) && __has_include("result_format.h")
// Set only on a POSIX system where the command's headers are found. The tests below need both:
// they start the program through a shell, decode its wait status, and call the command's own
// formatters to build the expected text.
#define IDCHAR_HAVE_CLI 1
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "ink_box.h"
#include "result_format.h"
#endif

namespace idchar {
namespace cli {
namespace {

#if !defined(IDCHAR_HAVE_CLI)

// Keeps the suite visible as skipped, instead of absent, where the process tests cannot be
// compiled.
TEST(CliProcess, NeedsAPosixShell) {
  GTEST_SKIP() << "runs the idchar program, when built, through a POSIX shell";
}

#else

namespace fs = std::filesystem;

// Seeds the synthetic model. The program and the engine in this process load the same files, so
// their answers can be compared exactly without knowing them beforehand.
constexpr std::uint64_t kModelSeed = 5;
// The expected messages and several boxes below spell out 48x40, so a change of size has to be
// carried into them too.
constexpr std::int32_t kWidth = 48;
constexpr std::int32_t kHeight = 40;

std::string CharsetPath() { return std::string(IDCHAR_SOURCE_DIR) + "/data/charset.tsv"; }

// The list the program has compiled in.
std::string CharsetText() {
  const std::vector<std::uint8_t> bytes = idchar_test::ReadFileBytes(CharsetPath());
  return std::string(bytes.begin(), bytes.end());
}

// Strokes of a character on a light, slightly uneven ground, away from the edges.
std::vector<std::uint8_t> GlyphPixels() {
  // The pixels depend on nothing but their position, so the file given to the program and the
  // buffer given to the engine in Expected() are identical.
  std::vector<std::uint8_t> p(kWidth * kHeight);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      // A horizontal bar, a vertical bar and a diagonal. Together they span columns 8-37 and rows
      // 5-33, which is the ink box 8,5,38,34 once right and bottom are exclusive;
      // InkBoxAndRejection relies on those numbers.
      const bool stroke = (y >= 9 && y <= 11 && x >= 8 && x <= 37) ||
                          (x >= 20 && x <= 22 && y >= 5 && y <= 33) ||
                          (x - y >= 0 && x - y <= 2 && y >= 14 && y <= 30);
      // Strokes get values 25-39 and the ground 215-239, so the two never overlap in spite of the
      // unevenness.
      p[y * kWidth + x] =
          static_cast<std::uint8_t>(stroke ? 25 + (x + y) % 15 : 215 + (x * 3 + y) % 25);
    }
  }
  return p;
}

// Writes a binary PGM: a text header, then one byte per pixel, row by row. The header states
// kWidth x kHeight, so `pixels` must hold exactly that many bytes.
void WritePgm(const std::string& path, const std::vector<std::uint8_t>& pixels) {
  const std::string header =
      "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  idchar_test::WriteFileBytes(path, bytes);
}

struct Outcome {
  // -1 cannot be mistaken for an exit status, which lies in 0-255.
  int status = -1;
  std::string out;
  std::string err;
};

using Json = nlohmann::json;

// Googletest builds a new fixture for each test, so every test starts with fresh directories that
// hold the program and glyph.pgm but no data files. Tests that need a loadable model call
// WriteDataFiles() first.
class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = fs::path(IDCHAR_SHARED_LIBRARY).parent_path();
    // Checked before the copy, which would throw if the program were absent. A skip in SetUp()
    // also keeps the test body from running.
    if (!fs::exists(bin / "idchar")) GTEST_SKIP() << "the idchar program is not built";
    // The program alone: it carries the engine and needs no library beside it.
    fs::copy_file(bin / "idchar", fs::path(lib_.path()) / "idchar");
    WritePgm(work_.File("glyph.pgm"), GlyphPixels());
  }

  // Runs the program from the working directory; `prefix` goes before it
  // (environment settings, or a producer piping into it).
  Outcome Run(const std::string& args, const std::string& prefix = "") {
    Outcome o;
    // `args` is left unquoted so that the shell splits it and expands what it holds, while the
    // paths are quoted. IDCHAR_MODEL_DIR is removed so that a setting on the developer's machine
    // cannot supply a model. With a producer as `prefix`, the redirections and the exit status
    // still belong to idchar, the last command of the pipeline.
    const std::string command = "cd '" + work_.path() + "' && " + prefix +
                                " env -u IDCHAR_MODEL_DIR '" + lib_.File("idchar") + "' " + args +
                                " >'" + work_.File("out.txt") + "' 2>'" + work_.File("err.txt") +
                                "'";
    // system() returns a wait status rather than the exit code, hence the decoding. It also waits
    // for the command to end, so the two output files are complete when they are read.
    const int raw = std::system(command.c_str());
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The next Run() overwrites these files; the Outcome keeps its own copy, so results of several
    // runs can be compared.
    const std::vector<std::uint8_t> out = idchar_test::ReadFileBytes(work_.File("out.txt"));
    const std::vector<std::uint8_t> err = idchar_test::ReadFileBytes(work_.File("err.txt"));
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    return o;
  }

  // The program itself makes the code table from the class list, and the model is synthetic. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void WriteDataFiles(const std::string& directory) {
    const Outcome codes =
        Run("make-codes '" + CharsetPath() + "' '" + directory + "/IdCardCode.dat'");
    ASSERT_EQ(codes.status, 0) << codes.err;
    ASSERT_TRUE(idchar_test::WriteModelFile(directory + "/chinese.lib",
                                            idchar_test::MakeSyntheticModel(kModelSeed)));
  }
  void WriteDataFiles() { WriteDataFiles(lib_.path()); }

  // What the engine answers, in this process, for the glyph image.
  Recognition Expected(const Box& box, bool inkBox, Field field, std::int32_t first,
                       std::int32_t last, std::int32_t top,
                       const std::string& image = "glyph.pgm") {
    auto engine = std::make_unique<Engine>();
    // Reads the files beside the program, so they must be in lib_ at the time of the call, even
    // when the program is told to look elsewhere.
    EXPECT_EQ(LoadEngineFrom(*engine, lib_.path()), kLoadOk);
    std::vector<std::uint8_t> pixels = GlyphPixels();
    // The engine takes the page as an array of row pointers. They point into `pixels`, which
    // therefore has to outlive RunRecognition().
    std::vector<unsigned char*> rows;
    for (std::int32_t y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + y * kWidth);
    CharImageInfo info{};
    info.pageRows = rows.data();
    info.top = box.top;
    info.bottom = box.bottom;
    info.left = box.left;
    info.right = box.right;
    // Right and bottom are exclusive, so box 6,3,40,35 is 34 wide and 32 high.
    info.width = box.right - box.left;
    info.height = box.bottom - box.top;
    RecogResult result{};
    RunRecognition(*engine, &info, &result, first, last);
    ReleaseEngine(*engine);

    // Rebuilds the record the formatters take. Width and height are those of the whole page, not
    // of the box.
    Recognition r;
    r.image = image;
    r.width = kWidth;
    r.height = kHeight;
    r.box = box;
    r.haveBox = true;
    r.inkBox = inkBox;
    r.field = field;
    r.first = first;
    r.last = last;
    r.status = result.status;
    r.exitStatus = result.status == 1 ? kExitRecognised : kExitRejected;
    for (int k = 0; k < classes::kReportedCandidates; ++k) {
      r.codes[k] = result.codes[k];
      r.distances[k] = result.distances[k];
    }
    // A range may hold fewer classes than were asked for: 4400-4404 with top 10 shows min(10, 5) =
    // 5. A rejected box shows none.
    r.shown = result.status == 1 ? std::min(top, last - first + 1) : 0;
    return r;
  }

  idchar_test::TempDir lib_;   // program, data files
  idchar_test::TempDir work_;  // working directory, images, output
};

// Every line of `out` parses as JSON.
std::vector<Json> JsonLines(const std::string& out) {
  std::vector<Json> lines;
  std::string::size_type start = 0;
  while (start < out.size()) {
    const std::string::size_type end = out.find('\n', start);
    // Without a final newline `end` is npos, and `end - start` is then a count so large that
    // substr() stops at the end of the text. An empty line would throw, so stray blank output
    // fails the test as well.
    lines.push_back(Json::parse(out.substr(start, end - start)));  // throws when invalid
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

TEST_F(CliProcess, ErrorsGiveTheirExitStatusAndAMessage) {
  // With a loadable model in place, the cases below fail for their own reason and not for want of
  // data files.
  WriteDataFiles();
  // The name says PNG but the bytes do not, so the refusal has to come from the content.
  idchar_test::WriteFileBytes(work_.File("text.png"), {'n', 'o', 't', '\n'});
  // Serves twice: as an image path that is a directory, and as a model directory with nothing in
  // it.
  fs::create_directory(work_.File("folder"));
  // A PNG header claiming 32000 x 32000 pixels in a file of a few bytes.
  const std::uint8_t huge[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,
                               13,   'I', 'H', 'D', 'R',  0,    0,    0x7D, 0, 0, 0,
                               0x7D, 0,   8,   0,   0,    0,    0,    0,    0, 0, 0};
  // The claimed size is 1024 megapixels, about ten times the limit, and no pixel data follows the
  // header. The refusal must therefore rest on the header alone.
  idchar_test::WriteFileBytes(work_.File("huge.png"),
                              std::vector<std::uint8_t>(huge, huge + sizeof huge));
  struct Case {
    std::string args;
    int status;
    const char* message;  // in stderr
  };
  // Some cases sit right on an edge: box 0,0,49,10 is one column too wide for the 48-pixel image,
  // and 5,5,5,9 has no width because right is exclusive. /dev/zero never ends, so reading it whole
  // before judging it would hang the test.
  const Case cases[] = {
      {"", kExitUsage, "A subcommand is required"},
      {"paint", kExitUsage, "unknown command 'paint'"},
      {"recognise", kExitUsage, "IMAGE is required"},
      {"recognise glyph.pgm --top 0", kExitUsage, "--top"},
      {"recognise glyph.pgm --frobnicate", kExitUsage, "--frobnicate"},
      {"recognise glyph.pgm --range 9-3", kExitUsage, "FIRST <= LAST"},
      {"recognise glyph.pgm --box 1,2", kExitUsage, "LEFT,TOP,RIGHT,BOTTOM"},
      {"recognise absent.png", kExitImageMissing, "absent.png: cannot open"},
      {"recognise folder", kExitImageMissing, "folder: cannot open the image (a directory)"},
      {"recognise text.png", kExitImageUnreadable, "text.png: not a PNG, JPEG, BMP or PNM image"},
      {"recognise /dev/zero", kExitImageUnreadable, "/dev/zero: not a PNG"},
      {"recognise huge.png", kExitImageTooLarge, "over the limit of 100.0 megapixels"},
      {"recognise glyph.pgm --box 0,0,49,10", kExitBadBox, "not inside the 48x40 image"},
      {"recognise glyph.pgm --box -1,0,10,10", kExitBadBox, "not inside"},
      {"recognise glyph.pgm --box 5,5,5,9", kExitBadBox, "empty"},
      {"recognise glyph.pgm --model-dir folder", kExitNoEngine, "IdCardCode.dat: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    // The space in the prefix matters: it leaves out the bare "recognise" along with the empty
    // command line and "paint".
    if (c.args.rfind("recognise ", 0) != 0) continue;
    // Under --json the same failure is a JSON object on stdout.
    const Outcome json = Run(c.args + " --json");
    EXPECT_EQ(json.status, c.status) << json.err;
    const std::vector<Json> lines = JsonLines(json.out);
    // Must be fatal, because lines[0] is used next.
    ASSERT_EQ(lines.size(), 1u) << json.out;
    EXPECT_EQ(lines[0]["error"]["status"], c.status) << json.out;
    EXPECT_NE(lines[0]["error"]["message"].get<std::string>().find(c.message), std::string::npos)
        << json.out;
  }
}

TEST_F(CliProcess, TheMissingDataFileIsNamed) {
  // No data files beside the program, none installed: the message names the file.
  Outcome o = Run("recognise glyph.pgm");
  EXPECT_EQ(o.status, kExitNoEngine);
  EXPECT_NE(o.err.find("IdCardCode.dat: missing"), std::string::npos) << o.err;
  // Second stage: with the code table in place the complaint must move on to the model, this time
  // with its full path in the message.
  const Outcome codes =
      Run("make-codes '" + CharsetPath() + "' '" + lib_.File("IdCardCode.dat") + "'");
  ASSERT_EQ(codes.status, 0) << codes.err;
  o = Run("recognise glyph.pgm --model-dir '" + lib_.path() + "'");
  EXPECT_EQ(o.status, kExitNoEngine);
  EXPECT_NE(o.err.find(lib_.File("chinese.lib") + ": missing"), std::string::npos) << o.err;
  // Third stage: the model exists but has the wrong length, and the message must state the length
  // found.
  idchar_test::WriteFileBytes(lib_.File("chinese.lib"), std::vector<std::uint8_t>(1000, 0));
  o = Run("recognise glyph.pgm");
  EXPECT_EQ(o.status, kExitNoEngine);
  EXPECT_NE(o.err.find("chinese.lib: 1000 bytes"), std::string::npos) << o.err;
}

TEST_F(CliProcess, HelpAndVersion) {
  for (const char* args : {"--help", "help", "help recognise", "recognise --help",
                           "make-codes --help", "help make-codes"}) {
    SCOPED_TRACE(args);
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Usage:"), std::string::npos);
    // Help that was asked for is a result, not an error: it goes to stdout with status 0 and
    // leaves stderr empty.
    EXPECT_EQ(o.err, "");
  }
  EXPECT_NE(Run("help").out.find("6  the model did not load"), std::string::npos);
  EXPECT_NE(Run("recognise --help").out.find("--boxes FILE"), std::string::npos);
  const Outcome version = Run("--version");
  EXPECT_EQ(version.status, 0);
  // rfind() from position 0 tests for a prefix, so the version number after it may change freely.
  EXPECT_EQ(version.out.rfind("idchar ", 0), 0u) << version.out;
}

TEST_F(CliProcess, PrintsWhatTheEngineAnswers) {
  WriteDataFiles();
  const CodeNames names(CharsetText());
  // Slightly larger than the strokes' own box 8,5,38,34, so a program that ignored --box and
  // searched for ink would print other bounds.
  const Box box{6, 3, 40, 35};
  struct Case {
    std::string options;
    Field field;
    std::int32_t first, last, top;
  };
  const Case cases[] = {
      {"", Field::kChinese, 0, 4398, 10},
      {"--field surname --top 4", Field::kSurname, 0, 712, 4},
      {"--field number", Field::kNumber, 4399, 4409, 10},
      {"--range 4400-4404", Field::kRange, 4400, 4404, 10},  // five classes, five lines
      {"--range 1000-1999 --top 1", Field::kRange, 1000, 1999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome o = Run("recognise glyph.pgm --json --box 6,3,40,35 " + c.options);
    ASSERT_EQ(o.status, kExitRecognised) << o.err;
    const Recognition want = Expected(box, false, c.field, c.first, c.last, c.top);
    // Guards the comparison: for a rejected box Expected() shows no candidates, and there would be
    // little left to compare.
    ASSERT_EQ(want.status, 1);
    // Compares the whole text byte for byte. Both sides use the same formatter, so this checks the
    // values; the layout itself is pinned by literal strings in tests/cli_output_test.cpp.
    EXPECT_EQ(o.out, FormatJson(want, names));
    const Outcome table = Run("recognise glyph.pgm --box 6,3,40,35 " + c.options);
    EXPECT_EQ(table.out, FormatText(want, names));
    const Outcome tsv = Run("recognise glyph.pgm --tsv --box 6,3,40,35 " + c.options);
    EXPECT_EQ(tsv.out, FormatTsv(want, names));
  }
}

TEST_F(CliProcess, BatchesKeepTheirOrderOnAnyNumberOfThreads) {
  WriteDataFiles();
  const CodeNames names(CharsetText());
  // Same pixels under another name, so results mixed up between the two images would show in the
  // name.
  fs::copy_file(work_.File("glyph.pgm"), work_.File("second.pgm"));
  // Boxes from a file and the command line; one of them outside the image.
  const std::string boxText = "6,3,40,35\n# the strokes only\n8 5 38 34\n0,0,60,60\n";
  idchar_test::WriteFileBytes(work_.File("boxes.txt"),
                              std::vector<std::uint8_t>(boxText.begin(), boxText.end()));
  // The order the program must follow: the --box value first, then the lines of the file. The
  // file's last box, 0,0,60,60, is handled apart because it lies outside the image.
  const Box boxes[] = {{2, 2, 30, 30}, {6, 3, 40, 35}, {8, 5, 38, 34}};
  std::string want;
  for (const char* image : {"glyph.pgm", "absent.pgm", "second.pgm"}) {
    if (std::string(image) == "absent.pgm") {
      // An image that cannot be opened gives one error object, not one for each box.
      Recognition missing;
      missing.image = image;
      missing.exitStatus = kExitImageMissing;
      missing.error = "absent.pgm: cannot open the image (No such file or directory)";
      want += FormatJson(missing, names);
      continue;
    }
    for (const Box& b : boxes)
      want += FormatJson(Expected(b, false, Field::kChinese, 0, 4398, 3, image), names);
    // Expected() supplies the page size, field and range, after which box, status and error are
    // replaced. The bad box is not passed to Expected(), because its row table has 40 entries and
    // the box reaches down to row 60.
    Recognition outside = Expected(boxes[0], false, Field::kChinese, 0, 4398, 3, image);
    outside.box = Box{0, 0, 60, 60};
    outside.exitStatus = kExitBadBox;
    outside.error = std::string(image) + ": box 0,0,60,60 is empty or not inside the 48x40 image";
    want += FormatJson(outside, names);
  }
  // Nine items in all: four for each readable image and one for the absent file. The text must be
  // identical whether they are taken by one thread or spread over eight.
  for (const char* threads : {"1", "3", "8"}) {
    SCOPED_TRACE(threads);
    const Outcome o = Run(std::string("recognise glyph.pgm absent.pgm second.pgm --json --top 3 ") +
                          "--box 2,2,30,30 --boxes boxes.txt --threads " + threads);
    EXPECT_EQ(o.status, kExitBadBox) << o.err;  // the largest status of any item
    EXPECT_EQ(o.out, want);
  }
  // One image, many boxes: shared among the threads, printed in order.
  std::string many = "recognise glyph.pgm --tsv --top 2 --threads 4";
  std::string manyWant;
  for (std::int32_t k = 0; k < 40; ++k) {
    // Left runs over 0-6, top 0-4, right 40-47 and bottom 33-39, so each box is non-empty and
    // inside the 48x40 image. k = 39 gives 4,4,47,37. No two of the forty are alike, so lines
    // printed out of order cannot match.
    const Box b{k % 7, k % 5, 40 + k % 8, 33 + k % 7};
    many += " --box " + std::to_string(b.left) + "," + std::to_string(b.top) + "," +
            std::to_string(b.right) + "," + std::to_string(b.bottom);
    manyWant += FormatTsv(Expected(b, false, Field::kChinese, 0, 4398, 2), names);
  }
  const Outcome o = Run(many);
  EXPECT_EQ(o.status, kExitRecognised) << o.err;
  EXPECT_EQ(o.out, manyWant);
}

TEST_F(CliProcess, ProgressGoesToStderrOnlyWhenAsked) {
  WriteDataFiles();
  // Two boxes make two items, which is where the 2/2 below comes from.
  const std::string batch = "recognise glyph.pgm --tsv --box 6,3,40,35 --box 8,5,38,34";
  // Without a terminal a short run prints no progress: it is over before the first line is due.
  const Outcome quiet = Run(batch);
  EXPECT_EQ(quiet.status, kExitRecognised);
  EXPECT_EQ(quiet.err, "");
  // Run() sends stderr to a file, so it is the option, not a terminal, that must bring the
  // progress out.
  const Outcome shown = Run(batch + " --progress");
  EXPECT_EQ(shown.status, kExitRecognised);
  EXPECT_EQ(shown.out, quiet.out);  // stdout holds the results alone
  EXPECT_NE(shown.err.find("recognising"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("2/2"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("100.0%"), std::string::npos) << shown.err;
}

TEST_F(CliProcess, StandardInputAndAPipe) {
  WriteDataFiles();
  const CodeNames names(CharsetText());
  // The image is named "-" in the output too, which is why Expected() is given that name below.
  const Outcome o = Run("recognise - --json --box 6,3,40,35", "cat glyph.pgm |");
  ASSERT_EQ(o.status, kExitRecognised) << o.err;
  EXPECT_EQ(o.out, FormatJson(Expected(Box{6, 3, 40, 35}, false, Field::kChinese, 0, 4398, 10, "-"),
                              names));
  // An endless stream: refused from its first bytes, not read to the end.
  const Outcome endless = Run("recognise -", "yes P5 |");
  // The stream repeats "P5", the mark that opens a binary PGM, so it looks right at first and then
  // has another "P5" where the width belongs. A program that read on to the end would never return
  // from Run().
  EXPECT_EQ(endless.status, kExitImageUnreadable) << endless.err;
  EXPECT_NE(endless.err.find("standard input"), std::string::npos) << endless.err;
}

TEST_F(CliProcess, ModelDirectoryFromTheOptionOrTheEnvironment) {
  // A directory apart from the program's, so that finding the model there depends on the option or
  // the variable.
  idchar_test::TempDir models;
  WriteDataFiles(models.path());
  // The Expected() engine reads the same files from the program's directory.
  fs::copy_file(models.File("IdCardCode.dat"), lib_.File("IdCardCode.dat"));
  fs::copy_file(models.File("chinese.lib"), lib_.File("chinese.lib"));
  const CodeNames names(CharsetText());
  // Has to be worked out before the model is removed below, since Expected() loads it from lib_.
  const std::string want =
      FormatJson(Expected(Box{6, 3, 40, 35}, false, Field::kChinese, 0, 4398, 10), names);
  // Leaves the program's own directory without a model, so a correct answer can only come from the
  // directory it was told to use.
  fs::remove(lib_.File("chinese.lib"));
  const std::string args = "recognise glyph.pgm --json --box 6,3,40,35";
  EXPECT_EQ(Run(args + " --model-dir '" + models.path() + "'").out, want);
  // Run() would strip IDCHAR_MODEL_DIR from the environment, so this command is put together by
  // hand.
  const std::string command = "cd '" + work_.path() + "' && IDCHAR_MODEL_DIR='" + models.path() +
                              "' '" + lib_.File("idchar") + "' " + args + " >'" +
                              work_.File("env.txt") + "'";
  // A raw wait status of 0 means a normal exit with code 0.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<std::uint8_t> out = idchar_test::ReadFileBytes(work_.File("env.txt"));
  EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

TEST_F(CliProcess, FileNamesThatAreNotUtf8StayValidJson) {
  WriteDataFiles();
  // The shell's printf below produces the same two bytes from octal: \377 is FF and \376 is FE.
  const std::string name = "card-\xFF\xFE.pgm";
  fs::copy_file(work_.File("glyph.pgm"), work_.File(name));
  const Outcome o =
      Run("recognise \"$(printf 'card-\\377\\376.pgm')\" \"$(printf 'absent-\\377.pgm')\" --json");
  const std::vector<Json> lines = JsonLines(o.out);
  ASSERT_EQ(lines.size(), 2u) << o.out;
  // Each invalid byte becomes a U+FFFD of its own, EF BF BD in UTF-8, hence two in a row.
  EXPECT_EQ(lines[0]["image"], "card-\xEF\xBF\xBD\xEF\xBF\xBD.pgm");
  EXPECT_EQ(lines[0]["status"], 1);
  EXPECT_EQ(lines[1]["error"]["status"], kExitImageMissing);
}

TEST_F(CliProcess, CheckModelTellsADamagedModelAndNamesAMissingFile) {
  // Runs before WriteDataFiles(), while the program's directory still has neither file.
  const Outcome missing = Run("check-model --json");
  EXPECT_EQ(missing.status, kExitNoEngine) << missing.err;
  const std::vector<Json> lines = JsonLines(missing.out);
  ASSERT_EQ(lines.size(), 1u) << missing.out;
  EXPECT_EQ(lines[0]["error"]["status"], kExitNoEngine);
  EXPECT_NE(lines[0]["error"]["message"].get<std::string>().find("IdCardCode.dat: missing"),
            std::string::npos)
      << missing.out;

  // A model file of the right length, all zeros: it loads, and is told apart.
  WriteDataFiles();
  // Replaces only the model and keeps the code table. The length must be exact, as a file of
  // another size is refused when loading, as the 1000-byte one in TheMissingDataFileIsNamed.
  idchar_test::WriteFileBytes(lib_.File("chinese.lib"),
                              std::vector<std::uint8_t>(classes::kModelFileBytes, 0));
  const Outcome zeros = Run("check-model '" + lib_.path() + "' --json");
  EXPECT_EQ(zeros.status, 1) << zeros.err;
  const std::vector<Json> checked = JsonLines(zeros.out);
  ASSERT_EQ(checked.size(), 1u) << zeros.out;
  EXPECT_EQ(checked[0]["looks_trained"], false);
  EXPECT_EQ(checked[0]["directory"], lib_.path());
  EXPECT_EQ(Run("check-model --frobnicate").status, kExitUsage);
}

TEST_F(CliProcess, InkBoxAndRejection) {
  WriteDataFiles();
  GreyImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels = GlyphPixels();
  Box ink;
  // Runs the box search in this process on the same pixels; without --box the program has to
  // arrive at the same box by itself.
  ASSERT_TRUE(FindInkBox(image, &ink));
  const CodeNames names(CharsetText());
  const Outcome o = Run("recognise glyph.pgm --json");
  ASSERT_EQ(o.status, kExitRecognised) << o.err;
  EXPECT_EQ(o.out, FormatJson(Expected(ink, true, Field::kChinese, 0, 4398, 10), names));
  // Literal bounds, so that a mistake shared by the program and FindInkBox() cannot go unnoticed.
  // The last stroke column is 37 and the last row 33; right and bottom are one more.
  EXPECT_EQ(ink.left, 8);  // the glyph's strokes
  EXPECT_EQ(ink.top, 5);
  EXPECT_EQ(ink.right, 38);
  EXPECT_EQ(ink.bottom, 34);

  // A flat page: the whole of it goes to the engine, which rejects it.
  WritePgm(work_.File("flat.pgm"), std::vector<std::uint8_t>(kWidth * kHeight, 200));
  const Outcome flat = Run("recognise flat.pgm");
  EXPECT_EQ(flat.status, kExitRejected);
  // There is no "(ink)" after the box, since no ink was found and the full page stands in for it.
  EXPECT_EQ(flat.out,
            "flat.pgm: 48x40, box 0,0,48,40, classes 0-4398 (chinese)\n"
            "rejected: the box has no contrast\n");
}

#endif

}  // namespace
}  // namespace cli
}  // namespace idchar
