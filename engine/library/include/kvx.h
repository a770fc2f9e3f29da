/* kvx.h: the C interface of the engine library kvx (libkvx.so.1), a
 * sample-rate converter. Files: kvx_getWAVInfo reads a WAV file's header,
 * kvx_execute2 converts one WAV file into another. Audio in memory: a
 * stream (kvx_streamCreate, kvx_streamProcess, ...) converts interleaved
 * frames chunk by chunk, of any length, and kvx_resampleBuffer converts a
 * whole buffer in one call; for the same samples, rates, quality and dither
 * seed, both give exactly the samples kvx_execute2 writes, however the
 * input is cut into chunks. Every failure comes back through the error
 * record TKvxErrorInfo (and in full through kvx_lastErrorMessage); nothing
 * thrown ever reaches the caller. Plain C89 (C++ callers get C linkage),
 * self-contained apart from <stdint.h>.
 *
 * Threads: every call may come from any thread, and calls on different
 * threads may run at once: each conversion and each stream draws its
 * dither noise from a generator of its own, and what the library shares
 * between them (the kept filter tables) is locked. A stream is used by one
 * thread at a time. Each call runs to its end on the calling thread, which
 * is also where the progress callback runs. A conversion of 65536 output
 * frames or more, and a stream call that computes 2048 frames or more,
 * compute on threads of their own besides: as many threads in all as the
 * machine has hardware threads, at most 16, or fewer when the environment
 * variable KVX_THREADS says so (1: the calling thread alone). They never
 * call back and have ended when the call returns; when the system refuses
 * a thread, the conversion computes with those it got.
 *
 * Dither: 8, 16 and 24-bit output carries high-passed noise of about one
 * step, drawn from a random generator. A file conversion seeds it from the
 * clock, so two conversions of the same file differ in the last bit, unless
 * the environment variable KVX_DITHER_SEED holds a whole number from 0 to
 * 4294967295: then every conversion starts from that seed and repeats its
 * output exactly (a stream takes its seed from TKvxStreamOptions).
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

/* The whole message of the last call on this thread that failed: the
 * text TKvxErrorInfo.Message holds, without its cut at 127 bytes (a message
 * naming a long path is longer). "" when no call on this thread has failed
 * yet. The text stays the library's and is valid until the next failing
 * call on this thread. */
KVX_API const char* kvx_lastErrorMessage(void);

/* ---- Audio in memory ------------------------------------------------------
 *
 * Frames are interleaved (one sample of every channel, in channel order),
 * stored in one of the formats below, in the machine's byte order (on
 * every platform the library is built for, little-endian). Integer formats
 * map their most negative code to -1.0; float samples are full scale +-1.0,
 * neither scaled nor limited. Integer output is dithered exactly as a file
 * conversion dithers it and clipped to its range; the stream counts the
 * samples it clipped.
 *
 * The output is aligned with the input: output frame n sits at input time
 * n x inputRate / outputRate, with no delay of its own. An input of N frames
 * gives kvx_outputLength(inputRate, outputRate, N) output frames, the last
 * ones completed with dithered (or, for floats, exact) zeros where the
 * filter runs past the input's end. */
enum {
  KVX_FORMAT_UINT8 = 1,   /* 8-bit unsigned, 128 is silence */
  KVX_FORMAT_INT16 = 2,   /* 16-bit two's complement */
  KVX_FORMAT_INT24 = 3,   /* 24-bit two's complement, packed in 3 bytes */
  KVX_FORMAT_INT32 = 4,   /* 32-bit two's complement; input only */
  KVX_FORMAT_FLOAT32 = 5, /* IEEE single */
  KVX_FORMAT_FLOAT64 = 6  /* IEEE double */
};

/* Flags of TKvxStreamOptions. */
enum {
  /* Draw the dither noise from DitherSeed: the same input gives the same
   * output at every run (without it, the noise is seeded as a file
   * conversion seeds it). */
  KVX_STREAM_SEEDED = 1,
  /* Build the whole filter table in kvx_streamCreate (up to 52.4 MB and a
   * second or so at quality 4), so that kvx_streamProcess never allocates
   * memory. Without it, each row of the table is built when the stream
   * first needs it (allocating a 2 MiB block now and then), as a file
   * conversion builds it. */
  KVX_STREAM_BUILD_TABLE = 2
};

/* What a stream may be told besides its format; NULL stands for all
 * zeros: dither seeded as a file conversion seeds it, rows built as they
 * are first needed, threads as KVX_THREADS allows. */
typedef struct TKvxStreamOptions {
  uint32_t Flags;      /* KVX_STREAM_* or'ed together, or 0 */
  uint32_t DitherSeed; /* the seed, with KVX_STREAM_SEEDED: any value */
  /* The most threads a call computes with, the calling thread's included:
   * 0 as many as KVX_THREADS allows, 1 the calling thread alone. With 1
   * and KVX_STREAM_BUILD_TABLE, kvx_streamProcess neither allocates nor
   * takes a lock: fit for a real-time thread. */
  int32_t Threads;
} TKvxStreamOptions;

/* One conversion of audio that arrives in chunks. Opaque; made by
 * kvx_streamCreate, freed by kvx_streamDelete. */
typedef struct TKvxStream TKvxStream;

