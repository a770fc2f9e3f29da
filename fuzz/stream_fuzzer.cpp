// Fuzz target: the library's stream interface with settings, chunk sizes,
// output room and samples taken from the input, against the one-shot call
// on the same samples.
//
// Properties checked beyond "no crash, no leak, no undefined behaviour":
// every call succeeds for settings in range and fails cleanly (no stream)
// for others; each call takes input or gives output until the stream has
// finished; the input is taken whole; the output has the length
// kvx_outputLength gives and equals the one-shot output byte for byte,
// with the same count of clipped samples.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzzcheck.h"
#include "kvx.h"

namespace {

using kvx::fuzz::InputReader;

constexpr double kRates[] = {8000, 11025, 22050, 44100, 47999, 48000, 88200, 96000, 192000};
constexpr int32_t kInputFormats[] = {KVX_FORMAT_UINT8, KVX_FORMAT_INT16,   KVX_FORMAT_INT24,
                                     KVX_FORMAT_INT32, KVX_FORMAT_FLOAT32, KVX_FORMAT_FLOAT64};
constexpr int32_t kOutputFormats[] = {KVX_FORMAT_UINT8, KVX_FORMAT_INT16, KVX_FORMAT_INT24,
                                      KVX_FORMAT_FLOAT32, KVX_FORMAT_FLOAT64};
constexpr int32_t kBytes[] = {0, 1, 2, 3, 4, 4, 8};  // by format code

// Inputs beyond this many frames are cut, to keep each run short.
constexpr int64_t kMostFrames = 6000;

struct Settings {
  double inputRate;
  double outputRate;
  int32_t channels;
  int32_t quality;
  int32_t inputFormat;
  int32_t outputFormat;
  TKvxStreamOptions options;
};

Settings ReadSettings(InputReader& in) {
  Settings s{};
  const uint8_t rates = in.Byte();
  s.inputRate = kRates[rates % 9];
  // Now and then a rate off the table, some of them out of range.
  s.outputRate = (rates & 0x80) != 0 ? static_cast<double>(in.Word()) * 3.7 : kRates[rates / 9 % 9];
  const uint8_t shape = in.Byte();
  s.channels = shape % 10;     // 0 and 9 are refused
  s.quality = shape / 10 % 6;  // 5 is refused
  const uint8_t formats = in.Byte();
  s.inputFormat = kInputFormats[formats % 6];
  s.outputFormat = kOutputFormats[formats / 6 % 5];
  s.options.Flags = KVX_STREAM_SEEDED | ((formats & 0x80) != 0 ? KVX_STREAM_BUILD_TABLE : 0);
  s.options.DitherSeed = in.Word();
  s.options.Threads = in.Byte() % 3;
  return s;
}

bool InRange(const Settings& s) {
  return s.outputRate > 0 && s.channels >= 1 && s.channels <= 8 && s.quality <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const Settings s = ReadSettings(in);
  // The sizes of the chunks handed over and of the output room, by turns.
  std::vector<int64_t> chunks;
  for (int i = 0; i < 4; ++i) chunks.push_back(in.Word() % 4100);
  chunks[0] = std::max<int64_t>(chunks[0], 1);  // the input moves on
  const int64_t room = 1 + in.Word() % 3000;

  TKvxErrorInfo info;
  TKvxStream* stream = kvx_streamCreate(s.inputRate, s.outputRate, s.channels, s.quality,
                                        s.inputFormat, s.outputFormat, &s.options, &info);
  if (!InRange(s)) {
    FUZZ_CHECK(stream == nullptr && info.Failed == 1);
    return 0;
  }
  FUZZ_CHECK(stream != nullptr && info.Failed == 0);
  const int64_t inBytes = kBytes[s.inputFormat] * s.channels;
  const int64_t outBytes = kBytes[s.outputFormat] * s.channels;
  const int64_t frames =
      std::min<int64_t>(static_cast<int64_t>(in.RestSize()) / inBytes, kMostFrames);
  const uint8_t* samples = in.Rest();

  const int64_t length = kvx_outputLength(s.inputRate, s.outputRate, frames);
  FUZZ_CHECK(length >= 0);
  std::vector<uint8_t> oneShot(static_cast<size_t>(length * outBytes) + 1);
  int64_t clipped = -1;
  kvx_resampleBuffer(samples, frames, s.inputRate, s.outputRate, s.channels, s.quality,
                     s.inputFormat, s.outputFormat, &s.options, oneShot.data(), length, &clipped,
                     &info);
  FUZZ_CHECK(info.Failed == 0);

  std::vector<uint8_t> streamed;
  std::vector<uint8_t> buffer(static_cast<size_t>(room * outBytes));
  int64_t at = 0;
  bool last = false;
  for (size_t call = 0; !kvx_streamFinished(stream); ++call) {
    const int64_t n = last ? frames - at : std::min(chunks[call % 4], frames - at);
    last = at + n == frames;
    int64_t used = -1;
    int64_t done = -1;
    kvx_streamProcess(stream, samples + at * inBytes, n, last, buffer.data(), room, &used, &done,
                      &info);
    FUZZ_CHECK(info.Failed == 0);
    FUZZ_CHECK(used >= 0 && used <= n && done >= 0 && done <= room);
    FUZZ_CHECK(used > 0 || done > 0 || (n == 0 && !last) || kvx_streamFinished(stream));
    at += used;
    streamed.insert(streamed.end(), buffer.begin(), buffer.begin() + done * outBytes);
  }
  FUZZ_CHECK(at == frames);
  FUZZ_CHECK(static_cast<int64_t>(streamed.size()) == length * outBytes);
  FUZZ_CHECK(streamed.empty() ||
             std::memcmp(streamed.data(), oneShot.data(), streamed.size()) == 0);
  FUZZ_CHECK(kvx_streamClipped(stream) == clipped);
  kvx_streamDelete(stream);
  return 0;
}
