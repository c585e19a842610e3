// End to end through the six exports only: a copy of the shared library and
// its data files in a directory of their own, called from another working
// directory, each test on a freshly loaded module.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "idchar.h"
#include "support/guarded_page.h"
#include "support/synthetic_data.h"
#include "support/temp_dir.h"

namespace {

using idchar_test::CodeTableFileOptions;
using idchar_test::GuardedPage;
using idchar_test::SyntheticModel;
using idchar_test::TempDir;

// Opens a copy of the shared library at run time, next to data files generated from this seed, and
// calls it only through exports looked up by name. SetUp writes the files, changes the working
// directory, then opens the module; each test calls load itself, and one that needs other data
// writes it before that call. Results are judged from the raw record: Fresh fills it with 0xEE, so
// bytes a call left alone can be told from bytes it wrote. ConstantModelTest swaps in a model
// whose ranking can be worked out by hand.
constexpr std::uint64_t kSeed = 99;

// The module mechanics of the platform: load a library file by path, find an
// export, unload; and the working directory.
#if defined(_WIN32)
using ModuleHandle = HMODULE;
const char kLibraryFileName[] = "idchar.dll";
ModuleHandle OpenModule(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* FindExport(ModuleHandle m, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(m, name));
}
void CloseModule(ModuleHandle m) { FreeLibrary(m); }
// GetLastError holds only the latest error of the calling thread, so this has to run before
// another system call replaces it.
std::string ModuleError() { return "error " + std::to_string(GetLastError()); }
bool GetWorkingDirectory(char* buffer, int size) { return _getcwd(buffer, size) != nullptr; }
int ChangeDirectory(const char* path) { return _chdir(path); }
#else
using ModuleHandle = void*;
const char kLibraryFileName[] = "libidchar.so";
ModuleHandle OpenModule(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps the
  // module's symbols from serving libraries loaded afterwards.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindExport(ModuleHandle m, const char* name) { return dlsym(m, name); }
void CloseModule(ModuleHandle m) { dlclose(m); }
std::string ModuleError() { return dlerror(); }
bool GetWorkingDirectory(char* buffer, int size) {
  return getcwd(buffer, static_cast<size_t>(size)) != nullptr;
}
int ChangeDirectory(const char* path) { return chdir(path); }
#endif

// The function pointers point into the module, so they may be called only while handle is open.
struct Library {
  ModuleHandle handle = nullptr;
  int32_t(IDCHAR_CALL* load)() = nullptr;
  void(IDCHAR_CALL* free)() = nullptr;
  int32_t(IDCHAR_CALL* recog)(const CharImageInfo*, RecogResult*, int32_t, int32_t) = nullptr;
  int32_t(IDCHAR_CALL* chinese)(const CharImageInfo*, RecogResult*) = nullptr;
  int32_t(IDCHAR_CALL* number)(const CharImageInfo*, RecogResult*) = nullptr;
  int32_t(IDCHAR_CALL* surname)(const CharImageInfo*, RecogResult*) = nullptr;
};

template <typename F>
void Resolve(ModuleHandle handle, const char* name, F& into) {
  into = reinterpret_cast<F>(FindExport(handle, name));
  // A failed ASSERT leaves only this function: SetUp goes on to the next name, so several missing
  // exports are reported in one run, and the test body is then skipped.
  ASSERT_NE(into, nullptr) << name;
}

// A character-like pattern: dark strokes on a light, slightly noisy ground.
std::uint8_t Glyph(std::int32_t x, std::int32_t y) {
  bool stroke = (y >= 8 && y <= 10 && x >= 4 && x <= 27) ||
                (x >= 14 && x <= 16 && y >= 4 && y <= 30) ||
                (x - y >= -2 && x - y <= 1 && y >= 14 && y <= 28);
  return stroke ? static_cast<std::uint8_t>(30 + (x * 7 + y * 3) % 20)
                : static_cast<std::uint8_t>(210 + (x * 13 + y * 5) % 30);
}

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    libraryPath_ = libDir_.File(kLibraryFileName);
    idchar_test::CopyFileBytes(IDCHAR_SHARED_LIBRARY, libraryPath_);
    model_ = idchar_test::MakeSyntheticModel(kSeed);
    codes_ = idchar_test::MakeSyntheticCodes(kSeed);
    WriteModel(model_);
    WriteCodes(codes_);
    char cwd[4096];
    ASSERT_TRUE(GetWorkingDirectory(cwd, sizeof cwd));
    oldCwd_ = cwd;
    // The data files are not in this directory, so a load that looked for them in the working
    // directory would fail.
    ASSERT_EQ(ChangeDirectory(otherDir_.path().c_str()), 0);
    lib_.handle = OpenModule(libraryPath_);
    ASSERT_NE(lib_.handle, nullptr) << ModuleError();
    Resolve(lib_.handle, "LoadGrayChineseLibrary", lib_.load);
    Resolve(lib_.handle, "FreeGrayChineseLibrary", lib_.free);
    Resolve(lib_.handle, "RecogGrayChineseChar", lib_.recog);
    Resolve(lib_.handle, "RecogGrayChineseCharEx", lib_.chinese);
    Resolve(lib_.handle, "RecogGrayNumberCharEx", lib_.number);
    Resolve(lib_.handle, "RecogGrayChineseFamilyName", lib_.surname);
  }
  // Runs after a failed SetUp too, hence the two checks: a null handle means there is no module to
  // release, an empty oldCwd_ that the directory was never changed. The engine is freed before the
  // module is closed, because the pointer leads into it. The old working directory is restored
  // before the fixture's members, the temporary directories among them, are destroyed.
  void TearDown() override {
    if (lib_.handle != nullptr) {
      lib_.free();
      CloseModule(lib_.handle);
    }
    if (!oldCwd_.empty()) {
      EXPECT_EQ(ChangeDirectory(oldCwd_.c_str()), 0);
    }
  }

