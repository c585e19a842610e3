// The read commands as a user runs them: clear messages and documented exit
// statuses for bad input; the JSON of a good run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "read_fixture.h"

namespace {

// Runs the built idchar program through the shell and checks what a caller sees: exit status,
// standard output and standard error. Idchar() sends both streams to temporary files, reads them
// back into a CommandRun and deletes them. The fixture supplies one real image and one file that
// is no image, written before each test and removed after it. Tests that need a trained model
// first check that it loads in this process, then pass the same directory to the command.
struct CommandRun {
  int status = -1;
  std::string out, err;
};

// The process id keeps test programs running side by side apart. Within one process a name always
// gives the same path, so two runs at once would overwrite each other's output.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "/idchar_read_" + std::to_string(::getpid()) + "_" + name;
}

// `args` goes to the shell unquoted, so it splits at spaces; a path containing one would arrive as
// two arguments.
CommandRun Idchar(const std::string& args) {
  const std::string out = TempPath("stdout"), err = TempPath("stderr");
  const std::string command =
      std::string(IDCHAR_BINARY_DIR) + "/bin/idchar " + args + " >" + out + " 2>" + err;
  CommandRun r;
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not the exit code, so the code has to be extracted.
  // Anything but a normal exit becomes -1, which no test expects.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // A file that cannot be opened gives an empty string, not an error.
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  r.out = slurp(out);
  r.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

class ReadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = TempPath("line.png");
    // cv::Mat takes rows first: this page is 200 wide and 60 high, the "200x60" expected in the
    // box message.
    cv::Mat page(60, 200, CV_8UC3, cv::Scalar(240, 240, 240));
    cv::rectangle(page, cv::Rect(20, 10, 30, 40), cv::Scalar(20, 20, 20), 3);
    ASSERT_TRUE(cv::imwrite(image_, page));
    garbage_ = TempPath("garbage.png");
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command reads it.
    std::ofstream(garbage_) << "not an image at all";
  }
  // Also runs when SetUp fails or a test skips; removing a file that does not exist does no harm.
  void TearDown() override {
    std::remove(image_.c_str());
    std::remove(garbage_.c_str());
  }
  std::string image_, garbage_;
};

TEST_F(ReadCommands, BadInputGetsAMessageAndItsStatus) {
  struct Case {
    std::string args;
    int status;
    const char* message;
  };
  // Each case breaks one thing. Box 150,10,260,50 ends at 260, past the width of 200; box
  // 50,10,50,50 has equal left and right edges, so no width.
  const Case cases[] = {
      {"read-line " + image_ + " --box 0,0,100,50 --field colour", 2, "unknown field 'colour'"},
      {"read-line " + image_ + " --box 0,0,100 --field name", 2, "--box wants L,T,R,B"},
      {"read-line " + image_ + " --field name", 2, "--box"},
      {"read-line /nonexistent/card.png --box 0,0,10,10 --field name", 3, "cannot open"},
      {"read-line " + garbage_ + " --box 0,0,10,10 --field name", 4, "not a PNG, JPEG or BMP"},
      {"read-line " + image_ + " --box 150,10,260,50 --field name", 5,
       "not inside the 200x60 image"},
      {"read-line " + image_ + " --box 50,10,50,50 --field name", 5, "is empty or not inside"},
      {"read-card", 2, "IMAGE"},
      {"read-line " + image_ + " --box 0,0,10,10 --field name --model /nonexistent", 6,
       "did not load"},
      {"read-card " + image_ + " --model /nonexistent", 6, "did not load"},
  };
  for (const Case& c : cases) {
    const CommandRun r = Idchar(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    // Errors go to standard error alone, so a script reading standard output never takes a message
    // for a result.
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
}

TEST_F(ReadCommands, HelpListsTheExitStatuses) {
  // Help that was asked for is a success: status 0, with the text on standard output.
  const CommandRun line = Idchar("read-line --help");
  EXPECT_EQ(line.status, 0);
  EXPECT_NE(line.out.find("exit status"), std::string::npos);
  const CommandRun card = Idchar("read-card --help");
  EXPECT_EQ(card.status, 0);
  EXPECT_NE(card.out.find("no card found"), std::string::npos);
}

TEST_F(ReadCommands, NoCardAndUnreadableImagesWithTheModel) {
  if (!idchar::read_test::TrainedModel()) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
  const char* env = std::getenv("IDCHAR_MODEL_DIR");
  // Chooses the directory as TrainedModel() does, so the command loads the model the skip check
  // found.
  const std::string model =
      " --model " + (env ? std::string(env) : std::string(IDCHAR_BINARY_DIR) + "/bin");
  // The little test page has no card in it; the garbage file is no image.
  const CommandRun r = Idchar("read-card --json " + image_ + " " + garbage_ + model);
  EXPECT_EQ(r.status, 4) << r.err;  // the worst of 1 (no card) and 4 (not an image)
  EXPECT_NE(r.err.find("no card found"), std::string::npos) << r.err;
  // With --json each image gives one line, in argument order, even when it fails.
  std::istringstream lines(r.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  const nlohmann::json a = nlohmann::json::parse(first), b = nlohmann::json::parse(second);
  EXPECT_EQ(a["file"], image_);
  EXPECT_EQ(a["error"], "no card found");
  EXPECT_FALSE(a.contains("fields"));
  EXPECT_EQ(b["file"], garbage_);
  EXPECT_FALSE(b.contains("fields"));

  // The box is the whole page: edges equal to the image's size are still inside. The drawn
  // rectangle is no character, so the keys are checked but not their values.
  const CommandRun line =
      Idchar("read-line --json " + image_ + " --box 0,0,200,60 --field sex" + model);
  // Must stop here on failure, since parsing empty output would throw and hide the error text.
  ASSERT_EQ(line.status, 0) << line.err;
  const nlohmann::json j = nlohmann::json::parse(line.out);
  for (const char* key : {"text", "confidence", "score", "chars", "checks"})
    EXPECT_TRUE(j.contains(key)) << key;
}

TEST_F(ReadCommands, CalibrationTablesThatCannotBeWrittenAreAnError) {
  if (!idchar::read_test::TrainedModel()) GTEST_SKIP() << "no trained model (set IDCHAR_MODEL_DIR)";
  const char* env = std::getenv("IDCHAR_MODEL_DIR");
  const std::string model =
      " --model " + (env ? std::string(env) : std::string(IDCHAR_BINARY_DIR) + "/bin");
  // One card at a fixed width keeps the run short. The option's value is a prefix to which file
  // names such as _chars.inc are added; its directory does not exist, so the write fails.
  const CommandRun r = Idchar(
      "eval-cards --count 1 --seed 1 --threads 1 --min-width 600 "
      "--max-width 600 --calibration-out /nonexistent/cal" +
      model);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("cannot write /nonexistent/cal_chars.inc"), std::string::npos) << r.err;
  // The success message must not appear once a write has failed.
  EXPECT_EQ(r.out.find("tables written"), std::string::npos) << r.out;
}

}  // namespace
