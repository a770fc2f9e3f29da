// The engine library's two C entry points. Each runs the engine behind a
// wall that nothing thrown can pass: every failure, std::bad_alloc included,
// becomes Failed = 1 and its message text in the caller's record.
#include "kvx.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "engine/resampler.h"
#include "engine/sampleencoding.h"
#include "engine/startup.h"
#include "engine/wavtool.h"
#include "foundation/baseexceptions.h"

namespace kvx {
namespace {

constexpr MessageEntry kMessages[] = {
    {"skvxinvalidbits", "Invalid output bit depth %d"},
    {"skvxinvalidquality", "Invalid quality index %d"},
    {"skvxinvalidrate", "Invalid resample rate"},
    {"skvxinvalidsetrate", "Invalid sample rate %d for the output header"},
    {"skvxunexpected", "Unexpected failure in the conversion engine"},
};
constexpr UnitMessageTable<kMessages> kTable{};

KVX_DECLARE_EXCEPTION(EKVXINVALIDARGUMENT, EXCEPTION);

// The process-wide objects live from the first call until the library is
// unloaded (or the process ends): started on first use, shut down in reverse
// order by the destructor of the function-local static.
void EnsureStarted() { static ScopedStartUp lifetime; }

void ClearRecord(TKvxErrorInfo* info) noexcept {
  if (info == nullptr) return;
  info->Failed = 0;
  info->Message[0] = '\0';
}

// Stores `text` cut to fit with its terminating NUL; a cut never splits a
// UTF-8 sequence.
void FailRecord(TKvxErrorInfo* info, const char* text) noexcept {
  if (info == nullptr) return;
  info->Failed = 1;
  if (text == nullptr) text = "";
  size_t length = strnlen(text, KVX_ERROR_MESSAGE_SIZE);
  if (length == KVX_ERROR_MESSAGE_SIZE) {
    length = KVX_ERROR_MESSAGE_SIZE - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(info->Message, text, length);
  std::memset(info->Message + length, 0, KVX_ERROR_MESSAGE_SIZE - length);
}

// Runs `body` and reports its outcome in `info`; nothing escapes.
template <class Body>
void Guarded(TKvxErrorInfo* info, Body&& body) noexcept {
  try {
    EnsureStarted();
    body();
    ClearRecord(info);
  } catch (const std::bad_alloc&) {
    FailRecord(info, BaseExceptionMessages().Text("soutofmemory").data());
  } catch (const std::exception& error) {
    FailRecord(info, error.what());
  } catch (...) {
    FailRecord(info, kTable.Text("skvxunexpected").data());
  }
}

std::string NameOrEmpty(const char* name) {
  return name != nullptr ? std::string(name) : std::string();
}

// The engine trusts its callers for these; a C boundary cannot.
void CheckConversionArguments(int32_t setRate, int32_t outputBits, int32_t qualityIndex,
                              double resampleRate) {
  if (setRate <= 0) Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidsetrate", {setRate});
  if (!IsOutputWidth(outputBits))
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidbits", {outputBits});
  if (qualityIndex < 0 || qualityIndex > 4)
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidquality", {qualityIndex});
  if (!std::isfinite(resampleRate) || resampleRate <= 0)
    Raise<EKVXINVALIDARGUMENT>(kTable, "skvxinvalidrate");
}

void ReadWavInfo(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample) {
  TWAVREADER reader(NameOrEmpty(fileName));
  const int32_t rate = reader.SampleRate();
  const int32_t bits = reader.Width();
  reader.Destroy();
  if (sampleRate != nullptr) *sampleRate = rate;
  if (bitsPerSample != nullptr) *bitsPerSample = bits;
}

// One conversion; the engine reports Process's failure before Destroy's.
void Convert(const char* inputFile, const char* outputFile, int32_t setRate, int32_t outputBits,
             int32_t qualityIndex, int32_t reservedFlag, double resampleRate,
             const int32_t* cancelFlag, TPROGRESSCALLBACK progressCallback, void* userData) {
  CheckConversionArguments(setRate, outputBits, qualityIndex, resampleRate);
  RunConversion(NameOrEmpty(inputFile), NameOrEmpty(outputFile), setRate, outputBits, qualityIndex,
                reservedFlag, resampleRate, cancelFlag, progressCallback, userData);
}

}  // namespace
}  // namespace kvx

extern "C" {

KVX_API void kvx_getWAVInfo(const char* fileName, int32_t* sampleRate, int32_t* bitsPerSample,
                            TKvxErrorInfo* errorInfo) {
  kvx::Guarded(errorInfo, [&] { kvx::ReadWavInfo(fileName, sampleRate, bitsPerSample); });
}

KVX_API void kvx_execute2(const char* inputFile, const char* outputFile, int32_t setRate,
                          int32_t outputBits, int32_t qualityIndex, int32_t reservedFlag,
                          double resampleRate, const int32_t* cancelFlag,
                          TPROGRESSCALLBACK progressCallback, void* userData,
                          TKvxErrorInfo* errorInfo) {
  kvx::Guarded(errorInfo, [&] {
    kvx::Convert(inputFile, outputFile, setRate, outputBits, qualityIndex, reservedFlag,
                 resampleRate, cancelFlag, progressCallback, userData);
  });
}

}  // extern "C"
