// Centroid normalisation: the centroid, the split coordinate maps, bilinear
// sampling, the doubled working size and the normaliser's life cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "common/alloc.h"
#include "common/cpu.h"
#include "common/row_image.h"
#include "prep/prep.h"
#include "prep/prep_kernels.h"
#include "support/guarded_page.h"
#include "support/isa_levels.h"

namespace idchar {
namespace {

using idchar_test::GuardedPage;

class OwnedImage {
 public:
  OwnedImage(std::int32_t width, std::int32_t height, std::uint8_t fill) {
    EXPECT_TRUE(AllocateRowImage(image_, width, height));
    std::memset(image_.rows[0], fill, static_cast<std::size_t>(width) * height);
  }
  ~OwnedImage() { ReleaseRowImage(image_); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  RowImage& get() { return image_; }
  const RowImage& get() const { return image_; }
  std::uint8_t at(std::int32_t x, std::int32_t y) const { return image_.rows[y][x]; }
  void set(std::int32_t x, std::int32_t y, std::uint8_t v) { image_.rows[y][x] = v; }
  std::vector<std::uint8_t> Snapshot() const {
    return std::vector<std::uint8_t>(
        image_.rows[0], image_.rows[0] + static_cast<std::size_t>(image_.width) * image_.height);
  }

 private:
  RowImage image_;
};

class NormaliserTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FailAllocationAfter(-1);
    ReleaseNormaliser(state_);
  }
  NormaliserState state_;
};

// ---- Centroid -------------------------------------------------------------------

TEST(IntensityCentroidTest, TruncatedWeightedMeanOfTheRegion) {
  // Row 0 = 0 0 10 30, row 1 = 0 0 0 60: total 100, sumX 290, sumY 60.
  for (const auto& origin : {std::pair<std::int32_t, std::int32_t>{0, 0}, {3, 5}}) {
    OwnedImage image(10, 10, 0);
    const std::int32_t x0 = origin.first;
    const std::int32_t y0 = origin.second;
    image.set(x0 + 2, y0, 10);
    image.set(x0 + 3, y0, 30);
    image.set(x0 + 3, y0 + 1, 60);
    // Bright pixels outside the region must not count.
    image.set(x0 + 4, y0, 255);
    image.set(x0, y0 + 2, 255);
    const Centroid c = IntensityCentroid(image.get(), x0, x0 + 4, y0, y0 + 2);
    EXPECT_EQ(c.x, x0 + 2);
    EXPECT_EQ(c.y, y0);
  }
}

TEST(IntensityCentroidTest, DarkRegionFallsBackToItsCentre) {
  OwnedImage image(20, 20, 0);
  image.set(0, 0, 255);  // outside the region
  const Centroid c = IntensityCentroid(image.get(), 2, 9, 4, 7);
  EXPECT_EQ(c.x, 5);  // (2 + 9) / 2
  EXPECT_EQ(c.y, 5);  // (4 + 7) / 2
}

#if IDCHAR_X86_LEVELS
// The wide row moments against the plain ones: widths around the 32-pixel
// steps and the longest row the kernels take, random and all-255 pixels (the
// largest sums), from unaligned starts.
TEST(IntensityCentroidTest, RowMomentsAgreeAtEveryWidth) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  std::mt19937 rng(11);
  std::vector<std::uint8_t> random(kMomentRowLimit + 3), bright(kMomentRowLimit + 3, 255);
  for (auto& p : random) p = static_cast<std::uint8_t>(rng());
  for (const std::vector<std::uint8_t>* pixels : {&random, &bright}) {
    for (std::int32_t count :
         {0, 1, 31, 32, 33, 63, 64, 65, 97, 200, kMomentRowLimit - 1, kMomentRowLimit}) {
      for (std::int32_t start : {0, 3}) {
        std::uint32_t t0, m0, t1, m1;
        RowMomentsScalar(pixels->data() + start, count, &t0, &m0);
        RowMomentsAvx2(pixels->data() + start, count, &t1, &m1);
        EXPECT_EQ(t1, t0) << count << " from " << start;
        EXPECT_EQ(m1, m0) << count << " from " << start;
      }
    }
  }
}

