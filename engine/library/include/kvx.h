/* kvx.h: the C interface of the engine library kvx (libkvx.so.1), a
 * sample-rate converter for WAV files. Two entry points, the progress
 * callback type and the error record through which every failure comes
 * back; nothing thrown ever reaches the caller. Plain C89 (C++ callers
 * get C linkage), self-contained apart from <stdint.h>.
 *
 * Threads: the library keeps process-wide state; call it from one thread
 * at a time. Each call runs to its end on the calling thread, which is
 * also where the progress callback runs. A conversion of 65536 output
 * frames or more computes on threads of its own besides: as many threads
 * in all as the machine has hardware threads, at most 16, or fewer when
 * the environment variable KVX_THREADS says so (1: the calling thread
 * alone). They never call back and have ended when the call returns; when
 * the system refuses a thread, the conversion computes with those it got.
 *
 * Memory kept between calls: the filter table a conversion builds (the
 * rows it reads, as it first reads them) stays for the next conversion
 * with the same rates and quality, which starts from the rows built so
 * far. At most 4 tables holding at most 64 MiB in all are kept (a whole
 * table takes up to 52.4 MB), those used longest ago given up first; they
 * are freed when the library is unloaded or the process ends. The store of
 * kept tables is safe for conversions on several threads at once (each
 * takes a table of its own).
 *
 * Text: file names are NUL-terminated strings in the system's file name
 * encoding; they stay the caller's and are not kept after the call.
 *
 * TKvxErrorInfo, 129 bytes, no padding:
 *   offset 0    Failed   1 byte, 0 = success
 *   offset 1    Message  128 bytes, NUL-terminated unless all 128 are used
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

/* The caller's record, written by every call: the caller need not
 * initialise it. Read at most KVX_ERROR_MESSAGE_SIZE characters of Message,
 * up to the first NUL. */
#pragma pack(push, 1)
typedef struct TKvxErrorInfo {
  uint8_t Failed;                       /* 0 = success, 1 = failed */
  char Message[KVX_ERROR_MESSAGE_SIZE]; /* why it failed; set only when Failed is 1 */
} TKvxErrorInfo;
#pragma pack(pop)

/* The record's layout is part of the interface: 129 bytes, packed. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(TKvxErrorInfo) == 1 + KVX_ERROR_MESSAGE_SIZE, "TKvxErrorInfo is 129 bytes");
#else
typedef char
    kvx_error_info_is_129_bytes[sizeof(TKvxErrorInfo) == 1 + KVX_ERROR_MESSAGE_SIZE ? 1 : -1];
#endif

/* Progress of a conversion, called on the converting thread from inside
 * kvx_execute2, once before the first output frame and then after every
 * block of 16384 output frames:
 *   position  output frames written so far, 0 <= position <= maximum
 *   maximum   output frames of the whole conversion
 *   userData  the pointer the caller handed to kvx_execute2, untouched
 * An output of more than 2147483647 frames does not fit these int32
 * values: position and maximum are then both divided (rounding down) by
 * the same power of two, the smallest that brings maximum within range.
 * Their ratio, the calls and their order stay as they would be; a
 * complete conversion whose length is a whole number of blocks ends with
 * position = maximum. Use position / maximum, not the frame counts. */
typedef void (*TPROGRESSCALLBACK)(int32_t position, int32_t maximum, void* userData);

/* Reads the header of a WAV file.
 *   fileName       the file; borrowed for the call
 *   sampleRate     out: frames per second (Hz); undefined after a failure
 *   bitsPerSample  out: bits of one stored sample; undefined after a failure
 *   errorInfo      out: the caller's record; Failed and, on failure, Message */
KVX_API void kvx_getWAVInfo(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample,
                            TKvxErrorInfo* errorInfo);

/* Converts one WAV file into a new one before it returns.
 *   inputFile         the WAV file to read; borrowed for the call
 *   outputFile        the WAV file to create (replacing one of that name)
 *   setRate           Hz written into the output header; changes no sample
 *   outputBits        8, 16 or 24 (integer, dithered), 32 or 64 (float)
 *   qualityIndex      0 (fastest) to 4 (longest filter)
 *   reservedFlag      accepted and ignored; pass 1
 *   resampleRate      Hz to convert to, from the input's own rate
 *   cancelFlag        the caller's int32, read before every output frame:
 *                     nonzero stops the conversion early, keeping the frames
 *                     written so far (no failure); never written; NULL for
 *                     none
 *   progressCallback  called on this thread, may be NULL
 *   userData          passed to progressCallback untouched; stays the
 *                     caller's
 *   errorInfo         out: the caller's record; Failed and, on failure,
 *                     Message */
KVX_API void kvx_execute2(const char* inputFile, const char* outputFile, int32_t setRate,
                          int32_t outputBits, int32_t qualityIndex, int32_t reservedFlag,
                          double resampleRate, const int32_t* cancelFlag,
                          TPROGRESSCALLBACK progressCallback, void* userData,
                          TKvxErrorInfo* errorInfo);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVX_KVX_H */
