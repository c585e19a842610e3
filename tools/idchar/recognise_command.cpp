#include "recognise_command.h"

#include <algorithm>
#include <cstdio>

#include "charset_list.h"
#include "cli_options.h"
#include "code_names.h"
#include "grey_image.h"
#include "idchar.h"
#include "ink_box.h"
#include "result_format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace idchar {
namespace cli {

const char kRecogniseHelp[] =
    "usage: idchar recognise IMAGE [--box LEFT,TOP,RIGHT,BOTTOM]\n"
    "                        [--field chinese|surname|number | --range FIRST-LAST]\n"
    "                        [--top N] [--json]\n"
    "\n"
    "Recognises the character in one box of IMAGE (PNG, JPEG, BMP or PGM; colour\n"
    "is turned into grey) and prints the best candidates: rank, character, its\n"
    "code-page bytes in hex (first byte first) and the distance (smaller is\n"
    "better).\n"
    "\n"
    "  --box L,T,R,B  the character box in pixels; RIGHT and BOTTOM are exclusive.\n"
    "                 Default: the box around the ink (Otsu threshold) of the image.\n"
    "  --field F      classes searched: chinese (0-4398, default), surname (0-712)\n"
    "                 or number (4399-4409: 0-9 and X)\n"
    "  --range A-B    classes A to B (0 <= A <= B <= 4409) instead of a field\n"
    "  --top N        print the N best candidates, 1 to 10 (default 10)\n"
    "  --json         print one JSON object instead of the table\n"
    "\n"
    "The engine reads IdCardCode.dat and chinese.lib from the directory of the\n"
    "idchar library.\n";

namespace {

std::string EngineDirectory() {
#if defined(_WIN32)
  HMODULE module = GetModuleHandleA("idchar.dll");
  char path[MAX_PATH];
  if (module == nullptr || GetModuleFileNameA(module, path, MAX_PATH) == 0) return std::string();
  std::string p(path);
  return p.substr(0, p.find_last_of("\\/"));
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LoadGrayChineseLibrary), &info) == 0 ||
      info.dli_fname == nullptr)
    return std::string();
  std::string p(info.dli_fname);
  const std::string::size_type slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
#endif
}

bool BoxInside(const Box& b, const GreyImage& image) {
  return b.left >= 0 && b.top >= 0 && b.left < b.right && b.top < b.bottom &&
         b.right <= image.width && b.bottom <= image.height;
}

void RunEngine(const GreyImage& image, const RecogniseOptions& o, Recognition* r) {
  std::vector<unsigned char*> rows(static_cast<std::size_t>(image.height));
  auto* pixels = const_cast<unsigned char*>(image.pixels.data());  // the engine only reads
  for (std::int32_t y = 0; y < image.height; ++y) {
    rows[static_cast<std::size_t>(y)] = pixels + static_cast<std::size_t>(y) * image.width;
  }
  CharImageInfo info{};
  info.pageRows = rows.data();
  info.top = r->box.top;
  info.bottom = r->box.bottom;
  info.left = r->box.left;
  info.right = r->box.right;
  info.width = r->box.right - r->box.left;
  info.height = r->box.bottom - r->box.top;
  RecogResult result{};
  switch (o.field) {
    case Field::kChinese:
      RecogGrayChineseCharEx(&info, &result);
      break;
    case Field::kSurname:
      RecogGrayChineseFamilyName(&info, &result);
      break;
    case Field::kNumber:
      RecogGrayNumberCharEx(&info, &result);
      break;
    case Field::kRange:
      RecogGrayChineseChar(&info, &result, o.first, o.last);
      break;
  }
  r->status = result.status;
  std::copy(result.codes, result.codes + kMaxCandidates, r->codes);
  std::copy(result.distances, result.distances + kMaxCandidates, r->distances);
  r->shown = result.status == 1 ? std::min(o.top, o.last - o.first + 1) : 0;
}

}  // namespace

int RecogniseMain(const std::vector<std::string>& args) {
  RecogniseOptions o;
  std::string error;
  if (!ParseRecogniseArgs(args, &o, &error)) {
    std::fprintf(stderr, "idchar recognise: %s\n(see idchar recognise --help)\n", error.c_str());
    return kExitUsage;
  }
  if (o.help) {
    std::fputs(kRecogniseHelp, stdout);
    return kExitRecognised;
  }
  GreyImage image;
  switch (ReadGreyImage(o.image, &image, &error)) {
    case ImageReadResult::kRead:
      break;
    case ImageReadResult::kMissing:
      std::fprintf(stderr, "idchar recognise: %s\n", error.c_str());
      return kExitImageMissing;
    case ImageReadResult::kUnreadable:
      std::fprintf(stderr, "idchar recognise: %s\n", error.c_str());
      return kExitImageUnreadable;
  }
  Recognition r;
  r.image = o.image;
  r.width = image.width;
  r.height = image.height;
  r.field = o.field;
  r.first = o.first;
  r.last = o.last;
  if (o.haveBox) {
    r.box = o.box;
    if (!BoxInside(r.box, image)) {
      std::fprintf(stderr,
                   "idchar recognise: box %d,%d,%d,%d is empty or not inside the %dx%d image\n",
                   r.box.left, r.box.top, r.box.right, r.box.bottom, image.width, image.height);
      return kExitBadBox;
    }
  } else {
    // A flat image has no ink: the whole image goes to the engine, which rejects it.
    r.box = Box{0, 0, image.width, image.height};
    r.inkBox = FindInkBox(image, &r.box);
  }

  if (LoadGrayChineseLibrary() != 0) {
    const std::string dir = EngineDirectory();
    std::fprintf(stderr,
                 "idchar recognise: the engine did not load: IdCardCode.dat and chinese.lib "
                 "must be valid files in %s\n",
                 dir.empty() ? "the directory of the idchar library" : dir.c_str());
    return kExitNoEngine;
  }
  RunEngine(image, o, &r);
  FreeGrayChineseLibrary();

  const CodeNames names(codes::EmbeddedCharsetText());
  const std::string text = o.json ? FormatJson(r, names) : FormatText(r, names);
  std::fputs(text.c_str(), stdout);
  return r.status == 1 ? kExitRecognised : kExitRejected;
}

}  // namespace cli
}  // namespace idchar
