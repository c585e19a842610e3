// The idchar command as a process: a copy of the program and the shared
// library in a directory of their own, run from another working directory.
// Error paths must give their documented exit status and a message; with data
// files in place the output must be what the engine answers for the same
// pixels and box.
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

#if !defined(_WIN32)
#include <sys/wait.h>

// The command's pieces, compiled in to compute what it should print.
#include "../tools/idchar/cli_options.cpp"
#include "../tools/idchar/code_names.cpp"
#include "../tools/idchar/ink_box.cpp"
#include "../tools/idchar/result_format.cpp"
#include "../tools/make_codes/charset_list.cpp"
#endif

namespace idchar {
namespace cli {
namespace {

#if defined(_WIN32)

TEST(CliProcess, NeedsAPosixShell) { GTEST_SKIP() << "runs the program through a POSIX shell"; }

#else

namespace fs = std::filesystem;

constexpr std::uint64_t kModelSeed = 5;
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
  std::vector<std::uint8_t> p(kWidth * kHeight);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      const bool stroke = (y >= 9 && y <= 11 && x >= 8 && x <= 37) ||
                          (x >= 20 && x <= 22 && y >= 5 && y <= 33) ||
                          (x - y >= 0 && x - y <= 2 && y >= 14 && y <= 30);
      p[y * kWidth + x] =
          static_cast<std::uint8_t>(stroke ? 25 + (x + y) % 15 : 215 + (x * 3 + y) % 25);
    }
  }
  return p;
}

void WritePgm(const std::string& path, const std::vector<std::uint8_t>& pixels) {
  const std::string header =
      "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), pixels.begin(), pixels.end());
  idchar_test::WriteFileBytes(path, bytes);
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = fs::path(IDCHAR_SHARED_LIBRARY).parent_path();
    if (!fs::exists(bin / "idchar")) GTEST_SKIP() << "the idchar program is not built";
    fs::copy_file(bin / "idchar", fs::path(lib_.path()) / "idchar");
    // The program asks for the library by its soname; copy every name of it.
    for (const fs::directory_entry& e : fs::directory_iterator(bin)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("libidchar.so", 0) == 0) fs::copy_file(e.path(), fs::path(lib_.path()) / name);
    }
    WritePgm(work_.File("glyph.pgm"), GlyphPixels());
  }

  Outcome Run(const std::string& args) {
    Outcome o;
    const std::string command = "cd '" + work_.path() + "' && '" + lib_.File("idchar") + "' " +
                                args + " >'" + work_.File("out.txt") + "' 2>'" +
                                work_.File("err.txt") + "'";
    const int raw = std::system(command.c_str());
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<std::uint8_t> out = idchar_test::ReadFileBytes(work_.File("out.txt"));
    const std::vector<std::uint8_t> err = idchar_test::ReadFileBytes(work_.File("err.txt"));
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    return o;
  }

  void WriteDataFiles() {
    const Outcome codes =
        Run("make-codes '" + CharsetPath() + "' '" + lib_.File("IdCardCode.dat") + "'");
    ASSERT_EQ(codes.status, 0) << codes.err;
    ASSERT_TRUE(idchar_test::WriteModelFile(lib_.File("chinese.lib"),
                                            idchar_test::MakeSyntheticModel(kModelSeed)));
  }

  // What the engine answers, in this process, for the glyph image.
  Recognition Expected(const Box& box, bool inkBox, Field field, std::int32_t first,
                       std::int32_t last, std::int32_t top) {
    auto engine = std::make_unique<Engine>();
    EXPECT_EQ(LoadEngineFrom(*engine, lib_.path()), kLoadOk);
    std::vector<std::uint8_t> pixels = GlyphPixels();
    std::vector<unsigned char*> rows;
    for (std::int32_t y = 0; y < kHeight; ++y) rows.push_back(pixels.data() + y * kWidth);
    CharImageInfo info{};
    info.pageRows = rows.data();
    info.top = box.top;
    info.bottom = box.bottom;
    info.left = box.left;
    info.right = box.right;
    info.width = box.right - box.left;
    info.height = box.bottom - box.top;
    RecogResult result{};
    RunRecognition(*engine, &info, &result, first, last);
    ReleaseEngine(*engine);

    Recognition r;
    r.image = "glyph.pgm";
    r.width = kWidth;
    r.height = kHeight;
    r.box = box;
    r.inkBox = inkBox;
    r.field = field;
    r.first = first;
    r.last = last;
    r.status = result.status;
    for (int k = 0; k < kMaxCandidates; ++k) {
      r.codes[k] = result.codes[k];
      r.distances[k] = result.distances[k];
    }
    r.shown = result.status == 1 ? std::min(top, last - first + 1) : 0;
    return r;
  }

  idchar_test::TempDir lib_;   // program, library, data files
  idchar_test::TempDir work_;  // working directory, images, output
};

