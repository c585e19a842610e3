/* idchar: recognition of single printed characters on Chinese identity cards.
 *
 * The whole interface is six functions over one engine per process. Load it
 * once (the data files IdCardCode.dat and chinese.lib are read from the
 * directory of the library itself), recognise any number of character boxes,
 * release it. Any number of threads may call any of the six at once:
 * recognitions run in parallel (the load sets aside one working context per
 * hardware thread; a caller beyond that waits for a free one), and a load or
 * release waits for the calls in flight, while calls made meanwhile see the
 * old or the new load (with nothing loaded, the failure result). The module
 * must not be unloaded during a call.
 */
#ifndef IDCHAR_H
#define IDCHAR_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define IDCHAR_CALL __stdcall
#else
#define IDCHAR_CALL
#endif

#if defined(IDCHAR_BUILDING_LIBRARY) && !defined(_WIN32)
#define IDCHAR_API __attribute__((visibility("default")))
#else
#define IDCHAR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Input: one character box on a grey page (one byte per pixel, dark ink on
 * a lighter ground). The box is rows top..bottom-1, columns left..right-1;
 * width and height must equal right-left and bottom-top. */
typedef struct CharImageInfo {
  int32_t reserved1;        /* never read */
  int32_t reserved2;        /* never read */
  unsigned char** pageRows; /* entry y addresses the first pixel of page row y */
  int32_t top;
  int32_t bottom; /* exclusive */
  int32_t left;
  int32_t right; /* exclusive */
  int32_t width;
  int32_t height;
} CharImageInfo;

/* Output: status 1 with ten candidates best first, or status 0 (rejected:
 * every code 0xCCCC, every distance 500). A code holds the character's
 * code-page bytes, the first at the lower address (a one-byte code has a
 * second byte of 0). Smaller distances are better. The two gap fields are
 * never written. */
typedef struct RecogResult {
  int32_t status;
  uint16_t reserved1; /* never written */
  uint16_t codes[10];
  uint16_t reserved2; /* never written */
  int32_t distances[10];
} RecogResult;

/* Returns 0 when the engine is loaded, 4 when the load failed (everything
 * it obtained is released again). */
IDCHAR_API int32_t IDCHAR_CALL LoadGrayChineseLibrary(void);
/* Releases what the load obtained; harmless when nothing is loaded. */
IDCHAR_API void IDCHAR_CALL FreeGrayChineseLibrary(void);
/* The four recognition calls always return 0; the outcome is result->status.
 * RecogGrayChineseChar searches the classes first..last (0 <= first <= last
 * <= 4409); the others search all Chinese characters (0..4398), the family
 * names (0..712) and the identity-number characters (4399..4409). */
IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseChar(const CharImageInfo* info, RecogResult* result,
                                                    int32_t first, int32_t last);
IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseCharEx(const CharImageInfo* info,
                                                      RecogResult* result);
IDCHAR_API int32_t IDCHAR_CALL RecogGrayNumberCharEx(const CharImageInfo* info,
                                                     RecogResult* result);
IDCHAR_API int32_t IDCHAR_CALL RecogGrayChineseFamilyName(const CharImageInfo* info,
                                                          RecogResult* result);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The record layouts hosts rely on. */
#ifdef __cplusplus
#define IDCHAR_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define IDCHAR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#include <stddef.h>
IDCHAR_STATIC_ASSERT(sizeof(RecogResult) == 68, "RecogResult is 68 bytes");
IDCHAR_STATIC_ASSERT(offsetof(RecogResult, codes) == 6, "codes at 6");
IDCHAR_STATIC_ASSERT(offsetof(RecogResult, reserved2) == 26, "gap at 26");
IDCHAR_STATIC_ASSERT(offsetof(RecogResult, distances) == 28, "distances at 28");
IDCHAR_STATIC_ASSERT(offsetof(CharImageInfo, pageRows) == 8, "pageRows at 8");
IDCHAR_STATIC_ASSERT(offsetof(CharImageInfo, top) == 8 + sizeof(void*), "top after pageRows");
IDCHAR_STATIC_ASSERT(sizeof(CharImageInfo) == (sizeof(void*) == 4 ? 36 : 40),
                     "CharImageInfo is 36 bytes on 32-bit hosts, 40 on 64-bit");
#undef IDCHAR_STATIC_ASSERT

#endif /* IDCHAR_H */
