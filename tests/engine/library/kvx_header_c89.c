/* Built as strict C89 with -pedantic-errors: the public header must stand
 * on its own in the oldest C a caller may use, its record's size check
 * included. */
#include "kvx.h"

void kvx_c89_progress(int32_t position, int32_t maximum, void* userData);

/* A progress routine of the header's callback type, written in C89. */
void kvx_c89_progress(int32_t position, int32_t maximum, void* userData) {
  TKvxErrorInfo* info = (TKvxErrorInfo*)userData;
  TPROGRESSCALLBACK self = kvx_c89_progress;
  (void)self;
  info->Failed = (uint8_t)(position > maximum);
}
