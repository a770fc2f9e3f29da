/* A caller of the installed engine library's streams, built outside the tree
 * against its header alone: reads the 16-bit samples of a WAV file, converts
 * them to 48000 Hz through a stream in chunks of odd sizes, and checks that
 * the output equals, byte for byte, what kvx_execute2 writes for the same
 * file with the same dither seed (the environment's KVX_DITHER_SEED, which
 * the stream is given too).
 * Usage: kvx_stream <inwav> <outwav>; exit code 0 when all went well. */
#include <kvx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The file's bytes; NULL when it cannot be read. */
static unsigned char* ReadAll(const char* path, long* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = (unsigned char*)malloc((size_t)*size);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  return bytes;
}

static unsigned long Le32(const unsigned char* p) {
  return (unsigned long)p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 |
         (unsigned long)p[3] << 24;
}

/* The chunk `id` of a RIFF file: its data and size; NULL when absent. */
static const unsigned char* FindChunk(const unsigned char* file, long size, const char* id,
                                      unsigned long* chunkSize) {
  long at = 12;
  while (at + 8 <= size) {
    *chunkSize = Le32(file + at + 4);
    if (memcmp(file + at, id, 4) == 0) return file + at + 8;
    at += 8 + (long)*chunkSize + (long)(*chunkSize & 1);
  }
  return NULL;
}

int main(int argc, char** argv) {
  static const long chunks[] = {1, 3, 7, 509, 1013, 4099};
  TKvxErrorInfo info;
  TKvxStreamOptions options;
  TKvxStream* stream;
  long inSize = 0;
  long outSize = 0;
  unsigned long fmtSize = 0;
  unsigned long dataSize = 0;
  unsigned long expectedSize = 0;
  const unsigned char* fmt;
  const unsigned char* data;
  const unsigned char* expected;
  unsigned char* in;
  unsigned char* out;
  unsigned char* streamed;
  const char* seed = getenv("KVX_DITHER_SEED");
  int channels;
  double rate;
  int64_t frames, at = 0, produced = 0, length, used, done;
  int call = 0;
  int ok;

  if (argc != 3 || seed == NULL) {
    fprintf(stderr, "usage: KVX_DITHER_SEED=<n> kvx_stream <inwav> <outwav>\n");
    return 2;
  }
  in = ReadAll(argv[1], &inSize);
  if (in == NULL) return 1;
  fmt = FindChunk(in, inSize, "fmt ", &fmtSize);
  data = FindChunk(in, inSize, "data", &dataSize);
  if (fmt == NULL || data == NULL || fmtSize < 16 || fmt[14] != 16) {
    fprintf(stderr, "%s is not a 16-bit WAV file\n", argv[1]);
    return 1;
  }
  channels = fmt[2] | fmt[3] << 8;
  rate = (double)Le32(fmt + 4);
  frames = (int64_t)(dataSize / (2ul * (unsigned long)channels));

  kvx_execute2(argv[1], argv[2], 48000, 16, 2, 1, 48000.0, NULL, NULL, NULL, &info);
  if (info.Failed != 0) {
    fprintf(stderr, "kvx_execute2: %s\n", kvx_lastErrorMessage());
    return 1;
  }
  out = ReadAll(argv[2], &outSize);
  expected = out != NULL ? FindChunk(out, outSize, "data", &expectedSize) : NULL;
  if (expected == NULL) return 1;

  options.Flags = KVX_STREAM_SEEDED;
  options.DitherSeed = (uint32_t)strtoul(seed, NULL, 10);
  options.Threads = 0;
  stream = kvx_streamCreate(rate, 48000.0, channels, 2, KVX_FORMAT_INT16, KVX_FORMAT_INT16,
                            &options, &info);
  if (stream == NULL) {
    fprintf(stderr, "kvx_streamCreate: %s\n", kvx_lastErrorMessage());
    return 1;
  }
  length = kvx_outputLength(rate, 48000.0, frames);
  streamed = (unsigned char*)malloc((size_t)(length + 1) * 2u * (size_t)channels);
  /* Output in pieces of 1000 frames at most, input in chunks of odd sizes. */
  while (!kvx_streamFinished(stream)) {
    int64_t n = chunks[call++ % 6];
    int64_t room = length - produced < 1000 ? length - produced : 1000;
    if (n > frames - at) n = frames - at;
    kvx_streamProcess(stream, data + at * 2 * channels, n, at + n == frames,
                      streamed + produced * 2 * channels, room, &used, &done, &info);
    if (info.Failed != 0) {
      fprintf(stderr, "kvx_streamProcess: %s\n", kvx_lastErrorMessage());
      return 1;
    }
    at += used;
    produced += done;
  }
  kvx_streamDelete(stream);

  ok = produced == length && (unsigned long)(length * 2 * channels) == expectedSize &&
       memcmp(streamed, expected, expectedSize) == 0;
  if (!ok) {
    fprintf(stderr, "the stream's %ld frames differ from the file conversion's %lu bytes\n",
            (long)produced, expectedSize);
    return 1;
  }
  printf("kvx_stream: %s streamed in %d calls equals %s\n", argv[1], call, argv[2]);
  free(streamed);
  free(out);
  free(in);
  return 0;
}