  // sizeDelta changes the file's length against the exact size: -1 gives a file one byte short,
  // 4096 one with extra bytes at the end.
  void WriteModel(const SyntheticModel& model, std::int64_t sizeDelta = 0) {
    ASSERT_TRUE(idchar_test::WriteModelFile(libDir_.File("chinese.lib"), model, sizeDelta));
  }
  void WriteCodes(const std::vector<std::uint16_t>& codes,
                  const CodeTableFileOptions& options = {}) {
    ASSERT_TRUE(idchar_test::WriteCodeTableFile(libDir_.File("IdCardCode.dat"), codes, options));
  }

  // right and bottom are exclusive, so width equals right - left. Box(2, 2, 28, 30) has right 30
  // and bottom 32 and covers columns 2 to 29 and rows 2 to 31. Tests that need an inconsistent box
  // change single fields afterwards.
  CharImageInfo Box(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    CharImageInfo info;
    std::memset(&info, 0x5C, sizeof info);  // the leading fields hold anything
    info.pageRows = const_cast<unsigned char**>(page_.rows());
    info.left = left;
    info.top = top;
    info.right = left + width;
    info.bottom = top + height;
    info.width = width;
    info.height = height;
    return info;
  }
  CharImageInfo WholeGlyph() { return Box(2, 2, 28, 30); }

  static RecogResult Fresh() {
    RecogResult r;
    std::memset(&r, 0xEE, sizeof r);
    return r;
  }
  // Takes the whole record, gaps included, so two results compare equal only if both started from
  // the same fill, as those from Fresh do.
  static std::vector<std::uint8_t> Bytes(const RecogResult& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    return std::vector<std::uint8_t>(p, p + sizeof r);
  }
  // The failure result is a complete record: status 0, ten codes 0xCCCC and ten distances of 500.
  // The record must come from Fresh, since the gap check looks for its fill.
  static void ExpectFailure(const RecogResult& r) {
    EXPECT_EQ(r.status, 0);
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(r.codes[k], 0xCCCC) << k;
      EXPECT_EQ(r.distances[k], 500) << k;
    }
    ExpectGapsUntouched(r);
  }
  // The ten two-byte codes occupy bytes 6 to 25. Bytes 4 and 5 before them and 26 and 27 after
  // them belong to no field, and a call must leave them as they were.
  static void ExpectGapsUntouched(const RecogResult& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    EXPECT_EQ(p[4], 0xEE);
    EXPECT_EQ(p[5], 0xEE);
    EXPECT_EQ(p[26], 0xEE);
    EXPECT_EQ(p[27], 0xEE);
  }

  TempDir libDir_;
  TempDir otherDir_;
  std::string libraryPath_;
  std::string oldCwd_;
  Library lib_;
  SyntheticModel model_;
  std::vector<std::uint16_t> codes_;
  GuardedPage page_{32, 34, Glyph};
};