/* Makes a stream.
 *   inputRate, outputRate  Hz, finite, above 0 and at most 2147483647; any
 *                          ratio (44100 to 47999.5, say)
 *   channels               1 to 8
 *   qualityIndex           0 (fastest, shortest filter) to 4 (longest)
 *   inputFormat            a KVX_FORMAT_* value
 *   outputFormat           KVX_FORMAT_UINT8, _INT16, _INT24 (dithered) or
 *                          _FLOAT32, _FLOAT64
 *   options                borrowed for the call; may be NULL
 *   errorInfo              out: Failed and, on failure, Message
 * Returns the stream, or NULL after a failure (an argument out of range,
 * no memory). */
KVX_API TKvxStream* kvx_streamCreate(double inputRate, double outputRate, int32_t channels,
                                     int32_t qualityIndex, int32_t inputFormat,
                                     int32_t outputFormat, const TKvxStreamOptions* options,
                                     TKvxErrorInfo* errorInfo);

/* Converts the next chunk: takes input frames and writes the output frames
 * that are ready.
 *   stream        the stream
 *   input         inputFrames frames in the input format; borrowed for the
 *                 call; may be NULL when inputFrames is 0
 *   inputFrames   frames at input, 0 or more
 *   endOfInput    nonzero: no input follows these frames. Once it has been
 *                 given, every later call gives it too, with the frames not
 *                 used yet (or none)
 *   output        room for outputFrames frames in the output format; may be
 *                 NULL when outputFrames is 0
 *   outputFrames  frames output can take, 0 or more
 *   inputUsed     out: frames taken from input, 0 to inputFrames; the rest
 *                 were not read and must come again at the start of the
 *                 next call; may be NULL
 *   outputDone    out: frames written to output; may be NULL
 *   errorInfo     out: Failed and, on failure, Message
 * The stream takes as much input as it can use before output is full: a
 * call with a small output buffer takes part of a large input. Float output
 * comes as soon as its input is there: output frame n needs the input up
 * to about n x inputRate / outputRate plus half the filter's length (see
 * kvx_streamInputNeeded). Integer output comes in blocks of 16384 frames
 * (the last one shorter), because the dither noise is drawn a block at a
 * time as in a file conversion. After endOfInput the remaining frames
 * follow, then a zero tail up to kvx_outputLength of the whole input;
 * call with no input (and endOfInput) until kvx_streamFinished says so.
 * Pushing 0 frames, or 1, is fine. A failure (an argument out of range, no
 * memory) leaves the outputs unset; after a failure other than an argument
 * check the stream can only be reset or deleted. */
KVX_API void kvx_streamProcess(TKvxStream* stream, const void* input, int64_t inputFrames,
                               int32_t endOfInput, void* output, int64_t outputFrames,
                               int64_t* inputUsed, int64_t* outputDone, TKvxErrorInfo* errorInfo);

/* 1 once the end of the input has been given and every output frame
 * written; 0 before. */
KVX_API int32_t kvx_streamFinished(const TKvxStream* stream);

/* How many more input frames (beyond those taken so far) must be given for
 * outputFrames more output frames to come out of kvx_streamProcess before
 * the end of the input: 0 when they are ready. The answer follows the
 * positions exactly as the conversion reaches them, in time proportional
 * to outputFrames; -1 for a NULL stream. */
KVX_API int64_t kvx_streamInputNeeded(const TKvxStream* stream, int64_t outputFrames);

/* Output frames that the input taken so far stands for and that have not
 * been written yet: frames taken x outputRate / inputRate - frames written.
 * The output being aligned with the input, the input frame taken last lands
 * at output frame (frames written + delay - outputRate / inputRate). */
KVX_API double kvx_streamDelay(const TKvxStream* stream);

/* Output samples the stream clipped to the range of its integer output
 * since it was made or reset (0 for float output, which is not limited). */
KVX_API int64_t kvx_streamClipped(const TKvxStream* stream);

/* Starts a new stream with the same settings, keeping the filter table
 * built so far; a seeded stream repeats its dither noise. */
KVX_API void kvx_streamReset(TKvxStream* stream, TKvxErrorInfo* errorInfo);

/* Frees the stream; NULL is ignored. */
KVX_API void kvx_streamDelete(TKvxStream* stream);

/* The output frames an input of inputFrames frames gives: the nearest
 * whole number to inputFrames x outputRate / inputRate, a half rounding up
 * (as the file conversion computes it, in double precision). -1 for rates
 * or a count out of range. */
KVX_API int64_t kvx_outputLength(double inputRate, double outputRate, int64_t inputFrames);

/* Converts a whole buffer in one call: the frames a stream would give for
 * inputFrames frames and the end of the input, that is
 * kvx_outputLength(inputRate, outputRate, inputFrames) frames.
 *   input, inputFrames  the frames; borrowed for the call
 *   output              room for outputFrames frames; outputFrames must be
 *                       at least kvx_outputLength(...)
 *   clipped             out: samples clipped, as kvx_streamClipped; may be
 *                       NULL
 * The other arguments are those of kvx_streamCreate. */
KVX_API void kvx_resampleBuffer(const void* input, int64_t inputFrames, double inputRate,
                                double outputRate, int32_t channels, int32_t qualityIndex,
                                int32_t inputFormat, int32_t outputFormat,
                                const TKvxStreamOptions* options, void* output,
                                int64_t outputFrames, int64_t* clipped, TKvxErrorInfo* errorInfo);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVX_KVX_H */