// The wide region moments against the definition: widths around the 32-,
// 16- and 8-pixel steps and the longest row, a few row counts, from an
// unaligned column, random and all-255 pixels (the largest sums).
TEST(IntensityCentroidTest, RegionMomentsAgreeWithTheDefinition) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  struct Region {
    std::int32_t width, height;
  };
  const Region regions[] = {{0, 3},  {1, 1},   {7, 2},  {8, 5},   {15, 4},
                            {24, 9}, {31, 64}, {57, 3}, {64, 64}, {kMomentRowLimit, 3}};
  std::mt19937 rng(13);
  for (const Region& region : regions) {
    for (bool bright : {false, true}) {
      const std::int32_t x0 = 5;
      std::vector<std::vector<std::uint8_t>> pixels(
          static_cast<std::size_t>(region.height),
          std::vector<std::uint8_t>(static_cast<std::size_t>(region.width + x0), 255));
      std::vector<const std::uint8_t*> rows;
      for (auto& row : pixels) {
        if (!bright)
          for (auto& p : row) p = static_cast<std::uint8_t>(rng());
        rows.push_back(row.data());
      }
      std::uint64_t total = 0, sumX = 0, sumY = 0;
      for (std::int32_t y = 0; y < region.height; ++y) {
        for (std::int32_t x = 0; x < region.width; ++x) {
          const std::uint64_t p = rows[static_cast<std::size_t>(y)][x0 + x];
          total += p;
          sumX += static_cast<std::uint64_t>(x) * p;
          sumY += static_cast<std::uint64_t>(y) * p;
        }
      }
      RegionMoments moments;
      RegionMomentsAvx2(rows.data(), x0, region.width, region.height, &moments);
      EXPECT_EQ(moments.total, total) << region.width << " x " << region.height << " " << bright;
      EXPECT_EQ(moments.sumX, sumX) << region.width << " x " << region.height << " " << bright;
      EXPECT_EQ(moments.sumY, sumY) << region.width << " x " << region.height << " " << bright;
    }
  }
}
#endif

// ---- Coordinate maps ------------------------------------------------------------

TEST(BuildCoordinateMapsTest, SplitsEachAxisAtTheCentroid) {
  // Columns 0 to 39 with the centroid on 24; rows 10 to 29 with it on 20.
  OwnedImage image(100, 100, 0);
  image.set(24, 20, 200);
  std::vector<float> rows(64, -1.0f);
  std::vector<float> columns(64, -1.0f);
  BuildCoordinateMaps(image.get(), 0, 10, 40, 30, 64, rows.data(), columns.data());

  const std::pair<std::int32_t, float> listed[] = {{0, 0.0f},   {1, 0.75f},  {31, 23.25f},
                                                   {32, 24.0f}, {33, 24.5f}, {61, 38.5f},
                                                   {62, 39.0f}, {63, 39.0f}};
  for (const auto& l : listed) EXPECT_EQ(columns[l.first], l.second) << "C[" << l.first << "]";
  for (std::int32_t k = 0; k < 64; ++k) {
    const float column = k < 32 ? 0.75f * k : std::min(24.0f + 0.5f * (k - 32), 39.0f);
    ASSERT_EQ(columns[k], column) << "C[" << k << "]";
    // 10 / 32 = 0.3125 per step on both sides; never beyond row 29.
    const float row =
        k < 32 ? 20.0f - 0.3125f * (32 - k) : std::min(20.0f + 0.3125f * (k - 32), 29.0f);
    ASSERT_EQ(rows[k], row) << "R[" << k << "]";
  }
}

// The maps against their definition (each step a division by the half
// size) for halves that are powers of two and halves that are not, spans
// whose quotients round, the centroid on either end, and coordinates far
// beyond the engine's images.
TEST(BuildCoordinateMapsTest, EverySizeGivesTheDividedSteps) {
  auto reference = [](std::int32_t start, std::int32_t centre, std::int32_t end, std::int32_t size,
                      std::vector<float>& map) {
    const std::int32_t half = size / 2;
    const double h = static_cast<double>(half);
    const double nearSpan = static_cast<double>(centre) - start;
    const double farSpan = static_cast<double>(end) - centre;
    for (std::int32_t k = 0; k < half; ++k) {
      const double step = std::max(0.0, static_cast<double>(half - k) * nearSpan / h);
      map[k] = static_cast<float>(std::max(0.0, centre - step));
    }
    for (std::int32_t k = half; k < size; ++k) {
      const double position = centre + static_cast<double>(k - half) * farSpan / h;
      map[k] = static_cast<float>(std::min(position, static_cast<double>(end) - 1.0));
    }
  };
  struct Region {
    std::int32_t x0, x1, y0, y1;  // one bright pixel at (x1 - 1, y0): the centroid there
  };
  const Region regions[] = {{0, 37, 0, 41},  {3, 99, 5, 100}, {0, 1, 0, 1},
                            {10, 11, 7, 60}, {0, 97, 0, 3},   {1, 100, 2, 99}};
  const std::int32_t sizes[] = {1,  2,  3,  4,  5,  7,  8,  9,   16, 17,
                                31, 32, 33, 63, 64, 65, 88, 127, 128};
  for (const Region& r : regions) {
    OwnedImage image(100, 100, 0);
    image.set(r.x1 - 1, r.y0, 255);
    const Centroid c = IntensityCentroid(image.get(), r.x0, r.x1, r.y0, r.y1);
    for (std::int32_t size : sizes) {
      std::vector<float> rows(size), columns(size), expectedRows(size), expectedColumns(size);
      BuildCoordinateMaps(image.get(), r.x0, r.y0, r.x1, r.y1, size, rows.data(), columns.data());
      reference(r.y0, c.y, r.y1, size, expectedRows);
      reference(r.x0, c.x, r.x1, size, expectedColumns);
      // Bits, so that the size 1's 0 / 0 counts as the same NaN.
      const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(size);
      EXPECT_EQ(std::memcmp(rows.data(), expectedRows.data(), bytes), 0)
          << "size " << size << ", rows " << r.y0 << "-" << r.y1;
      EXPECT_EQ(std::memcmp(columns.data(), expectedColumns.data(), bytes), 0)
          << "size " << size << ", columns " << r.x0 << "-" << r.x1;
    }
  }
}