TEST_F(ExportsTest, LoadsFromItsOwnDirectoryAndRecognises) {
  ASSERT_EQ(lib_.load(), 0);
  CharImageInfo info = WholeGlyph();
  RecogResult r = Fresh();
  EXPECT_EQ(lib_.chinese(&info, &r), 0);
  EXPECT_EQ(r.status, 1);
  ExpectGapsUntouched(r);
  std::vector<std::uint16_t> expected = idchar_test::ExpectedCodeTable(codes_);
  for (int k = 0; k < 10; ++k) {
    // Every code is the code of some Chinese class.
    bool found = false;
    // The record carries codes, not class numbers, so membership is tested by looking the code up
    // in the table the file should produce.
    for (int c = 0; c <= 4398 && !found; ++c) found = expected[c] == r.codes[k];
    EXPECT_TRUE(found) << k;
    if (k > 0) {
      EXPECT_LE(r.distances[k - 1], r.distances[k]);
    }
  }
  EXPECT_TRUE(page_.Intact());
}

TEST_F(ExportsTest, IdenticalCallsGiveIdenticalResultsAndLeaveThePage) {
  ASSERT_EQ(lib_.load(), 0);
  CharImageInfo info = WholeGlyph();
  RecogResult a = Fresh(), b = Fresh();
  lib_.chinese(&info, &a);
  // Something else in between, so that leftovers of a call would show.
  CharImageInfo other = Box(0, 0, 17, 19);
  RecogResult c = Fresh();
  lib_.number(&other, &c);
  // The first call saw 0x5C bytes in these fields; the second sees other values and must still
  // give the same bytes.
  info.reserved1 = 12345;
  info.reserved2 = -1;
  lib_.chinese(&info, &b);
  EXPECT_EQ(Bytes(a), Bytes(b));
  EXPECT_TRUE(page_.Intact());
}

TEST_F(ExportsTest, EachExportSearchesItsRange) {
  ASSERT_EQ(lib_.load(), 0);
  std::vector<std::uint16_t> table = idchar_test::ExpectedCodeTable(codes_);
  auto classesOf = [&](const RecogResult& r, int first, int last) {
    for (int k = 0; k < 10; ++k) {
      bool found = false;
      for (int c = first; c <= last && !found; ++c) found = table[c] == r.codes[k];
      EXPECT_TRUE(found) << "candidate " << k << " outside " << first << ".." << last;
    }
  };
  CharImageInfo info = WholeGlyph();
  RecogResult r = Fresh();
  // The number range has eleven classes, 4399 to 4409, so the ten candidates fill the record and
  // one class is left out.
  lib_.number(&info, &r);
  ASSERT_EQ(r.status, 1);
  classesOf(r, 4399, 4409);
  for (int k = 0; k < 10; ++k) {
    EXPECT_TRUE((r.codes[k] >= '0' && r.codes[k] <= '9') || r.codes[k] == 'X') << r.codes[k];
  }
  lib_.surname(&info, &r);
  ASSERT_EQ(r.status, 1);
  classesOf(r, 0, 712);
  // Both ends are inclusive: 2000 to 2100 is 101 classes.
  lib_.recog(&info, &r, 2000, 2100);
  ASSERT_EQ(r.status, 1);
  classesOf(r, 2000, 2100);
}

