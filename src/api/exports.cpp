// The six exports over the module's one shared engine (api/shared_engine.h):
// any number of threads may call them at once.
#include <new>
#include <string>

#include "api/engine.h"
#include "api/module_path.h"
#include "api/shared_engine.h"
#include "common/class_ranges.h"
#include "idchar.h"

namespace {

// Constructed on first use and never destroyed: a thread still calling while
// the process exits (or the module is unloaded) must find the lock intact.
// A load the host never freed stays allocated, as a host's buffers do.
idchar::SharedEngine& Engine() {
  alignas(idchar::SharedEngine) static unsigned char storage[sizeof(idchar::SharedEngine)];
  static idchar::SharedEngine* engine = new (storage) idchar::SharedEngine();
  return *engine;
}

}  // namespace

extern "C" {

IDCHAR_API int32_t IDCHAR_CALL LoadGrayChineseLibrary(void) {
  std::string directory;
  try {
    directory = idchar::ModuleDirectory();
  } catch (const std::bad_alloc&) {
    directory.clear();
  }
  return Engine().Load(directory, idchar::DefaultContextCount());
}

IDCHAR_API void IDCHAR_CALL FreeGrayChineseLibrary(void) { Engine().Free(); }

IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseChar(const CharImageInfo* info, RecogResult* result,
                                                    int32_t first, int32_t last) {
  Engine().Recognise(info, result, first, last);
  return 0;
}

IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseCharEx(const CharImageInfo* info,
                                                      RecogResult* result) {
  Engine().Recognise(info, result, idchar::classes::kChineseFirst, idchar::classes::kChineseLast);
  return 0;
}

IDCHAR_API int32_t IDCHAR_CALL RecogGrayNumberCharEx(const CharImageInfo* info,
                                                     RecogResult* result) {
  Engine().Recognise(info, result, idchar::classes::kNumberFirst, idchar::classes::kNumberLast);
  return 0;
}

IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseFamilyName(const CharImageInfo* info,
                                                          RecogResult* result) {
  Engine().Recognise(info, result, idchar::classes::kFamilyNameFirst,
                     idchar::classes::kFamilyNameLast);
  return 0;
}

}  // extern "C"