// ---- Bilinear resampling --------------------------------------------------------

TEST(ResampleBilinearTest, WorkedExample) {
  OwnedImage source(30, 30, 0);
  source.set(20, 10, 100);  // p00
  source.set(20, 11, 200);  // p10
  source.set(21, 10, 0);    // p01
  source.set(21, 11, 40);   // p11
  OwnedImage target(4, 4, 0x33);
  const float rowMap[1] = {10.25f};
  const float columnMap[1] = {20.5f};
  ResampleBilinear(source.get(), target.get(), 1, rowMap, columnMap);
  EXPECT_EQ(target.at(0, 0), 67);  // left 125, right 10, value 67.5
  EXPECT_EQ(target.at(1, 0), 0x33);
  EXPECT_EQ(target.at(0, 1), 0x33);
}

TEST(ResampleBilinearTest, IntegralCoordinatesCopyPixels) {
  OwnedImage source(8, 8, 0);
  for (std::int32_t y = 0; y < 8; ++y)
    for (std::int32_t x = 0; x < 8; ++x) source.set(x, y, static_cast<std::uint8_t>(x * 30 + y));
  OwnedImage target(3, 3, 0);
  const float rowMap[3] = {7.0f, 0.0f, 3.0f};
  const float columnMap[3] = {2.0f, 7.0f, 0.0f};
  ResampleBilinear(source.get(), target.get(), 3, rowMap, columnMap);
  for (std::int32_t k = 0; k < 3; ++k) {
    for (std::int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(target.at(i, k), source.at(static_cast<std::int32_t>(columnMap[i]),
                                           static_cast<std::int32_t>(rowMap[k])));
    }
  }
}

// The interpolation by its definition, in float.
std::vector<std::uint8_t> ReferenceResample(const RowImage& source, std::int32_t size,
                                            const float* rowMap, const float* columnMap) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size);
  for (std::int32_t k = 0; k < size; ++k) {
    for (std::int32_t i = 0; i < size; ++i) {
      const float x = columnMap[i], y = rowMap[k];
      const std::int32_t xi = static_cast<std::int32_t>(x), yi = static_cast<std::int32_t>(y);
      const float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
      auto at = [&](std::int32_t c, std::int32_t r, float weight) -> float {
        return weight != 0.0f ? static_cast<float>(source.rows[r][c])
                              : 0.0f;  // weight-0 samples unread
      };
      const float p00 = at(xi, yi, 1.0f), p10 = at(xi, yi + 1, fy), p01 = at(xi + 1, yi, fx);
      const float p11 = at(xi + 1, yi + 1, fx * fy);
      const float left = p00 + fy * (p10 - p00);
      const float right = fx != 0.0f ? p01 + fy * (p11 - p01) : 0.0f;
      const float value = fx != 0.0f ? left + fx * (right - left) : left;
      out[static_cast<std::size_t>(k) * size + i] = static_cast<std::uint8_t>(
          static_cast<std::int32_t>(std::min(255.0f, std::max(0.0f, value))));
    }
  }
  return out;
}

