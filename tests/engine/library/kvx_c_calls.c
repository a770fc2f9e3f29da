/* Compiled as C: the library's header and entry points serve C callers,
 * and a C routine can be its progress callback. */
#include "tests/engine/library/kvx_c_calls.h"

/* Cancels once calls reaches cancelAfterCalls, but only when that is positive and a flag is set.
   With 3, the third call writes 1 to the flag. */
void kvx_c_progress(int32_t position, int32_t maximum, void* userData) {
  KvxCProgress* progress = (KvxCProgress*)userData;
  /* The bound keeps writes inside positions, while calls keeps counting past KVX_C_MAX_CALLS so
     the caller still sees the total number of calls. */
  if (progress->calls < KVX_C_MAX_CALLS) progress->positions[progress->calls] = position;
  progress->calls++;
  progress->maximum = maximum;
  if (progress->cancelFlag != NULL && progress->cancelAfterCalls > 0 &&
      progress->calls >= progress->cancelAfterCalls)
    *progress->cancelFlag = 1;
}

void kvx_c_get_info(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample,
                    TKvxErrorInfo* errorInfo) {
  kvx_getWAVInfo(fileName, sampleRate, bitsPerSample, errorInfo);
}

void kvx_c_convert(const char* inputFile, const char* outputFile, int32_t setRate,
                   int32_t outputBits, int32_t qualityIndex, double resampleRate,
                   int32_t* cancelFlag, KvxCProgress* progress, TKvxErrorInfo* errorInfo) {
  /* Stores the same flag that kvx_execute2 receives, so the callback cancels through it. The
     callback is passed only when progress is non-null. */
  if (progress != NULL) progress->cancelFlag = cancelFlag;
  kvx_execute2(inputFile, outputFile, setRate, outputBits, qualityIndex, 1, resampleRate,
               cancelFlag, progress != NULL ? kvx_c_progress : NULL, progress, errorInfo);
}
