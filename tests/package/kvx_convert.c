/* A caller of the installed engine library, built outside the tree against
 * its header alone (through pkg-config or the CMake package): converts a WAV
 * file to 48000 Hz, 16 bits, and checks the result's header.
 * Usage: kvx_convert <inwav> <outwav>; exit code 0 when all went well. */
#include <kvx.h>
#include <stdio.h>

int main(int argc, char** argv) {
  TKvxErrorInfo info;
  const int32_t noCancel = 0;
  int32_t rate = 0;
  int32_t bits = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: kvx_convert <inwav> <outwav>\n");
    return 2;
  }
  kvx_execute2(argv[1], argv[2], 48000, 16, 2, 1, 48000.0, &noCancel, NULL, NULL, &info);
  if (info.Failed != 0) {
    fprintf(stderr, "kvx_execute2: %.128s\n", info.Message);
    return 1;
  }
  kvx_getWAVInfo(argv[2], &rate, &bits, &info);
  if (info.Failed != 0) {
    fprintf(stderr, "kvx_getWAVInfo: %.128s\n", info.Message);
    return 1;
  }
  if (rate != 48000 || bits != 16) {
    fprintf(stderr, "converted file has %ld Hz, %ld bits\n", (long)rate, (long)bits);
    return 1;
  }
  printf("kvx_convert: %s -> %s, 48000 Hz, 16 bits\n", argv[1], argv[2]);
  return 0;
}