// Maps on the 1/32 grid (every map of a 64-pixel output) take an integer
// path; it must give the float interpolation's bytes at every level, as
// must the float path for other maps.
TEST(ResampleBilinearTest, EveryPathGivesTheFloatInterpolation) {
  std::mt19937 rng(41);
  OwnedImage source(1100, 100, 0);
  for (std::int32_t y = 0; y < 100; ++y)
    for (std::int32_t x = 0; x < 1100; ++x) source.set(x, y, static_cast<std::uint8_t>(rng()));
  struct Maps {
    const char* name;
    std::int32_t size;
    std::vector<float> rows, columns;
  };
  std::vector<Maps> cases;
  // From the normaliser itself, on regions of every scale of the driver.
  for (const auto& region :
       {std::pair<std::int32_t, std::int32_t>{39, 47}, {99, 99}, {5, 9}, {53, 20}}) {
    Maps m{"centroid maps", 64, std::vector<float>(64), std::vector<float>(64)};
    BuildCoordinateMaps(source.get(), 0, 0, region.first, region.second, 64, m.rows.data(),
                        m.columns.data());
    cases.push_back(m);
  }
  // Random grid points, the last row and column with fraction 0 included;
  // sizes of whole and half steps of the wide versions.
  for (std::int32_t size : {64, 40, 24}) {
    Maps grid{"grid", size, std::vector<float>(size), std::vector<float>(size)};
    for (std::int32_t i = 0; i < size; ++i) {
      grid.rows[i] = static_cast<float>(rng() % (98 * 32)) / 32.0f;
      grid.columns[i] = static_cast<float>(rng() % (98 * 32)) / 32.0f;
    }
    grid.rows[5] = grid.columns[7] = 99.0f;
    cases.push_back(grid);
  }
  // Monotone grid maps of those sizes, as the normaliser makes them (their
  // groups of four fit the wide versions' windows).
  for (std::int32_t size : {40, 24}) {
    Maps monotone{"monotone grid", size, std::vector<float>(size), std::vector<float>(size)};
    for (std::int32_t i = 0; i < size; ++i) {
      monotone.rows[i] = static_cast<float>(i * 45) / 32.0f;
      monotone.columns[i] = static_cast<float>(i * 37 + 3) / 32.0f;
    }
    cases.push_back(monotone);
  }
  // Columns spread wider than the integer path's buffer.
  Maps wide{"wide", 96, std::vector<float>(96), std::vector<float>(96)};
  for (std::int32_t i = 0; i < 96; ++i) {
    wide.rows[i] = static_cast<float>(i) + 0.5f * static_cast<float>(i % 2);
    wide.columns[i] = static_cast<float>(i * 11) + static_cast<float>(i % 32) / 32.0f;
  }
  cases.push_back(wide);
  // Off the grid: thirds, the float path.
  Maps thirds{"thirds", 40, std::vector<float>(40), std::vector<float>(40)};
  for (std::int32_t i = 0; i < 40; ++i) {
    thirds.rows[i] = static_cast<float>(i * 2 + 1) / 3.0f;
    thirds.columns[i] = static_cast<float>(i * 5 + 2) / 3.0f;
  }
  cases.push_back(thirds);
  idchar_test::MissingLevels missing;
  for (const Maps& m : cases) {
    const std::vector<std::uint8_t> expected =
        ReferenceResample(source.get(), m.size, m.rows.data(), m.columns.data());
    for (Isa level : {Isa::kScalar, Isa::kSse2, Isa::kAvx2}) {
      if (!missing.Runs(level)) continue;
      OwnedImage target(m.size, m.size, 0x5A);
      ResampleBilinear(source.get(), target.get(), m.size, m.rows.data(), m.columns.data(),
                       PrepKernelsFor(level));
      EXPECT_EQ(target.Snapshot(), expected) << m.name << " at " << IsaName(level);
    }
  }
  IDCHAR_SKIP_MISSING_LEVELS(missing);
}

#if IDCHAR_X86_LEVELS
// The wide grid test against the plain one (scale by 32, hold to the range,
// truncate; on the grid when holding and truncating change nothing), each
// hard value in every lane among grid points.
TEST(ResampleBilinearTest, WideGridTestAgreesOnHardValues) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float hard[] = {
      0.0f,          -0.0f,       1.0f / 32.0f,  1.0f / 64.0f,
      -1.0f / 32.0f, 4095.96875f, 4096.0f,       4095.984375f,
      1e9f,          -1e9f,       inf,           -inf,
      nan,           98.53125f,   98.5f + 1e-5f, std::numeric_limits<float>::denorm_min(),
      2.0e-38f};
  for (float v : hard) {
    for (std::int32_t lane = 0; lane < 16; ++lane) {
      std::vector<float> map(16);
      for (std::int32_t i = 0; i < 16; ++i) map[i] = static_cast<float>(i * 3) / 32.0f;
      map[lane] = v;
      bool expectedOnGrid = true;
      std::vector<std::int32_t> expected(16), scaled(16, -7);
      for (std::int32_t i = 0; i < 16; ++i) {
        const float value = map[i] * 32.0f;
        const float held = std::min(kGridTop, std::max(0.0f, value));
        expected[i] = static_cast<std::int32_t>(held);
        expectedOnGrid = expectedOnGrid && held == value && held == static_cast<float>(expected[i]);
      }
      EXPECT_EQ(ScaleOntoGridAvx2(map.data(), 16, scaled.data()), expectedOnGrid)
          << v << " in lane " << lane;
      EXPECT_EQ(scaled, expected) << v << " in lane " << lane;
    }
  }
}