TEST_F(ExportsTest, MissingOrDamagedDataFilesFailTheLoad) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  std::vector<std::uint16_t> codes = codes_;
  // The lambdas do nothing while the array is built; each one damages the files when the loop
  // calls it, after the previous case has been repaired.
  const Case cases[] = {
      {"no code table", [&] { std::remove(libDir_.File("IdCardCode.dat").c_str()); }},
      {"no model", [&] { std::remove(libDir_.File("chinese.lib").c_str()); }},
      {"model one byte short", [&] { WriteModel(model_, -1); }},
      {"empty model", [&] { idchar_test::WriteBytes(libDir_.File("chinese.lib"), {}); }},
      {"header count 4409",
       [&] {
         CodeTableFileOptions o;
         o.count = 4409;
         WriteCodes(codes, o);
       }},
      {"header count 4411",
       [&] {
         CodeTableFileOptions o;
         o.count = 4411;
         WriteCodes(codes, o);
       }},
      {"code table ends early",
       [&] {
         CodeTableFileOptions o;
         o.sizeDelta = -1;
         WriteCodes(codes, o);
       }},
      {"code table inside header",
       [&] {
         idchar_test::WriteBytes(libDir_.File("IdCardCode.dat"), {0x3A, 0x11});
       }},
  };
  CharImageInfo info = WholeGlyph();
  for (const Case& c : cases) {
    c.damage();
    // The return value is 4 whichever file is missing or damaged, so it does not tell the caller
    // which one it was.
    EXPECT_EQ(lib_.load(), 4) << c.what;
    lib_.free();  // harmless after a failed load, and twice
    lib_.free();
    RecogResult r = Fresh();
    EXPECT_EQ(lib_.chinese(&info, &r), 0);
    ExpectFailure(r);  // not loaded: the failure result, no crash
    // Both files are rewritten, as a case may have removed or cut either of them. The load that
    // follows shows that a failed load does not block a later one.
    WriteModel(model_);
    WriteCodes(codes_);
    EXPECT_EQ(lib_.load(), 0) << "after repairing: " << c.what;
    lib_.free();
  }
}

TEST_F(ExportsTest, LongerModelFileLoadsTheSame) {
  ASSERT_EQ(lib_.load(), 0);
  CharImageInfo info = WholeGlyph();
  RecogResult exact = Fresh();
  lib_.chinese(&info, &exact);
  lib_.free();
  WriteModel(model_, 4096);
  CodeTableFileOptions options;
  options.sizeDelta = 77;
  // Changes a header field other than the count; together with the 77 extra bytes at the end it
  // must have no effect on the result.
  options.unused[0] = -12345;
  WriteCodes(codes_, options);
  ASSERT_EQ(lib_.load(), 0);
  RecogResult longer = Fresh();
  lib_.chinese(&info, &longer);
  EXPECT_EQ(Bytes(exact), Bytes(longer));
}

TEST_F(ExportsTest, LoadFreeLoadAndLoadWhileLoadedGiveTheSameEngine) {
  CharImageInfo info = WholeGlyph();
  RecogResult before = Fresh();
  lib_.chinese(&info, &before);
  ExpectFailure(before);  // never loaded
  ASSERT_EQ(lib_.load(), 0);
  RecogResult first = Fresh();
  lib_.chinese(&info, &first);
  lib_.free();
  RecogResult afterFree = Fresh();
  lib_.chinese(&info, &afterFree);
  ExpectFailure(afterFree);
  ASSERT_EQ(lib_.load(), 0);
  RecogResult second = Fresh();
  lib_.chinese(&info, &second);
  // There is no free before this load. The third result must match the first byte for byte, so
  // nothing of the earlier load may show.
  ASSERT_EQ(lib_.load(), 0);  // a load while loaded starts again cleanly
  RecogResult third = Fresh();
  lib_.chinese(&info, &third);
  EXPECT_EQ(Bytes(first), Bytes(second));
  EXPECT_EQ(Bytes(first), Bytes(third));
}

