/* C helpers of the library test: calls into libkvx.so made from C code, and
 * a C progress callback that records its calls and can ask for a cancel. */
#ifndef KVX_TESTS_GUI_KVX_C_CALLS_H
#define KVX_TESTS_GUI_KVX_C_CALLS_H

#include <stddef.h>
#include <stdint.h>

#include "kvx.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { KVX_C_MAX_CALLS = 256 };

typedef struct KvxCProgress {
  int32_t calls;
  int32_t positions[KVX_C_MAX_CALLS];
  int32_t maximum;          /* of the last call */
  int32_t cancelAfterCalls; /* > 0: set the cancel flag at this call */
  int32_t* cancelFlag;
} KvxCProgress;

void kvx_c_progress(int32_t position, int32_t maximum, void* userData);
void kvx_c_get_info(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample,
                    TKvxErrorInfo* errorInfo);
/* kvx_execute2 with reservedFlag 1 and kvx_c_progress over `progress`
 * (none when NULL). */
void kvx_c_convert(const char* inputFile, const char* outputFile, int32_t setRate,
                   int32_t outputBits, int32_t qualityIndex, double resampleRate,
                   int32_t* cancelFlag, KvxCProgress* progress, TKvxErrorInfo* errorInfo);

#ifdef __cplusplus
}
#endif

#endif