int separableCalls = 0;
void CountingSeparable(const SeparableGrid& grid) {
  ++separableCalls;
  ResampleSeparableAvx2(grid);
}

// The two-pass resampling where its windows hold every group of eight
// outputs, the row-by-row one where they do not: each case says which
// must run, and both must give the definition's bytes. The sources are
// guarded, so a window read past a row's end shows under the sanitizer.
TEST(ResampleBilinearTest, SeparablePassesOnlyWhereTheirWindowsHold) {
  if (DetectIsa() < Isa::kAvx2) GTEST_SKIP() << "AVX2 not available";
  struct Case {
    const char* name;
    std::int32_t width, height, size;
    std::function<float(std::int32_t)> row, column;
    bool separable;
  };
  // Group g's eight outputs from column 16 g on, two columns apart; the
  // last one's right neighbour at `reach` columns from the group's start.
  auto spread = [](std::int32_t reach) {
    return [reach](std::int32_t i) {
      const std::int32_t g = i / 8, l = i % 8;
      if (l < 7) return static_cast<float>(16 * g + 2 * l);
      return static_cast<float>(16 * g + reach - 1) + 1.0f / 32.0f;
    };
  };
  auto steps = [](float step, float offset) {
    return [step, offset](std::int32_t i) { return offset + step * static_cast<float>(i); };
  };
  const std::vector<Case> cases = {
      {"a group's right neighbour on its window's last byte", 160, 70, 64, steps(1.0f, 0.5f),
       spread(15), true},
      {"one byte beyond the window", 160, 70, 64, steps(1.0f, 0.5f), spread(16), false},
      // Columns 4 to 19 of a 20-wide source, the last on column 19 with
      // weight 0: the window is moved left to end on the row's end.
      {"the window held inside the row", 20, 70, 16, steps(1.0f, 0.25f),
       [](std::int32_t i) { return i == 15 ? 19.0f : 4.0f + static_cast<float>(i) * 0.96875f; },
       true},
      {"a source narrower than a window", 15, 70, 16, steps(1.0f, 0.25f), steps(0.875f, 0.0f),
       false},
      {"more source rows than the buffer holds", 100, 200, 64, steps(3.125f, 0.0f),
       steps(0.5f, 1.0f), false},
      // Rows out of order, repeated and skipped, the last on row 99 with
      // weight 0; columns out of order within their groups.
      {"rows in any order", 100, 100, 32,
       [](std::int32_t k) {
         return k == 31 ? 99.0f
                        : static_cast<float>((k * 37) % 98) + static_cast<float>(k % 5) / 32.0f;
       },
       [](std::int32_t i) {
         return static_cast<float>(8 * (i / 8) + (7 - i % 8)) + static_cast<float>(i % 3) / 32.0f;
       },
       true},
      {"a size not a multiple of 16", 100, 100, 40, steps(1.5f, 0.0f), steps(1.5f, 0.0f), false},
      {"a size beyond 64", 100, 100, 80, steps(1.0f, 0.0f), steps(1.0f, 0.0f), false},
      {"the last row and column with weight 0", 64, 64, 64, steps(1.0f, 0.0f), steps(1.0f, 0.0f),
       true},
  };
  std::mt19937 rng(43);
  for (const Case& c : cases) {
    GuardedPage page(
        c.width, c.height,
        [&rng](std::int32_t, std::int32_t) { return static_cast<std::uint8_t>(rng()); }, 255);
    RowImage source;
    source.rows = const_cast<std::uint8_t**>(page.rows());  // only read
    source.width = c.width;
    source.height = c.height;
    std::vector<float> rows(c.size), columns(c.size);
    for (std::int32_t i = 0; i < c.size; ++i) {
      rows[i] = c.row(i);
      columns[i] = c.column(i);
    }
    const std::vector<std::uint8_t> expected =
        ReferenceResample(source, c.size, rows.data(), columns.data());
    PrepKernels kernels = PrepKernelsFor(Isa::kAvx2);
    kernels.resampleSeparable = CountingSeparable;
    separableCalls = 0;
    OwnedImage target(c.size, c.size, 0x5A);
    ResampleBilinear(source, target.get(), c.size, rows.data(), columns.data(), kernels);
    EXPECT_EQ(target.Snapshot(), expected) << c.name;
    EXPECT_EQ(separableCalls, c.separable ? 1 : 0) << c.name;
    EXPECT_TRUE(page.Intact()) << c.name;
  }
}
#endif

