// Golden results: fixed seeded models, code table and page boxes, and the
// committed result records with per-stage hashes. Every optimisation and
// every build must reproduce them byte for byte, at every instruction-set
// level this CPU has. IDCHAR_GOLDEN_WRITE=1 rewrites the file from the
// scalar path (review the diff; say in the commit why results moved).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/engine.h"
#include "common/cpu.h"
#include "idchar.h"
#include "support/golden_cases.h"
#include "support/temp_dir.h"

namespace {

using idchar::Isa;
using idchar_test::GoldenModel;

const std::string kExpectedPath = std::string(IDCHAR_SOURCE_DIR) + "/data/golden/expected.tsv";

std::string Hex64(std::uint64_t v) {
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
  return buffer;
}

// One line per case: the result record, then hashes of the 64 by 64 image,
// the feature bytes and the projected vector (or '-' when the box was
// refused), so a difference names the first stage that moved.
std::vector<std::string> RunGolden(GoldenModel which, Isa ceiling) {
  idchar::SetIsaCeiling(ceiling);
  idchar_test::TempDir dir;
  EXPECT_TRUE(idchar_test::WriteGoldenDataFiles(dir.path(), which));
  auto engine = std::make_unique<idchar::Engine>();
  EXPECT_EQ(idchar::LoadEngineFrom(*engine, dir.path()), idchar::kLoadOk);
  idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();
  std::vector<std::string> lines;
  for (const idchar_test::GoldenCase& c : set.cases) {
    CharImageInfo info;
    std::memset(&info, 0, sizeof info);
    info.pageRows = c.page < 0 ? nullptr : set.pages[c.page]->rows.data();
    info.top = c.top;
    info.bottom = c.bottom;
    info.left = c.left;
    info.right = c.right;
    info.width = c.width;
    info.height = c.height;
    RecogResult result;
    std::memset(&result, 0, sizeof result);
    idchar::RunRecognition(*engine, &info, &result, c.first, c.last);
    std::string line =
        std::string(idchar_test::GoldenModelName(which)) + "\t" +
        idchar_test::FormatResultLine(c.name, result.status, result.codes, result.distances);
    if (result.status == 1) {
      line += "\t" + Hex64(idchar_test::Fnv1a64(engine->context.charImage.rows[0], 64 * 64));
      line += "\t" + Hex64(idchar_test::Fnv1a64(engine->context.featureVector,
                                                sizeof engine->context.featureVector));
      line += "\t" + Hex64(idchar_test::Fnv1a64(engine->context.classifier.projectedVector,
                                                120 * sizeof(float)));
    } else {
      line += "\t-\t-\t-";
    }
    lines.push_back(line);
  }
  idchar::ReleaseEngine(*engine);
  idchar::SetIsaCeiling(Isa::kAvx2);
  return lines;
}

std::vector<std::string> ReadExpected() {
  std::vector<std::string> lines;
  std::ifstream in(kExpectedPath);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> RunAllModels(Isa ceiling) {
  std::vector<std::string> all;
  for (GoldenModel m : idchar_test::kGoldenModels) {
    std::vector<std::string> lines = RunGolden(m, ceiling);
    all.insert(all.end(), lines.begin(), lines.end());
  }
  return all;
}

class GoldenTest : public ::testing::TestWithParam<Isa> {};

TEST_P(GoldenTest, ResultsMatchTheCommittedFile) {
  Isa level = GetParam();
  if (static_cast<int>(level) > static_cast<int>(idchar::DetectIsa())) {
    GTEST_SKIP() << idchar::IsaName(level) << " is not available on this CPU";
  }
  std::vector<std::string> actual = RunAllModels(level);
  const char* write = std::getenv("IDCHAR_GOLDEN_WRITE");
  if (write != nullptr && std::strcmp(write, "1") == 0 && level == Isa::kScalar) {
    std::ofstream out(kExpectedPath, std::ios::trunc);
    out << "# model\tcase\tstatus\tcodes\tdistances\timage-hash\tfeature-hash\tprojected-hash\n";
    out << "# Written by IDCHAR_GOLDEN_WRITE=1 golden_test from the scalar path.\n";
    for (const std::string& line : actual) out << line << "\n";
    GTEST_SKIP() << "rewrote " << kExpectedPath;
  }
  std::vector<std::string> expected = ReadExpected();
  ASSERT_FALSE(expected.empty()) << "missing " << kExpectedPath;
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i], expected[i]) << "at " << idchar::IsaName(level);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, GoldenTest,
                         ::testing::Values(Isa::kScalar, Isa::kSse2, Isa::kAvx2),
                         [](const ::testing::TestParamInfo<Isa>& info) {
                           return std::string(idchar::IsaName(info.param));
                         });

// The golden set must exercise what it claims: both outcomes, every model.
TEST(GoldenSetTest, CoversAcceptedAndRefusedBoxes) {
  std::vector<std::string> expected = ReadExpected();
  std::map<std::string, int> accepted, refused;
  for (const std::string& line : expected) {
    std::istringstream fields(line);
    std::string model, name, status;
    std::getline(fields, model, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, status, '\t');
    (status == "1" ? accepted : refused)[model]++;
  }
  for (GoldenModel m : idchar_test::kGoldenModels) {
    EXPECT_GT(accepted[idchar_test::GoldenModelName(m)], 0);
    EXPECT_GT(refused[idchar_test::GoldenModelName(m)], 0);
  }
}

}  // namespace
