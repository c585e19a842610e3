// Argument parsing of `idchar recognise`: what each option sets, and the
// mistakes that must be refused with a message rather than guessed at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The command's pieces are compiled into this test: tests link the engine only.
#include "../tools/idchar/cli_options.cpp"

namespace idchar {
namespace cli {
namespace {

RecogniseOptions Parsed(const std::vector<std::string>& args) {
  RecogniseOptions o;
  std::string error;
  EXPECT_TRUE(ParseRecogniseArgs(args, &o, &error)) << error;
  return o;
}

TEST(CliOptions, Defaults) {
  const RecogniseOptions o = Parsed({"card.png"});
  EXPECT_EQ(o.image, "card.png");
  EXPECT_FALSE(o.haveBox);
  EXPECT_EQ(o.field, Field::kChinese);
  EXPECT_EQ(o.first, 0);
  EXPECT_EQ(o.last, 4398);
  EXPECT_EQ(o.top, 10);
  EXPECT_FALSE(o.json);
}

TEST(CliOptions, FieldsAndRangesSelectTheClasses) {
  struct Case {
    std::vector<std::string> args;
    Field field;
    std::int32_t first, last;
  };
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

TEST(CliOptions, BoxTopJsonAndPaths) {
  RecogniseOptions o = Parsed({"--box", "3,4,25,30", "--top=5", "--json", "x.pgm"});
  EXPECT_TRUE(o.haveBox);
  EXPECT_EQ(o.box.left, 3);
  EXPECT_EQ(o.box.top, 4);
  EXPECT_EQ(o.box.right, 25);
  EXPECT_EQ(o.box.bottom, 30);
  EXPECT_EQ(o.top, 5);
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.image, "x.pgm");
  // Negative bounds parse; whether they fit the image is checked later.
  o = Parsed({"--box=-1,0,5,5", "x.pgm"});
  EXPECT_EQ(o.box.left, -1);
  // After "--" a path may start with '-'.
  EXPECT_EQ(Parsed({"--", "-odd.png"}).image, "-odd.png");
  EXPECT_EQ(Parsed({"-"}).image, "-");
  EXPECT_TRUE(Parsed({"--help"}).help);  // no image needed for help
}

TEST(CliOptions, MistakesAreRefusedWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "no image"},
      {{"a.png", "b.png"}, "one image only"},
      {{"a.png", "--frobnicate"}, "unknown option"},
      {{"a.png", "--box"}, "needs a value"},
      {{"a.png", "--box", "1,2,3"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,3,4,5"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,3,x"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,,4"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,3,99999999999"}, "LEFT,TOP,RIGHT,BOTTOM"},
      {{"a.png", "--box", "1,2,3,4", "--box", "1,2,3,4"}, "twice"},
      {{"a.png", "--field", "name"}, "chinese, surname or number"},
      {{"a.png", "--field", "number", "--range", "1-20"}, "one of --field and --range"},
      {{"a.png", "--field", "number", "--field", "number"}, "one of --field and --range"},
      {{"a.png", "--range", "20-10"}, "FIRST <= LAST"},
      {{"a.png", "--range", "0-4410"}, "LAST <= 4409"},
      {{"a.png", "--range", "-1-5"}, "FIRST-LAST"},
      {{"a.png", "--range", "5"}, "FIRST-LAST"},
      {{"a.png", "--range", "1-2-3"}, "FIRST-LAST"},
      {{"a.png", "--range", "+1-5"}, "FIRST-LAST"},
      {{"a.png", "--top", "0"}, "1 to 10"},
      {{"a.png", "--top", "11"}, "1 to 10"},
      {{"a.png", "--top", "3x"}, "1 to 10"},
      {{"a.png", "--top", "2", "--top", "3"}, "twice"},
      {{"--"}, "no image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RecogniseOptions o;
    o.image = "untouched";
    std::string error;
    EXPECT_FALSE(ParseRecogniseArgs(c.args, &o, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(o.image, "untouched");  // nothing half-parsed leaks out
  }
}

}  // namespace
}  // namespace cli
}  // namespace idchar