// ---- The whole step at the engine's size ------------------------------------------

// Pixel levels symmetric about (32, 32), with row and column 0 dark, so the
// centroid is exactly (32, 32) and every coordinate is integral.
std::uint8_t SymmetricLevel(std::int32_t x, std::int32_t y) {
  static const std::vector<std::uint8_t> profile = [] {
    std::mt19937 random(7);
    std::vector<std::uint8_t> p(33);
    for (std::uint8_t& v : p) v = static_cast<std::uint8_t>(1 + random() % 15);
    return p;
  }();
  if (x == 0 || y == 0) return 0;
  const std::int32_t dx = x > 32 ? x - 32 : 32 - x;
  const std::int32_t dy = y > 32 ? y - 32 : 32 - y;
  return static_cast<std::uint8_t>(profile[dx] * profile[dy]);
}

TEST_F(NormaliserTest, CentredRegionMapsOntoItself) {
  ASSERT_TRUE(InitNormaliser(state_, 64));
  OwnedImage source(100, 100, 255);  // outside the region: bright
  for (std::int32_t y = 0; y < 64; ++y)
    for (std::int32_t x = 0; x < 64; ++x) source.set(x, y, SymmetricLevel(x, y));
  const Centroid c = IntensityCentroid(source.get(), 0, 64, 0, 64);
  ASSERT_EQ(c.x, 32);
  ASSERT_EQ(c.y, 32);
  OwnedImage target(64, 64, 0x33);
  ASSERT_TRUE(NormaliseByCentroid(state_, &source.get(), 0, 0, 64, 64, &target.get()));
  for (std::int32_t y = 0; y < 64; ++y)
    for (std::int32_t x = 0; x < 64; ++x)
      ASSERT_EQ(target.at(x, y), source.at(x, y)) << x << "," << y;
}

TEST_F(NormaliserTest, CentroidOnTheLastRowRepeatsIt) {
  ASSERT_TRUE(InitNormaliser(state_, 64));
  OwnedImage source(100, 100, 0);
  for (std::int32_t x = 0; x < 10; ++x) source.set(x, 9, static_cast<std::uint8_t>(20 + 20 * x));
  for (std::int32_t x = 0; x < 100; ++x) source.set(x, 10, 255);  // first row below the region
  OwnedImage target(64, 64, 0x33);
  ASSERT_TRUE(NormaliseByCentroid(state_, &source.get(), 0, 0, 10, 10, &target.get()));
  bool anyBright = false;
  for (std::int32_t y = 32; y < 64; ++y) {
    for (std::int32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(target.at(x, y), target.at(x, 32)) << x << "," << y;
      anyBright = anyBright || target.at(x, y) != 0;
    }
  }
  EXPECT_TRUE(anyBright);
  EXPECT_EQ(target.at(63, 63), 200);  // last row and column of the region
}

TEST_F(NormaliserTest, SingleBrightPixelLandsOnTheCentre) {
  ASSERT_TRUE(InitNormaliser(state_, 64));
  OwnedImage source(100, 100, 0);
  source.set(17, 40, 201);
  OwnedImage target(64, 64, 0x33);
  ASSERT_TRUE(NormaliseByCentroid(state_, &source.get(), 0, 0, 50, 60, &target.get()));
  EXPECT_EQ(target.at(32, 32), 201);
  // C[31] = 17 - 17/32 = 16.46875: 0.46875 of the pixel, 94.2 truncated.
  EXPECT_EQ(target.at(31, 32), 94);
  EXPECT_LT(target.at(32, 31), 201);
}

TEST_F(NormaliserTest, DarkRegionGivesDarkOutput) {
  ASSERT_TRUE(InitNormaliser(state_, 64));
  OwnedImage source(100, 100, 0);
  source.set(30, 30, 255);  // outside the region
  OwnedImage target(64, 64, 0x33);
  ASSERT_TRUE(NormaliseByCentroid(state_, &source.get(), 0, 0, 23, 17, &target.get()));
  for (std::int32_t y = 0; y < 64; ++y)
    for (std::int32_t x = 0; x < 64; ++x) ASSERT_EQ(target.at(x, y), 0) << x << "," << y;
}

