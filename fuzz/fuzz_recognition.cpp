// A recognition call on arbitrary boxes and ranges: negative, empty,
// inverted and enormous bounds, bounds whose differences overflow, width and
// height that disagree with the bounds, a null page, null records.
//
// The page is built around the box: every row is its own heap block of
// exactly the page's width, and the box has a margin of 0 to 3 pixels, so a
// read past a page edge is caught by AddressSanitizer and a read into the
// margin shows as a change of result when the margin's value changes (each
// input is recognised twice, with two margin values). A call the engine
// cannot serve must give the failure result; every call must leave the page
// and the two gaps of the result record as they were.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/engine.h"
#include "fuzz_support.h"
#include "idchar.h"
#include "support/synthetic_data.h"

namespace {

constexpr std::uint64_t kDataSeed = 4242;
constexpr std::int32_t kMaxBoxSide = 320;
constexpr std::int32_t kRawPageSide = 8;

idchar::Engine& LoadedEngine() {
  static idchar::Engine* engine = [] {
    auto* e = new idchar::Engine();
    const std::string& dir = idchar_fuzz::ScratchDirectory();
    FUZZ_CHECK(idchar_test::WriteTestDataFiles(dir, kDataSeed));
    FUZZ_CHECK(idchar::LoadEngineFrom(*e, dir) == idchar::kLoadOk);
    return e;
  }();
  return *engine;
}

idchar::Engine& UnloadedEngine() {
  static idchar::Engine* engine = new idchar::Engine();
  return *engine;
}

// Rows are separate exact-size blocks; pixels outside the box hold `margin`.
class Page {
 public:
  Page(std::int32_t width, std::int32_t height) : width_(width), height_(height) {
    rows_.reset(new std::uint8_t*[static_cast<std::size_t>(height)]);
    for (std::int32_t y = 0; y < height; ++y) {
      blocks_.emplace_back(new std::uint8_t[static_cast<std::size_t>(width)]);
      rows_[y] = blocks_.back().get();
    }
  }
  unsigned char** rows() { return rows_.get(); }
  void Fill(const idchar::PageBox& box, const std::uint8_t* ink, std::size_t inkBytes,
            std::uint8_t margin) {
    std::size_t at = 0;
    for (std::int32_t y = 0; y < height_; ++y) {
      for (std::int32_t x = 0; x < width_; ++x) {
        bool inside = y >= box.top && y < box.bottom && x >= box.left && x < box.right;
        std::uint8_t v = margin;
        if (inside)
          v = inkBytes > 0 ? ink[at++ % inkBytes] : static_cast<std::uint8_t>((x * 37) ^ (y * 11));
        rows_[y][x] = v;
      }
    }
    snapshot_.clear();
    for (std::int32_t y = 0; y < height_; ++y)
      snapshot_.insert(snapshot_.end(), rows_[y], rows_[y] + width_);
  }
  bool Unchanged() const {
    std::size_t at = 0;
    for (std::int32_t y = 0; y < height_; ++y) {
      if (std::memcmp(rows_[y], &snapshot_[at], static_cast<std::size_t>(width_)) != 0)
        return false;
      at += static_cast<std::size_t>(width_);
    }
    return true;
  }

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::unique_ptr<std::uint8_t*[]> rows_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::vector<std::uint8_t> snapshot_;
};

// The calls the engine must refuse, decided here independently of it.
bool MustBeRefused(const CharImageInfo* info, std::int32_t first, std::int32_t last) {
  if (info == nullptr || info->pageRows == nullptr) return true;
  if (first < 0 || last > 4409 || first > last) return true;
  if (info->top < 0 || info->left < 0 || info->width < 1 || info->height < 1) return true;
  return static_cast<std::int64_t>(info->right) - info->left != info->width ||
         static_cast<std::int64_t>(info->bottom) - info->top != info->height;
}

bool IsFailure(const RecogResult& r) {
  if (r.status != 0) return false;
  for (int k = 0; k < 10; ++k) {
    if (r.codes[k] != 0xCCCC || r.distances[k] != 500) return false;
  }
  return true;
}

void Poison(RecogResult& r) {
  std::memset(&r, 0x77, sizeof r);
  r.reserved1 = 0xBEEF;
  r.reserved2 = 0xF00D;
}

void CheckSuccess(const idchar::Engine& engine, const RecogResult& r, std::int32_t first,
                  std::int32_t last) {
  FUZZ_CHECK(r.status == 1);
  std::int32_t n = last - first + 1;
  std::set<std::uint16_t> codes(engine.loaded.codeTable + first,
                                engine.loaded.codeTable + last + 1);
  for (std::int32_t k = 0; k < 10; ++k) {
    if (k < n) {
      FUZZ_CHECK(codes.count(r.codes[k]) == 1);
      if (k > 0) FUZZ_CHECK(r.distances[k - 1] <= r.distances[k]);
    } else {
      FUZZ_CHECK(r.codes[k] == 0xCCCC && r.distances[k] == 500);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadedEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  idchar::Engine& engine = LoadedEngine();
  idchar_fuzz::InputReader in(data, size);
  std::uint8_t mode = in.Byte();

  CharImageInfo info;
  std::memset(&info, 0, sizeof info);
  info.reserved1 = static_cast<std::int32_t>(in.U32());  // never read
  info.reserved2 = static_cast<std::int32_t>(in.U32());
  std::int32_t pageWidth = kRawPageSide;
  std::int32_t pageHeight = kRawPageSide;
  if ((mode & 3) == 2) {
    // Raw bounds: anything at all.
    info.top = in.I32();
    info.bottom = in.I32();
    info.left = in.I32();
    info.right = in.I32();
    info.width = in.I32();
    info.height = in.I32();
  } else {
    // A box inside a page, with a margin around it.
    std::int32_t width = 1 + in.U16() % kMaxBoxSide;
    std::int32_t height = 1 + in.U16() % kMaxBoxSide;
    std::int32_t marginLeft = in.Byte() % 4, marginTop = in.Byte() % 4;
    std::int32_t marginRight = in.Byte() % 4, marginBottom = in.Byte() % 4;
    pageWidth = marginLeft + width + marginRight;
    pageHeight = marginTop + height + marginBottom;
    info.left = marginLeft;
    info.top = marginTop;
    info.right = marginLeft + width;
    info.bottom = marginTop + height;
    info.width = width;
    info.height = height;
    if ((mode & 3) == 1) {
      // Width and height that disagree with the bounds.
      info.width += static_cast<std::int8_t>(in.Byte());
      info.height += static_cast<std::int8_t>(in.Byte());
    }
  }

  std::int32_t first, last;
  switch ((mode >> 2) & 7) {
    case 0:
      first = 0, last = 4398;
      break;
    case 1:
      first = 4399, last = 4409;
      break;
    case 2:
      first = 0, last = 712;
      break;
    case 3:
      first = in.I32(), last = in.I32();
      break;
    default: {
      first = in.U16() % 4410;
      last = first + in.Byte() % 40 - 4;
      break;
    }
  }
  bool nullPage = (mode & 0x20) != 0;
  bool nullInfo = (mode & 0x40) != 0;
  bool nullResult = (mode & 0x80) != 0;

  Page page(pageWidth, pageHeight);
  info.pageRows = nullPage ? nullptr : page.rows();
  idchar::PageBox box;
  box.top = info.top, box.bottom = info.bottom, box.left = info.left, box.right = info.right;
  bool refused = MustBeRefused(nullInfo ? nullptr : &info, first, last);
  // A box the engine accepts must lie in the page: the caller's duty, not
  // something the engine can check.
  if (!refused && (info.bottom > pageHeight || info.right > pageWidth)) return 0;

  RecogResult results[2];
  const std::uint8_t margins[2] = {0x00, 0xFF};
  for (int run = 0; run < 2; ++run) {
    page.Fill(box, in.rest(), in.remaining(), margins[run]);
    Poison(results[run]);
    idchar::RunRecognition(engine, nullInfo ? nullptr : &info, nullResult ? nullptr : &results[run],
                           first, last);
    FUZZ_CHECK(engine.context.classRange.first == first && engine.context.classRange.last == last);
    FUZZ_CHECK(page.Unchanged());
    if (nullResult) return 0;
    FUZZ_CHECK(results[run].reserved1 == 0xBEEF && results[run].reserved2 == 0xF00D);
    if (refused || results[run].status != 1) {
      FUZZ_CHECK(IsFailure(results[run]));
    } else {
      CheckSuccess(engine, results[run], first, last);
    }
  }
  FUZZ_CHECK(!refused || IsFailure(results[0]));
  FUZZ_CHECK(std::memcmp(&results[0], &results[1], sizeof results[0]) == 0);

  // The same call on an engine that was never loaded is refused.
  RecogResult unloaded;
  Poison(unloaded);
  idchar::RunRecognition(UnloadedEngine(), nullInfo ? nullptr : &info, &unloaded, first, last);
  FUZZ_CHECK(IsFailure(unloaded));
  return 0;
}
