/* Binds the engine library (libkvx.so, kvx.dll) by name at run time, as a
 * C program would, and goes through load, use and unload twice: the library
 * starts its process-wide objects on first use and shuts them down when it
 * is unloaded, so the second round must work like the first.
 * Usage: kvx_load_test <library> */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
/* after windows.h */
#include <direct.h>
#include <io.h>
#include <process.h>

/* On Windows, CloseLibrary turns FreeLibrary's nonzero success into 0, so the check after each
   round reads the same as for dlclose. */
typedef HMODULE Library;
static Library OpenLibrary(const char* name) { return LoadLibraryA(name); }
static void* FindRoutine(Library library, const char* name) {
  return (void*)GetProcAddress(library, name);
}
static int CloseLibrary(Library library) { return FreeLibrary(library) ? 0 : -1; }
/* LoadLibraryA sets no text that this code reads, so the message is fixed. */
static const char* LibraryError(void) { return "LoadLibraryA failed"; }
/* A new folder in the current one. */
static int MakeFolder(char* folder, size_t size) {
  /* The process id in the name keeps two runs in the same directory apart; _mkdir fails if the
     folder already exists. */
  snprintf(folder, size, "kvxload-%d", _getpid());
  return _mkdir(folder) == 0;
}
static void RemoveFolder(const char* folder) { _rmdir(folder); }
#else
#include <dlfcn.h>
#include <unistd.h>

typedef void* Library;
/* RTLD_NOW resolves every symbol while loading, so a library with an unresolved reference fails
   here and not at its first call. */
static Library OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
static void* FindRoutine(Library library, const char* name) { return dlsym(library, name); }
static int CloseLibrary(Library library) { return dlclose(library); }
static const char* LibraryError(void) { return dlerror(); }
static int MakeFolder(char* folder, size_t size) {
  /* mkdtemp replaces the six X characters in place and creates the folder, so `folder` must hold a
     writable copy of the template, which snprintf makes. */
  snprintf(folder, size, "/tmp/kvxload-XXXXXX");
  return mkdtemp(folder) != NULL;
}
static void RemoveFolder(const char* folder) { rmdir(folder); }
#endif

#include "kvx.h"

/* These pointer types must match kvx.h by hand: routines found by name are cast, and a wrong
   signature here is not caught when compiling. */
typedef void (*GetInfoRoutine)(const char*, int32_t*, int32_t*, TKvxErrorInfo*);
typedef void (*ExecuteRoutine)(const char*, const char*, int32_t, int32_t, int32_t, int32_t, double,
                               const int32_t*, TPROGRESSCALLBACK, void*, TKvxErrorInfo*);

static int failures = 0;

/* Counts a failure and goes on, so one run reports every failing check of both rounds. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      failures++;                                                                   \
    }                                                                               \
  } while (0)

/* Writes the low `bytes` bytes of value, least significant first: PutLE(p, 0x1234, 2) stores 0x34,
   then 0x12. */
static void PutLE(unsigned char* at, unsigned value, int bytes) {
  for (int i = 0; i < bytes; i++) at[i] = (unsigned char)(value >> (8 * i));
}

/* A 16-bit mono file of `frames` frames of a sawtooth. */
static int WriteInput(const char* path, unsigned rate, unsigned frames) {
  unsigned char header[44];
  memcpy(header, "RIFF", 4);
  /* The RIFF size is the file size less 8: the 36 header bytes after this field plus frames*2 data
     bytes. */
  PutLE(header + 4, 36 + frames * 2, 4);
  memcpy(header + 8, "WAVEfmt ", 8);
  PutLE(header + 16, 16, 4);
  PutLE(header + 20, 1, 2);
  PutLE(header + 22, 1, 2);
  PutLE(header + 24, rate, 4);
  PutLE(header + 28, rate * 2, 4);
  PutLE(header + 32, 2, 2);
  PutLE(header + 34, 16, 2);
  memcpy(header + 36, "data", 4);
  PutLE(header + 40, frames * 2, 4);
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 0;
  fwrite(header, 1, sizeof header, file);
  for (unsigned i = 0; i < frames; i++) {
    unsigned char sample[2];
    /* Sawtooth from -10000 up to 9900 in steps of 100, repeating every 200 frames; & 0xFFFF keeps
       the two's-complement low 16 bits of the negative values. */
    PutLE(sample, (unsigned)(int)((int)(i % 200) * 100 - 10000) & 0xFFFF, 2);
    fwrite(sample, 1, 2, file);
  }
  /* A failed fclose, which can report a write that could not be flushed, counts as a failed write. */
  return fclose(file) == 0;
}

static long FileSize(const char* path) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return -1;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fclose(file);
  return size;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: kvx_load_test <library>\n");
    return 2;
  }
  char folder[64];
  /* Exit status 2 means the test could not set itself up; 1 means the library failed. */
  if (!MakeFolder(folder, sizeof folder)) return 2;
  char input[256], output[256], missing[256];
  snprintf(input, sizeof input, "%s/in.wav", folder);
  snprintf(output, sizeof output, "%s/out.wav", folder);
  snprintf(missing, sizeof missing, "%s/missing.wav", folder);
  if (!WriteInput(input, 44100, 20000)) return 2;

  for (int round = 0; round < 2; round++) {
    Library library = OpenLibrary(argv[1]);
    if (library == NULL) {
      fprintf(stderr, "%s\n", LibraryError());
      return 1;
    }
    GetInfoRoutine getInfo = (GetInfoRoutine)FindRoutine(library, "kvx_getWAVInfo");
    ExecuteRoutine execute = (ExecuteRoutine)FindRoutine(library, "kvx_execute2");
    CHECK(getInfo != NULL);
    CHECK(execute != NULL);
    /* The library must not export this routine: its process-wide setup runs on first use, not
       through a call the caller makes. */
    CHECK(FindRoutine(library, "StartUp") == NULL);
    if (getInfo == NULL || execute == NULL) return 1;

    TKvxErrorInfo info;
    int32_t rate = 0, bits = 0;
    getInfo(input, &rate, &bits, &info);
    CHECK(info.Failed == 0);
    CHECK(rate == 44100);
    CHECK(bits == 16);

    /* 16-bit output is dithered: it needs the shared random generator. */
    const int32_t noCancel = 0;
    /* 20000 frames at 44100 Hz give about 21769 frames at 48000 Hz, so the file must be longer
       than 21000 frames of 2 bytes plus the 44-byte header. */
    execute(input, output, 48000, 16, 2, 1, 48000.0, &noCancel, NULL, NULL, &info);
    CHECK(info.Failed == 0);
    CHECK(FileSize(output) > 44 + 2 * 21000);

    /* The missing input must fail with the exact message naming its path, in both rounds. */
    execute(missing, output, 48000, 16, 2, 1, 48000.0, &noCancel, NULL, NULL, &info);
    CHECK(info.Failed == 1);
    char expected[300];
    snprintf(expected, sizeof expected, "Resource \"%s\" not found", missing);
    CHECK(strcmp(info.Message, expected) == 0);

    CHECK(CloseLibrary(library) == 0);
  }

  /* The folder must be empty before RemoveFolder can delete it, so both files go first. */
  unlink(input);
  unlink(output);
  RemoveFolder(folder);
  if (failures == 0) printf("kvx_load_test: 2 rounds passed\n");
  return failures == 0 ? 0 : 1;
}