TEST_F(NormaliserTest, FullRegionReadsNothingBeyondIt) {
  // The region is the whole source, rows allocated apart between poisoned
  // guards, and its far parts are short (centroid near the bright last row
  // and column), so the last positions sit exactly on the last row and
  // column, whose right and lower neighbours have weight 0.
  GuardedPage page(
      100, 100,
      [](std::int32_t x, std::int32_t y) {
        return static_cast<std::uint8_t>((x == 99 || y == 99) ? 200 : 0);
      },
      255);
  RowImage source;
  source.rows = const_cast<std::uint8_t**>(page.rows());  // only read
  source.width = 100;
  source.height = 100;
  const Centroid c = IntensityCentroid(source, 0, 100, 0, 100);
  ASSERT_GT(c.x, 68);
  ASSERT_GT(c.y, 68);
  ASSERT_TRUE(InitNormaliser(state_, 64));
  OwnedImage target(64, 64, 0x33);
  ASSERT_TRUE(NormaliseByCentroid(state_, &source, 0, 0, 100, 100, &target.get()));
  EXPECT_EQ(target.at(63, 63), 200);
  EXPECT_EQ(target.at(63, 0), 200);
  EXPECT_EQ(target.at(0, 0), 0);
  EXPECT_TRUE(page.Intact());
}

// ---- Doubled working size ---------------------------------------------------------

TEST(ReduceMax2x2Test, KeepsTheLargestOfEachBlock) {
  const std::uint8_t values[4][4] = {{1, 9, 200, 3}, {4, 2, 201, 255}, {0, 0, 7, 7}, {0, 1, 7, 8}};
  OwnedImage work(4, 4, 0);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 4; ++x) work.set(x, y, values[y][x]);
  OwnedImage target(3, 3, 0x33);
  ReduceMax2x2(work.get(), target.get());
  EXPECT_EQ(target.at(0, 0), 9);
  EXPECT_EQ(target.at(1, 0), 255);
  EXPECT_EQ(target.at(0, 1), 1);
  EXPECT_EQ(target.at(1, 1), 8);
  EXPECT_EQ(target.at(2, 0), 0x33);
  EXPECT_EQ(target.at(0, 2), 0x33);
}

TEST_F(NormaliserTest, WorkingSizeDoublesBelow45) {
  struct Case {
    std::int32_t output, working;
  };
  for (const Case c : {Case{44, 88}, Case{45, 45}, Case{1, 2}, Case{64, 64}}) {
    ASSERT_TRUE(InitNormaliser(state_, c.output));
    EXPECT_EQ(state_.outputSize, c.output);
    EXPECT_EQ(state_.workingSize, c.working);
    const bool doubled = c.working != c.output;
    EXPECT_EQ(state_.work.rows != nullptr, doubled) << c.output;
    if (doubled) {
      EXPECT_EQ(state_.work.width, c.working);
      EXPECT_EQ(state_.work.height, c.working);
      EXPECT_EQ(state_.work.rows[1], state_.work.rows[0] + c.working);  // one block
    }
    ReleaseNormaliser(state_);
  }
}

TEST_F(NormaliserTest, DoubledSizeResamplesAtTwiceTheSizeAndKeepsMaxima) {
  ASSERT_TRUE(InitNormaliser(state_, 44));
  OwnedImage source(100, 100, 0);
  std::mt19937 random(99);
  for (std::int32_t y = 0; y < 70; ++y)
    for (std::int32_t x = 0; x < 50; ++x) source.set(x, y, static_cast<std::uint8_t>(random()));
  OwnedImage target(50, 50, 0x33);
  ASSERT_TRUE(NormaliseByCentroid(state_, &source.get(), 0, 0, 50, 70, &target.get()));

  std::vector<float> rows(88);
  std::vector<float> columns(88);
  BuildCoordinateMaps(source.get(), 0, 0, 50, 70, 88, rows.data(), columns.data());
  OwnedImage work(88, 88, 0);
  ResampleBilinear(source.get(), work.get(), 88, rows.data(), columns.data());
  OwnedImage expected(50, 50, 0x33);
  ReduceMax2x2(work.get(), expected.get());
  EXPECT_EQ(target.Snapshot(), expected.Snapshot());
  EXPECT_EQ(target.at(44, 0), 0x33);
  EXPECT_EQ(target.at(0, 44), 0x33);
}

TEST_F(NormaliserTest, OddOutputSizeWritesExactlyItsSquare) {
  ASSERT_TRUE(InitNormaliser(state_, 45));
  OwnedImage source(100, 100, 180);
  OwnedImage target(50, 50, 0x33);
  ASSERT_TRUE(NormaliseByCentroid(state_, &source.get(), 0, 0, 30, 20, &target.get()));
  for (std::int32_t y = 0; y < 50; ++y)
    for (std::int32_t x = 0; x < 50; ++x)
      ASSERT_EQ(target.at(x, y), (x < 45 && y < 45) ? 180 : 0x33) << x << "," << y;
}

// ---- Life cycle and refusals --------------------------------------------------------