TEST_F(ExportsTest, RefusedBoxesGetTheFailureResult) {
  ASSERT_EQ(lib_.load(), 0);
  GuardedPage flat(20, 20, [](std::int32_t, std::int32_t) { return std::uint8_t{128}; });
  struct Case {
    const char* what;
    CharImageInfo info;
  };
  // A box with valid bounds on a page of one single value: the refusal can come only from the
  // missing contrast.
  CharImageInfo uniform = Box(0, 0, 20, 20);
  uniform.pageRows = const_cast<unsigned char**>(flat.rows());
  CharImageInfo nullRows = WholeGlyph();
  nullRows.pageRows = nullptr;
  CharImageInfo disagree = WholeGlyph();
  // The width becomes 33 while right - left stays 28.
  disagree.width += 5;
  CharImageInfo empty = Box(3, 3, 0, 0);
  // Here right is 8 and the width 10, so the bounds agree and only the negative left is wrong.
  CharImageInfo negative = Box(-2, 3, 10, 10);
  CharImageInfo inverted = Box(10, 10, 5, 5);
  std::swap(inverted.left, inverted.right);
  // After the swap left is 15 and right is 10; -5 equals right - left, so a check for agreement
  // alone would let this box through.
  inverted.width = -5;
  CharImageInfo overflow = Box(2, 2, 10, 10);
  // The true difference is 10 + 2147483647 = 2147483657, ten more than INT32_MAX.
  overflow.left = std::numeric_limits<int32_t>::min() + 1;  // right - left overflows 32 bits
  overflow.right = 10;
  overflow.width = 9;
  const Case cases[] = {{"uniform", uniform},
                        {"null rows", nullRows},
                        {"width disagrees", disagree},
                        {"empty", empty},
                        {"negative left", negative},
                        {"inverted", inverted},
                        {"overflowing bounds", overflow}};
  for (const Case& c : cases) {
    RecogResult r = Fresh();
    EXPECT_EQ(lib_.chinese(&c.info, &r), 0) << c.what;
    ExpectFailure(r);
  }
  EXPECT_TRUE(flat.Intact());
  RecogResult r = Fresh();
  EXPECT_EQ(lib_.chinese(nullptr, &r), 0);
  ExpectFailure(r);
  CharImageInfo info = WholeGlyph();
  EXPECT_EQ(lib_.chinese(&info, nullptr), 0);  // nothing to write into, no crash
}

TEST_F(ExportsTest, RangesOutsideTheClassesAndShortRanges) {
  ASSERT_EQ(lib_.load(), 0);
  CharImageInfo info = WholeGlyph();
  // In order: first after last, a negative first, a last one past class 4409, and a last far
  // beyond the table.
  const std::pair<int32_t, int32_t> refused[] = {{5, 4}, {-1, 10}, {4400, 4410}, {0, 1 << 30}};
  for (auto range : refused) {
    RecogResult r = Fresh();
    lib_.recog(&info, &r, range.first, range.second);
    ExpectFailure(r);
  }
  std::vector<std::uint16_t> table = idchar_test::ExpectedCodeTable(codes_);
  RecogResult r = Fresh();
  lib_.recog(&info, &r, 4405, 4409);  // five classes: five candidates, then the filler
  ASSERT_EQ(r.status, 1);
  for (int k = 0; k < 5; ++k) {
    bool found = false;
    for (int c = 4405; c <= 4409; ++c) found = found || table[c] == r.codes[k];
    EXPECT_TRUE(found) << k;
  }
  for (int k = 5; k < 10; ++k) {
    EXPECT_EQ(r.codes[k], 0xCCCC);
    EXPECT_EQ(r.distances[k], 500);
  }
  ExpectGapsUntouched(r);
}

// A model that projects everything to the origin: the ranking is decided by
// the class constants alone, which makes distances and codes predictable.
class ConstantModelTest : public ExportsTest {
 protected:
  // The base SetUp has already written the ordinary model to disk. The changes here are made in
  // memory only, so a test must call WriteModel, and then load, for them to count.
  void SetUp() override {
    ExportsTest::SetUp();
    std::fill(model_.projection.begin(), model_.projection.end(), 0.0f);
    for (int c = 0; c < 4410; ++c) {
      for (int i = 0; i < 120; ++i)
        model_.classMeans[c * 120 + i] = static_cast<float>(1 + (c + i) % 5);
      // Each class has 33 coefficients, and the last, at index 32, is its constant. The values
      // 1000 + c differ for each class and grow with its number.
      model_.classCoefficients[c * 33 + 32] = 1000.0f + c;
    }
    model_.divisor = 1.0f;
  }
  void ZeroMean(int c) {
    for (int i = 0; i < 120; ++i) model_.classMeans[c * 120 + i] = 0.0f;
  }
};

