// Argument parsing of `idchar recognise`: what each option sets, and the
// mistakes that must be refused with a message naming the option rather than
// guessed at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#if __has_include("recognise_arguments.h")
#include "recognise_arguments.h"
#include "support/temp_dir.h"

namespace idchar {
namespace cli {
namespace {

// The options as the command parses them, checks included.
bool Parse(const std::vector<std::string>& args, RecogniseOptions* o, std::string* error) {
  // AddRecogniseOptions ties the app's options to `a`, so `a` has to live until the parse is over.
  // `o` is handed over only to FinishRecogniseOptions, so an error thrown by CLI11 leaves it as
  // the caller made it.
  CLI::App app;
  RecogniseArguments a;
  AddRecogniseOptions(&app, &a);
  // The vector overload of parse() takes arguments from the back, so {"--top", "5"} has to arrive
  // as {"5", "--top"}; in plain order the value would come before its option.
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11's order
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return false;
  }
  return FinishRecogniseOptions(a, o, error);
}

// For arguments that must be accepted. ASSERT_TRUE cannot be used in a function that returns a
// value, so after a refusal the test is marked failed but goes on with whatever `o` holds.
RecogniseOptions Parsed(const std::vector<std::string>& args) {
  RecogniseOptions o;
  std::string error;
  EXPECT_TRUE(Parse(args, &o, &error)) << error;
  return o;
}

TEST(CliOptions, Defaults) {
  const RecogniseOptions o = Parsed({"card.png"});
  EXPECT_EQ(o.images, std::vector<std::string>{"card.png"});
  EXPECT_TRUE(o.boxes.empty());
  EXPECT_EQ(o.field, Field::kChinese);
  EXPECT_EQ(o.first, 0);
  // `last` is inclusive: 0-4398 covers 4399 classes.
  EXPECT_EQ(o.last, 4398);
  EXPECT_EQ(o.top, 10);
  EXPECT_EQ(o.output, Output::kTable);
  EXPECT_EQ(o.threads, 0);
}

TEST(CliOptions, FieldsAndRangesSelectTheClasses) {
  struct Case {
    std::vector<std::string> args;
    Field field;
    std::int32_t first, last;
  };
  // The number classes start at 4399, right after the last Chinese one, and the surnames are the
  // first 713 of the Chinese range. Bounds given through --range are reported as Field::kRange,
  // and 4409 is the highest class they may name.
  const Case cases[] = {
      {{"a.png", "--field", "chinese"}, Field::kChinese, 0, 4398},
      {{"a.png", "--field", "surname"}, Field::kSurname, 0, 712},
      {{"a.png", "--field=number"}, Field::kNumber, 4399, 4409},
      {{"a.png", "--range", "100-200"}, Field::kRange, 100, 200},
      {{"--range=0-4409", "a.png"}, Field::kRange, 0, 4409},
      {{"a.png", "--range", "7-7"}, Field::kRange, 7, 7},  // fewer than ten classes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RecogniseOptions o = Parsed(c.args);
    EXPECT_EQ(o.field, c.field);
    EXPECT_EQ(o.first, c.first);
    EXPECT_EQ(o.last, c.last);
  }
}

TEST(CliOptions, BoxesImagesAndOutputs) {
  // Each --box takes a single value, its numbers split by commas or by spaces, so x.pgm and y.png
  // are still collected as images although options stand around them.
  RecogniseOptions o =
      Parsed({"--box", "3,4,25,30", "--top=5", "--json", "x.pgm", "--box", "0 0 9 9", "y.png"});
  ASSERT_EQ(o.boxes.size(), 2u);
  EXPECT_EQ(o.boxes[0].left, 3);
  EXPECT_EQ(o.boxes[0].top, 4);
  EXPECT_EQ(o.boxes[0].right, 25);
  EXPECT_EQ(o.boxes[0].bottom, 30);
  EXPECT_EQ(o.boxes[1].right, 9);
  EXPECT_EQ(o.top, 5);
  EXPECT_EQ(o.output, Output::kJson);
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(o.images, (std::vector<std::string>{"x.pgm", "y.png"}));
  // Negative bounds parse; whether they fit the image is checked later.
  EXPECT_EQ(Parsed({"--box=-1,0,5,5", "x.pgm"}).boxes[0].left, -1);
  // Here the value starts with '-' and stands apart from its option, yet it must not be taken for
  // an option itself.
  EXPECT_EQ(Parsed({"--box", "-1,0,5,5", "x.pgm"}).boxes[0].left, -1);
  // After "--" a path may start with '-'.
  EXPECT_EQ(Parsed({"--", "-odd.png"}).images[0], "-odd.png");
  EXPECT_EQ(Parsed({"-"}).images[0], "-");
  o = Parsed({"a.png", "--tsv", "--header", "--threads", "3", "--model-dir", "m"});
  EXPECT_EQ(o.output, Output::kTsv);
  EXPECT_TRUE(o.header);
  EXPECT_EQ(o.threads, 3);
  EXPECT_EQ(o.modelDir, "m");
}

TEST(CliOptions, BoxFile) {
  idchar_test::TempDir dir;
  // The text mixes the accepted layouts: a comment line, a blank line, leading spaces, a comment
  // after the numbers, a CR LF ending and a last line without a newline. Three boxes come out of
  // it.
  const std::string text =
      "# boxes of the name field\n1,2,3,4\n\n  5 6 7 8  # second\r\n9,10,11,12";
  idchar_test::WriteFileBytes(dir.File("boxes.txt"),
                              std::vector<std::uint8_t>(text.begin(), text.end()));
  const RecogniseOptions o =
      Parsed({"a.png", "--box", "0,0,1,1", "--boxes", dir.File("boxes.txt")});
  ASSERT_EQ(o.boxes.size(), 4u);  // --box first, then the file's in order
  EXPECT_EQ(o.boxes[1].left, 1);
  EXPECT_EQ(o.boxes[2].bottom, 8);
  EXPECT_EQ(o.boxes[3].top, 10);

  std::vector<Box> boxes;
  std::string error;
  // The second line is one number short; the message counts lines from 1.
  EXPECT_FALSE(ParseBoxList("1,2,3,4\n1,2,3\n", &boxes, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  RecogniseOptions unused;
  EXPECT_FALSE(Parse({"a.png", "--boxes", dir.File("absent.txt")}, &unused, &error));
  EXPECT_NE(error.find("--boxes"), std::string::npos) << error;
}

TEST(CliOptions, MistakesAreRefusedWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each message is a fragment that the error must contain. The numeric cases sit just past a
  // limit: 4410 is one above the last class, 0 and 11 lie either side of the 1-10 allowed for
  // --top, and 99999999999 does not fit in 32 bits.
  const Case cases[] = {
      {{}, "IMAGE is required"},
      {{"a.png", "--frobnicate"}, "--frobnicate"},
      {{"a.png", "--box"}, "--box"},
      {{"a.png", "--box", "1,2,3"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,3,4,5"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,3,x"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,,4"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,3,99999999999"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--field", "name"}, "--field"},
      {{"a.png", "--field", "number", "--range", "1-20"}, "excludes"},
      {{"a.png", "--range", "20-10"}, "FIRST <= LAST"},
      {{"a.png", "--range", "0-4410"}, "LAST <= 4409"},
      {{"a.png", "--range", "-1-5"}, "FIRST-LAST"},
      {{"a.png", "--range", "5"}, "FIRST-LAST"},
      {{"a.png", "--range", "1-2-3"}, "FIRST-LAST"},
      {{"a.png", "--range", "+1-5"}, "FIRST-LAST"},
      {{"a.png", "--top", "0"}, "--top"},
      {{"a.png", "--top", "11"}, "--top"},
      {{"a.png", "--top", "3x"}, "--top"},
      {{"a.png", "--threads", "many"}, "--threads"},
      {{"a.png", "--json", "--tsv"}, "excludes"},
      {{"a.png", "--header"}, "--tsv"},
      {{"-", "-"}, "standard input"},
      {{"--"}, "IMAGE is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RecogniseOptions o;
    // Filled beforehand because an empty list could not show that a refused parse had cleared it.
    o.images = {"untouched"};
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(o.images, std::vector<std::string>{"untouched"});  // nothing half-parsed leaks out
  }
}

}  // namespace
}  // namespace cli
}  // namespace idchar

#else
TEST(CliOptions, NeedsTheIdcharCommand) { GTEST_SKIP() << "the idchar command is not built"; }
#endif