TEST_F(NormaliserTest, RefusesWhenNotReadyOrGivenNothing) {
  OwnedImage source(100, 100, 90);
  OwnedImage target(64, 64, 0x33);
  const std::vector<std::uint8_t> before = target.Snapshot();
  EXPECT_FALSE(
      NormaliseByCentroid(state_, &source.get(), 0, 0, 10, 10, &target.get()));  // before init
  ASSERT_TRUE(InitNormaliser(state_, 64));
  EXPECT_FALSE(NormaliseByCentroid(state_, nullptr, 0, 0, 10, 10, &target.get()));
  EXPECT_FALSE(NormaliseByCentroid(state_, &source.get(), 0, 0, 10, 10, nullptr));
  EXPECT_FALSE(
      NormaliseByCentroid(state_, &source.get(), 5, 0, 5, 10, &target.get()));  // no columns
  EXPECT_FALSE(NormaliseByCentroid(state_, &source.get(), 0, 7, 10, 3, &target.get()));  // no rows
  EXPECT_FALSE(NormaliseByCentroid(state_, &source.get(), 0, 0, 101, 10, &target.get()));  // beyond
  EXPECT_FALSE(NormaliseByCentroid(state_, &source.get(), -1, 0, 10, 10, &target.get()));
  ReleaseNormaliser(state_);
  EXPECT_FALSE(
      NormaliseByCentroid(state_, &source.get(), 0, 0, 10, 10, &target.get()));  // after release
  ReleaseNormaliser(state_);  // twice is harmless
  EXPECT_EQ(target.Snapshot(), before);
  EXPECT_EQ(state_.outputSize, 0);
  EXPECT_EQ(state_.workingSize, 0);
  EXPECT_EQ(state_.rowMap, nullptr);
  EXPECT_EQ(state_.columnMap, nullptr);
}

TEST_F(NormaliserTest, SmallTargetIsRefused) {
  ASSERT_TRUE(InitNormaliser(state_, 64));
  OwnedImage source(100, 100, 90);
  OwnedImage target(63, 64, 0x33);
  EXPECT_FALSE(NormaliseByCentroid(state_, &source.get(), 0, 0, 10, 10, &target.get()));
  EXPECT_EQ(target.at(0, 0), 0x33);
}

TEST_F(NormaliserTest, NonPositiveOutputSizeIsRefused) {
  EXPECT_FALSE(InitNormaliser(state_, 0));
  EXPECT_FALSE(InitNormaliser(state_, -3));
  EXPECT_EQ(state_.rowMap, nullptr);
  EXPECT_EQ(state_.workingSize, 0);
}

// Each allocation of the init in turn fails; the release that follows must
// free what is held exactly once (AddressSanitizer's leak and double-free
// checks see the rest), and a later init works again.
TEST_F(NormaliserTest, AllocationFailureLeavesOnlyReleasableState) {
  struct Case {
    std::int32_t output;
    long allocations;  // how many the init makes
  };
  for (const Case c : {Case{44, 4}, Case{64, 2}}) {
    for (long failing = 0; failing < c.allocations; ++failing) {
      FailAllocationAfter(failing);
      EXPECT_FALSE(InitNormaliser(state_, c.output)) << c.output << " failing " << failing;
      FailAllocationAfter(-1);
      // The column map's failure gives back the row map at once.
      if (failing == 1) {
        EXPECT_EQ(state_.rowMap, nullptr);
      }
      if (failing >= 2) {
        EXPECT_NE(state_.rowMap, nullptr);
        EXPECT_NE(state_.columnMap, nullptr);
        EXPECT_EQ(state_.work.rows, nullptr);
      }
      OwnedImage source(100, 100, 90);
      OwnedImage target(64, 64, 0x33);
      EXPECT_FALSE(NormaliseByCentroid(state_, &source.get(), 0, 0, 10, 10, &target.get()));
      EXPECT_EQ(target.at(0, 0), 0x33);
      ReleaseNormaliser(state_);
      EXPECT_EQ(state_.rowMap, nullptr);
      EXPECT_EQ(state_.columnMap, nullptr);
      EXPECT_EQ(state_.work.rows, nullptr);
    }
    FailAllocationAfter(c.allocations);  // one past the last: nothing fails
    EXPECT_TRUE(InitNormaliser(state_, c.output));
    EXPECT_EQ(AllocationsSinceReset(), c.allocations);
    FailAllocationAfter(-1);
    ReleaseNormaliser(state_);
  }
}

TEST_F(NormaliserTest, InitAgainReplacesTheOldBuffers) {
  ASSERT_TRUE(InitNormaliser(state_, 44));
  ASSERT_TRUE(InitNormaliser(state_, 64));  // must not leak the 44's buffers
  EXPECT_EQ(state_.workingSize, 64);
  EXPECT_EQ(state_.work.rows, nullptr);
}

}  // namespace
}  // namespace idchar