TEST_F(CliProcess, ErrorsGiveTheirExitStatusAndAMessage) {
  idchar_test::WriteFileBytes(work_.File("text.png"), {'n', 'o', 't', '\n'});
  struct Case {
    std::string args;
    int status;
    const char* message;  // in stderr
  };
  const Case cases[] = {
      {"", kExitUsage, "usage: idchar COMMAND"},
      {"paint", kExitUsage, "unknown command 'paint'"},
      {"recognise", kExitUsage, "no image"},
      {"recognise glyph.pgm --top 0", kExitUsage, "1 to 10"},
      {"recognise glyph.pgm --range 9-3", kExitUsage, "FIRST <= LAST"},
      {"recognise absent.png", kExitImageMissing, "absent.png: cannot open"},
      {"recognise text.png", kExitImageUnreadable, "text.png: not a readable image"},
      {"recognise glyph.pgm --box 0,0,49,10", kExitBadBox, "not inside the 48x40 image"},
      {"recognise glyph.pgm --box -1,0,10,10", kExitBadBox, "not inside"},
      {"recognise glyph.pgm --box 5,5,5,9", kExitBadBox, "empty"},
      // No data files beside the library: the load fails, and says where it looked.
      {"recognise glyph.pgm", kExitNoEngine, "IdCardCode.dat and chinese.lib"},
      {"make-codes", 2, "usage: make_codes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_NE(Run("recognise glyph.pgm").err.find(lib_.path()), std::string::npos);
}

TEST_F(CliProcess, HelpTexts) {
  for (const char* args :
       {"--help", "help", "help recognise", "recognise --help", "make-codes --help"}) {
    SCOPED_TRACE(args);
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("usage:"), std::string::npos);
  }
  EXPECT_NE(Run("help").out.find("6  the engine did not load"), std::string::npos);
}

TEST_F(CliProcess, OneDataFileMissingStillFailsTheLoad) {
  const Outcome codes =
      Run("make-codes '" + CharsetPath() + "' '" + lib_.File("IdCardCode.dat") + "'");
  ASSERT_EQ(codes.status, 0) << codes.err;
  EXPECT_EQ(Run("recognise glyph.pgm").status, kExitNoEngine);
}

TEST_F(CliProcess, PrintsWhatTheEngineAnswers) {
  WriteDataFiles();
  const CodeNames names(CharsetText());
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
    ASSERT_EQ(want.status, 1);
    EXPECT_EQ(o.out, FormatJson(want, names));
    const Outcome table = Run("recognise glyph.pgm --box 6,3,40,35 " + c.options);
    EXPECT_EQ(table.out, FormatText(want, names));
  }
}

TEST_F(CliProcess, InkBoxAndRejection) {
  WriteDataFiles();
  GreyImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.pixels = GlyphPixels();
  Box ink;
  ASSERT_TRUE(FindInkBox(image, &ink));
  const CodeNames names(CharsetText());
  const Outcome o = Run("recognise glyph.pgm --json");
  ASSERT_EQ(o.status, kExitRecognised) << o.err;
  EXPECT_EQ(o.out, FormatJson(Expected(ink, true, Field::kChinese, 0, 4398, 10), names));
  EXPECT_EQ(ink.left, 8);  // the glyph's strokes
  EXPECT_EQ(ink.top, 5);
  EXPECT_EQ(ink.right, 38);
  EXPECT_EQ(ink.bottom, 34);

  // A flat page: the whole of it goes to the engine, which rejects it.
  WritePgm(work_.File("flat.pgm"), std::vector<std::uint8_t>(kWidth * kHeight, 200));
  const Outcome flat = Run("recognise flat.pgm");
  EXPECT_EQ(flat.status, kExitRejected);
  EXPECT_EQ(flat.out,
            "flat.pgm: 48x40, box 0,0,48,40, classes 0-4398 (chinese)\n"
            "rejected: the box has no contrast\n");
}

#endif

}  // namespace
}  // namespace cli
}  // namespace idchar
