/* What Quellton and the engine library kvx share: the error record, the
 * progress callback type and the library's two C entry points. Plain C, so
 * that any caller can bind the library by name.
 *
 * TKvxErrorInfo, 129 bytes, no padding:
 *   offset 0    Failed   1 byte, 0 = success
 *   offset 1    Message  128 bytes, NUL-terminated text of the failure
 */
#ifndef KVX_KVX_H
#define KVX_KVX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KVX_EXPORT __declspec(dllexport)
#define KVX_IMPORT __declspec(dllimport)
#else
#define KVX_EXPORT __attribute__((visibility("default")))
#define KVX_IMPORT
#endif

/* The library's own sources define KVX_BUILDING_LIBRARY. */
#ifdef KVX_BUILDING_LIBRARY
#define KVX_API KVX_EXPORT
#else
#define KVX_API KVX_IMPORT
#endif

enum { KVX_ERROR_MESSAGE_SIZE = 128 };

#pragma pack(push, 1)
typedef struct TKvxErrorInfo {
  uint8_t Failed;                       /* 0 = success */
  char Message[KVX_ERROR_MESSAGE_SIZE]; /* set only when Failed is nonzero */
} TKvxErrorInfo;
#pragma pack(pop)

/* Called with (position, maximum, userData), 0 <= position <= maximum, in
 * output frames. */
typedef void (*TPROGRESSCALLBACK)(int32_t position, int32_t maximum, void* userData);

/* Reads the WAV header of `fileName` (NUL-terminated, in the system's file
 * name encoding). On success stores the sample rate in Hz and the bits per
 * sample and clears Failed; on failure sets Failed and Message and leaves
 * the numbers undefined. Never raises anything to the caller. */
KVX_API void kvx_getWAVInfo(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample,
                            TKvxErrorInfo* errorInfo);

/* Converts `inputFile` into `outputFile` on the calling thread:
 * `setRate` (Hz) goes into the output header only; `outputBits` is 8, 16,
 * 24 (dithered integer), 32 or 64 (float); `qualityIndex` 0..4;
 * `reservedFlag` is accepted and ignored (callers pass 1); `resampleRate`
 * (Hz) drives the conversion. `cancelFlag` is read before every output
 * frame: nonzero stops the conversion early, keeping what was written, and
 * is no failure. `progressCallback` may be NULL. On return Failed tells
 * whether the conversion failed and Message why. Never raises anything to
 * the caller. */
KVX_API void kvx_execute2(const char* inputFile, const char* outputFile, int32_t setRate,
                          int32_t outputBits, int32_t qualityIndex, int32_t reservedFlag,
                          double resampleRate, const int32_t* cancelFlag,
                          TPROGRESSCALLBACK progressCallback, void* userData,
                          TKvxErrorInfo* errorInfo);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(TKvxErrorInfo) == 129, "TKvxErrorInfo is 129 bytes");
#endif

#endif /* KVX_KVX_H */