TEST_F(ConstantModelTest, DistancesAreTruncatedTowardZero) {
  ZeroMean(3);
  ZeroMean(4);
  model_.classCoefficients[3 * 33 + 32] = 12.9f;  // mean at the projected vector: scores C(c)
  model_.classCoefficients[4 * 33 + 32] = -7.6f;
  WriteModel(model_);
  ASSERT_EQ(lib_.load(), 0);
  CharImageInfo info = WholeGlyph();
  RecogResult r = Fresh();
  // Of the 21 classes only 3 and 4 have small constants, so -7.6 ranks first and 12.9 second.
  // Truncation gives -7 and 12, where rounding down would give -8 and rounding to nearest 13.
  lib_.recog(&info, &r, 0, 20);
  ASSERT_EQ(r.status, 1);
  std::vector<std::uint16_t> table = idchar_test::ExpectedCodeTable(codes_);
  EXPECT_EQ(r.codes[0], table[4]);
  EXPECT_EQ(r.distances[0], -7);
  EXPECT_EQ(r.codes[1], table[3]);
  EXPECT_EQ(r.distances[1], 12);
}

TEST_F(ConstantModelTest, CodesCarryTheFileBytesInOrder) {
  ZeroMean(1);
  ZeroMean(3);
  WriteModel(model_);
  std::vector<std::uint16_t> codes = codes_;
  codes[0] = 0x0030;
  codes[1] = 0xA1B0;  // file bytes B0 A1
  codes[2] = 0x0041;
  codes[3] = 0x0058;  // one-byte entry 58
  WriteCodes(codes);
  ASSERT_EQ(lib_.load(), 0);
  CharImageInfo info = WholeGlyph();
  RecogResult r = Fresh();
  lib_.recog(&info, &r, 0, 9);
  ASSERT_EQ(r.status, 1);
  // Looks at single bytes instead of the 16-bit values, because the order in memory is what is
  // tested: 0xA1B0 must lie there as B0, A1.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
  EXPECT_EQ(bytes[6], 0xB0);  // class 1 first (its constant is the smaller)
  EXPECT_EQ(bytes[7], 0xA1);
  EXPECT_EQ(bytes[8], 0x58);  // then class 3
  EXPECT_EQ(bytes[9], 0x00);
}

TEST_F(ConstantModelTest, ZeroDivisorAndNaNsStillRankEveryCandidate) {
  ZeroMean(7);
  model_.divisor = 0.0f;  // infinite or NaN discriminants
  std::fill(model_.classAxes.begin(), model_.classAxes.end(), std::int8_t{0});
  model_.classCoefficients[8 * 33 + 32] = std::numeric_limits<float>::quiet_NaN();
  WriteModel(model_);
  ASSERT_EQ(lib_.load(), 0);
  CharImageInfo info = WholeGlyph();
  RecogResult r = Fresh();
  // The range has 31 classes. Even with class 7 and the NaN constant of class 8 ranked last, 29
  // others remain, enough for ten candidates.
  lib_.recog(&info, &r, 0, 30);
  ASSERT_EQ(r.status, 1);
  // d = 0 for class 7 gives 0/0 = NaN: it sorts after every number.
  std::vector<std::uint16_t> table = idchar_test::ExpectedCodeTable(codes_);
  for (int k = 0; k < 10; ++k) {
    // The distance alone could not show this, since NaN and +inf both convert to INT32_MAX; the
    // code tells whether class 7 got into the list.
    EXPECT_NE(r.codes[k], table[7]) << k;
    EXPECT_EQ(r.distances[k], INT32_MAX) << k;  // +inf saturates
  }
}

}  // namespace
