// The model file: sizes that load and sizes that do not, refused reads and
// allocations, and release that is safe to repeat.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "classify/classifier.h"
#include "classify/classify_kernels.h"
#include "common/alloc.h"
#include "common/file_io.h"
#include "support/synthetic_data.h"
#include "support/temp_dir.h"

namespace {

using idchar::kModelFileBytes;
using idchar::Model;
using idchar_test::ScopedModel;

constexpr std::size_t kProjectionCount = 120 * 512;
constexpr std::size_t kMeansCount = 4410 * 120;
constexpr std::size_t kAxesCount = 4410 * 32 * 120;
constexpr std::size_t kCoefficientsCount = 4410 * 33;
// Every block a model holds: four tables, four derived ones.
constexpr long kAllocationCount = 12;

bool NothingHeld(const Model& m) {
  return m.tables.classMeans == nullptr && m.tables.classCoefficients == nullptr &&
         m.tables.classAxes == nullptr && m.tables.projection == nullptr &&
         m.projectionBlocks == nullptr && m.coarseBoundBlocks == nullptr &&
         m.coarseMeanSquares == nullptr && m.meanSums == nullptr && m.projectionPieces == nullptr &&
         m.projectionRows == nullptr && m.projectionLimits == nullptr && !idchar::ModelIsLoaded(m);
}

class ModelFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new idchar_test::SyntheticModel(idchar_test::MakeSyntheticModel(3));
    source_->classMeans[17] = std::numeric_limits<float>::quiet_NaN();
    source_->classCoefficients[5] = -std::numeric_limits<float>::infinity();
    source_->divisor = -0.0f;  // not validated: read as stored
    bytes_ = new std::vector<std::uint8_t>(idchar_test::SerializeModel(*source_));
  }
  static void TearDownTestSuite() {
    delete source_;
    delete bytes_;
  }
  void TearDown() override {
    idchar::FailAllocationAfter(-1);
    idchar::ShortenReadAfter(-1);
  }

  // The model file cut to `size` bytes, or extended with a pattern.
  std::string WriteModel(std::size_t size) {
    std::vector<std::uint8_t> bytes(*bytes_);
    bytes.resize(size, 0x5A);
    std::string path = dir_.File("chinese.lib");
    idchar_test::WriteFileBytes(path, bytes);
    return path;
  }

  static void ExpectTablesAsStored(const Model& m) {
    EXPECT_EQ(std::memcmp(m.tables.projection, source_->projection.data(), 4 * kProjectionCount),
              0);
    EXPECT_EQ(std::memcmp(m.tables.classMeans, source_->classMeans.data(), 4 * kMeansCount), 0);
    EXPECT_EQ(std::memcmp(m.tables.classAxes, source_->classAxes.data(), kAxesCount), 0);
    EXPECT_EQ(std::memcmp(m.tables.classCoefficients, source_->classCoefficients.data(),
                          4 * kCoefficientsCount),
              0);
    EXPECT_EQ(std::memcmp(&m.tables.divisor, &source_->divisor, 4), 0);
  }

  idchar_test::TempDir dir_;
  static idchar_test::SyntheticModel* source_;
  static std::vector<std::uint8_t>* bytes_;
};

idchar_test::SyntheticModel* ModelFileTest::source_ = nullptr;
std::vector<std::uint8_t>* ModelFileTest::bytes_ = nullptr;

TEST_F(ModelFileTest, ExactSizeLoadsEveryFieldAsStored) {
  ScopedModel held;
  ASSERT_TRUE(idchar::LoadModel(held.model, WriteModel(kModelFileBytes).c_str()));
  EXPECT_TRUE(idchar::ModelIsLoaded(held.model));
  EXPECT_EQ(held.model.kernels, &idchar::KernelsFor(idchar::DetectIsa()));
  ExpectTablesAsStored(held.model);
  // A spot check of the file offsets: coefficient 32 of class 4409, the
  // last float before the divisor.
  float last;
  std::memcpy(&last, bytes_->data() + 19296960 + 4 * (33 * 4409 + 32), 4);
  EXPECT_EQ(std::memcmp(&last, &held.model.tables.classCoefficients[33 * 4409 + 32], 4), 0);
}

TEST_F(ModelFileTest, ShortFilesFail) {
  const std::size_t sizes[] = {
      0,                                              // empty: the first read is short
      245759,                                         // ends inside the projection
      245760,                                         // the means are missing
      2362560 + 16934399,                             // one axis byte short
      19296960 + 3,                                   // a coefficient cut in the middle
      static_cast<std::size_t>(kModelFileBytes) - 1,  // the divisor is short
  };
  for (std::size_t size : sizes) {
    Model model;
    EXPECT_FALSE(idchar::LoadModel(model, WriteModel(size).c_str())) << size;
    EXPECT_TRUE(NothingHeld(model)) << size;
    idchar::FreeModel(model);  // the engine's own release follows
    EXPECT_TRUE(NothingHeld(model));
  }
}

