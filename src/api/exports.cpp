// The six exports over the one module-wide engine. The engine's static
// storage is torn down (filter bank included) when the module is unloaded;
// the buffers of a load are returned only by FreeGrayChineseLibrary.
#include "api/engine.h"
#include "common/class_ranges.h"
#include "idchar.h"

namespace {
idchar::Engine gEngine;

// Static objects are destroyed when the module is unloaded; the bank's
// destructor is its teardown. Buffers of a load stay the host's to free.
}  // namespace

extern "C" {

IDCHAR_API int32_t IDCHAR_CALL LoadGrayChineseLibrary(void) { return idchar::LoadEngine(gEngine); }

IDCHAR_API void IDCHAR_CALL FreeGrayChineseLibrary(void) { idchar::ReleaseEngine(gEngine); }

IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseChar(const CharImageInfo* info, RecogResult* result,
                                                    int32_t first, int32_t last) {
  idchar::RunRecognition(gEngine, info, result, first, last);
  return 0;
}

IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseCharEx(const CharImageInfo* info, RecogResult* result) {
  idchar::RunRecognition(gEngine, info, result, idchar::classes::kChineseFirst,
                         idchar::classes::kChineseLast);
  return 0;
}

IDCHAR_API int32_t IDCHAR_CALL RecogGrayNumberCharEx(const CharImageInfo* info, RecogResult* result) {
  idchar::RunRecognition(gEngine, info, result, idchar::classes::kNumberFirst,
                         idchar::classes::kNumberLast);
  return 0;
}

IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseFamilyName(const CharImageInfo* info,
                                                          RecogResult* result) {
  idchar::RunRecognition(gEngine, info, result, idchar::classes::kFamilyNameFirst,
                         idchar::classes::kFamilyNameLast);
  return 0;
}

}  // extern "C"
