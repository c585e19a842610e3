// The command lines of the trainer, the evaluation and the renderer, run as
// processes: --help on stdout with status 0, --version, numbers checked and
// the wrong option named (status 2), and the faults found before any long
// work starts (an unwritable --out, a model directory lacking a file).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// The status stays -1 when a program was not run or did not exit normally, so such a run cannot
// match the statuses 0, 1, 2 and 6 that the tests expect.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class ToolOptions : public ::testing::Test {
 protected:
  // Runs bin/PROGRAM with `args` (shell words) and `environment` settings;
  // sets missing_ when it is not built.
  Outcome Run(const std::string& program, const std::string& args,
              const std::string& environment = "") {
    // The programs are looked for in the directory that holds the shared library.
    const fs::path path = fs::path(IDCHAR_SHARED_LIBRARY).parent_path() / program;
    Outcome o;
    if (!fs::exists(path)) {
      // A skip has to be raised in the test body, so this only sets a flag. Callers check it
      // before they judge the outcome, which is blank here.
      missing_ = true;
      return o;
    }
    // env first drops a model directory inherited from the caller's shell, then applies the test's
    // own settings, so the order matters. The arguments go in unquoted for the shell to split,
    // which is why callers quote their paths. Reading from /dev/null gives end of file at once
    // instead of a wait for input.
    const std::string command = "env -u IDCHAR_MODEL_DIR " + environment + " '" + path.string() +
                                "' " + args + " >'" + dir_.File("out") + "' 2>'" +
                                dir_.File("err") + "' </dev/null";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be extracted from
    // it.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The next run overwrites both capture files, so their contents are copied into the outcome
    // now.
    const std::vector<std::uint8_t> out = idchar_test::ReadFileBytes(dir_.File("out"));
    const std::vector<std::uint8_t> err = idchar_test::ReadFileBytes(dir_.File("err"));
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    return o;
  }

  idchar_test::TempDir dir_;
  bool missing_ = false;
};

TEST_F(ToolOptions, HelpAndVersionOnStandardOutput) {
  for (const char* program : {"idchar-train", "idchar-eval", "idchar-render", "make_codes"}) {
    SCOPED_TRACE(program);
    const Outcome help = Run(program, "--help");
    // The skip returns from the whole test, so programs later in the list are not tried either.
    if (missing_) GTEST_SKIP() << program << " is not built";
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: " + std::string(program)), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome version = Run(program, "--version");
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(version.out.rfind(std::string(program) + " ", 0), 0u) << version.out;
  }
}

TEST_F(ToolOptions, BadValuesAndUnknownOptionsAreNamed) {
  struct Case {
    const char* program;
    std::string args;
    const char* message;
  };
  // The rows cover text that is no number (abc), a number with a tail (12x), numbers that parse
  // but are refused (-1, 4410), an unknown option and missing arguments. The message is a part of
  // what standard error must say.
  const Case cases[] = {
      {"idchar-train", "--ridge abc", "--ridge"},
      {"idchar-train", "--ridge -1", "--ridge"},
      {"idchar-train", "--samples 12x", "--samples"},
      {"idchar-train", "--seed xyz", "--seed"},
      {"idchar-train", "--small-share 2", "--small-share"},
      {"idchar-train", "--classes 4410", "--classes"},
      {"idchar-train", "--classes 3-x", "--classes"},
      {"idchar-train", "--frobnicate", "--frobnicate"},
      {"idchar-eval", "--model-dir . --seed xyz", "--seed"},
      {"idchar-eval", "--model-dir . --threads -2", "--threads"},
      {"idchar-eval", "--model-dir . --sizes huge", "--sizes"},
      {"idchar-eval", "--model-dir . --fields family,names", "--fields"},
      {"idchar-render", "--out a.png --em abc --char X", "--em"},
      {"idchar-render", "--out a.png --gallery many", "--gallery"},
      {"idchar-render", "--out a.png", "--char C or --gallery N"},
      {"make_codes", "only-one", "out is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const Outcome o = Run(c.program, c.args);
    if (missing_) GTEST_SKIP() << c.program << " is not built";
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(ToolOptions, FaultsAreFoundBeforeTheLongWork) {
  // An --out that cannot be written: refused before any rendering.
  const Outcome train = Run("idchar-train", "--out '" + dir_.File("no/such/dir/m.lib") + "'");
  if (missing_) GTEST_SKIP() << "the trainer is not built";
  // Status 1 marks a fault with a file, as against 2 for a faulty command line.
  EXPECT_EQ(train.status, 1);
  EXPECT_NE(train.err.find("cannot write " + dir_.File("no/such/dir/m.lib")), std::string::npos)
      << train.err;
  EXPECT_EQ(train.err.find("rendered"), std::string::npos) << train.err;

  // A model directory lacking a file: the file is named.
  fs::create_directory(dir_.File("models"));
  Outcome eval = Run("idchar-eval", "--model-dir '" + dir_.File("models") + "'");
  EXPECT_EQ(eval.status, 6);
  EXPECT_NE(eval.err.find(dir_.File("models") + "/IdCardCode.dat: missing"), std::string::npos)
      << eval.err;
  // Three bytes make the file present but are shorter than the table's 16-byte header. The run
  // must still go on to name the second file as missing.
  idchar_test::WriteFileBytes(dir_.File("models/IdCardCode.dat"), {1, 2, 3});
  eval = Run("idchar-eval", "--model-dir '" + dir_.File("models") + "'");
  EXPECT_EQ(eval.status, 6);
  EXPECT_NE(eval.err.find(dir_.File("models") + "/chinese.lib: missing"), std::string::npos)
      << eval.err;
  // The same directory from the environment.
  eval = Run("idchar-eval", "", "IDCHAR_MODEL_DIR='" + dir_.File("models") + "'");
  EXPECT_EQ(eval.status, 6);
  EXPECT_NE(eval.err.find(dir_.File("models") + "/chinese.lib: missing"), std::string::npos)
      << eval.err;
}

}  // namespace

#else
// Keeps a skipped entry in the test results on Windows, where the wait status macros are not
// included.
TEST(ToolOptions, NeedsAPosixShell) { GTEST_SKIP() << "runs the tools through a POSIX shell"; }
#endif