TEST_F(ModelFileTest, MissingFileFails) {
  Model model;
  EXPECT_FALSE(idchar::LoadModel(model, dir_.File("absent.lib").c_str()));
  EXPECT_TRUE(NothingHeld(model));
  EXPECT_FALSE(idchar::LoadModel(model, dir_.path().c_str()));  // a directory
  EXPECT_TRUE(NothingHeld(model));
}

TEST_F(ModelFileTest, AppendedBytesAreIgnored) {
  std::vector<std::uint8_t> features = idchar_test::MakeSyntheticFeatures(4);
  // The NaN mean of class 0 stays outside the searched range.
  const idchar::ClassRange range{1, 4398};
  ScopedModel exact, longer;
  ASSERT_TRUE(idchar::LoadModel(exact.model, WriteModel(kModelFileBytes).c_str()));
  ASSERT_TRUE(idchar::LoadModel(longer.model, WriteModel(kModelFileBytes + 4097).c_str()));
  ExpectTablesAsStored(longer.model);
  exact.model.tables.divisor = longer.model.tables.divisor = 24.0f;
  idchar::ClassifyFeatures(exact.model, exact.scratch, range, features.data());
  idchar::ClassifyFeatures(longer.model, longer.scratch, range, features.data());
  EXPECT_EQ(std::memcmp(exact.scratch.candidateList, longer.scratch.candidateList,
                        sizeof(idchar::Candidate) * 4398),
            0);
}

TEST_F(ModelFileTest, ShortReadOfAnyFieldFailsAndReleasesEverything) {
  const std::string path = WriteModel(kModelFileBytes);
  for (long read = 0; read < 5; ++read) {
    Model model;
    idchar::ShortenReadAfter(read);
    EXPECT_FALSE(idchar::LoadModel(model, path.c_str())) << "read " << read;
    EXPECT_TRUE(NothingHeld(model)) << "read " << read;
  }
  idchar::ShortenReadAfter(5);  // there is no sixth read
  ScopedModel held;
  EXPECT_TRUE(idchar::LoadModel(held.model, path.c_str()));
}

TEST_F(ModelFileTest, RefusedAllocationFailsAfterAllRequestsAndReleasesEverything) {
  const std::string path = WriteModel(kModelFileBytes);
  for (long nth = 0; nth < kAllocationCount; ++nth) {
    Model model;
    idchar::FailAllocationAfter(nth);
    EXPECT_FALSE(idchar::LoadModel(model, path.c_str())) << "allocation " << nth;
    // Every request is made, even after the refused one.
    EXPECT_EQ(idchar::AllocationsSinceReset(), kAllocationCount) << "allocation " << nth;
    EXPECT_TRUE(NothingHeld(model)) << "allocation " << nth;
  }
  ScopedModel held;
  idchar::FailAllocationAfter(kAllocationCount);
  EXPECT_TRUE(idchar::LoadModel(held.model, path.c_str()));
  EXPECT_EQ(idchar::AllocationsSinceReset(), kAllocationCount);
}

TEST_F(ModelFileTest, FreeIsHarmlessTwiceAndALoadFollowsAgain) {
  Model model;
  idchar::FreeModel(model);  // never loaded
  EXPECT_TRUE(NothingHeld(model));
  const std::string path = WriteModel(kModelFileBytes);
  ASSERT_TRUE(idchar::LoadModel(model, path.c_str()));
  idchar::FreeModel(model);
  EXPECT_TRUE(NothingHeld(model));
  idchar::FreeModel(model);
  EXPECT_TRUE(NothingHeld(model));
  ASSERT_TRUE(idchar::LoadModel(model, path.c_str()));
  ExpectTablesAsStored(model);
  // A second load over a loaded model releases the first one's blocks.
  ASSERT_TRUE(idchar::LoadModel(model, path.c_str()));
  idchar::FreeModel(model);
  EXPECT_TRUE(NothingHeld(model));
}

TEST(SyntheticDataTest, SameSeedSameBytesOtherSeedOtherBytes) {
  std::vector<std::uint8_t> a = idchar_test::SerializeModel(idchar_test::MakeSyntheticModel(9));
  std::vector<std::uint8_t> b = idchar_test::SerializeModel(idchar_test::MakeSyntheticModel(9));
  std::vector<std::uint8_t> c = idchar_test::SerializeModel(idchar_test::MakeSyntheticModel(10));
  ASSERT_EQ(a.size(), static_cast<std::size_t>(kModelFileBytes));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  std::vector<std::uint16_t> codes = idchar_test::MakeSyntheticCodes(9);
  std::vector<std::uint8_t> table = idchar_test::SerializeCodeTable(codes);
  // 4399 two-byte entries, eleven one-byte digits and X, the 16-byte header.
  EXPECT_EQ(table.size(), 16u + 2 * 4399 + 11);
  EXPECT_EQ(table[0], 0x3A);  // 4410, little-endian
  EXPECT_EQ(table[1], 0x11);
  EXPECT_EQ(table.back(), 'X');
}

}  // namespace
