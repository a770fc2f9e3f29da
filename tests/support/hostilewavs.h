// Crafted WAV files whose headers lie. HostileWavs(): chunk sizes that do
// not fit, block aligns of 0 and 65535, rates of 0 and 2^31, channel counts
// of 0, 9 and 65535, extensible formats with fields that do not fit, and a
// canonical file cut short inside its header; every case must end in a
// clear message, never a crash or a hang, and before a conversion starts.
// LyingSizeWavs(): files whose RIFF or data sizes promise more than the file
// holds (placeholders, files cut short in their frames); each reads the
// whole frames that are there. The loader, the console and the engine
// library are each checked against both tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wavbuilder.h"

namespace kvx::test {

struct HostileWav {
  std::string name;
  Bytes file;
  // The failure's message, with %s where the input's full name goes.
  std::string message;
  // The class of the failure: the name of an exception class.
  std::string exceptionClass;
  // For the canonical file cut short: its length in bytes; -1 otherwise.
  int cutTo = -1;

  std::string MessageFor(const std::string& fullName) const {
    std::string text = message;
    text.replace(text.find("%s"), 2, fullName);
    return text;
  }
};

// Where the fields of a canonical 16-bit stereo file start, its frames last.
inline constexpr int kCanonicalFieldStarts[] = {0,  4,  8,  12, 16, 20, 22,
                                                24, 28, 32, 34, 36, 40, 44};

// Two frames of 16-bit stereo: 1000, -1000, 2000, -2000.
inline Bytes TwoFrames() { return Pcm16({1000, -1000, 2000, -2000}); }
// The canonical 44100 Hz file of those frames that the cut cases start from.
inline Bytes TwoFrameCanonicalWav() { return CanonicalWav(PcmFormat(16, 2), TwoFrames()); }

inline std::vector<HostileWav> HostileWavs() {
  const std::string pastEnd = "Read past end of resource \"%s\"";
  const std::string formedIncorrectly =
      "WAV file \"%s\" is formed incorrectly and thus cannot be read";
  const WavFormat stereo16 = PcmFormat(16, 2);
  const Bytes frames(8);  // two frames
  auto canonical = [&](WavFormat format) { return CanonicalWav(format, frames); };
  // The first `n` bytes of an extensible "fmt " chunk of 16-bit stereo.
  auto extensiblePrefix = [&](size_t n) {
    Bytes data = ExtensibleChunkData(stereo16, {});
    data.resize(n);
    return data;
  };
  auto withRate = [&](uint32_t rate) {
    WavFormat f = stereo16;
    f.sampleRate = rate;
    return canonical(f);
  };

  std::vector<HostileWav> cases = {
      {"chunk size 2^31-16 before data",
       WavBuilder()
           .RiffSize(0x7FFFFFFF)
           .Fmt(stereo16)
           .ChunkDeclaring("LIST", 0x7FFFFFF0, {})
           .Data(frames)
           .Build(),
       formedIncorrectly, "EWAVFILEFORMEDINCORRECTLY"},
      {"chunk size 2^32-1 before data",
       WavBuilder().Fmt(stereo16).ChunkDeclaring("LIST", 0xFFFFFFFF, {}).Data(frames).Build(),
       formedIncorrectly, "EWAVFILEFORMEDINCORRECTLY"},
      {"fmt chunk of 2 bytes", WavBuilder().Chunk("fmt ", {1, 0}).Data(frames).Build(),
       formedIncorrectly, "EWAVFILEFORMEDINCORRECTLY"},
      {"RF64 without ds64", WavBuilder().RiffId("RF64").Fmt(stereo16).Data(frames).Build(),
       formedIncorrectly, "EWAVFILEFORMEDINCORRECTLY"},
      {"block align 0", canonical({1, 2, 44100, 0, 16}),
       "WAV file \"%s\" has unsupported block align 0 for 2 channel(s) and thus cannot be read",
       "EWAVUNSUPPORTEDBLOCKALIGN"},
      {"block align 65535", canonical({1, 2, 44100, 65535, 16}),
       "WAV file \"%s\" has unsupported block align 65535 for 2 channel(s) and thus cannot be "
       "read",
       "EWAVUNSUPPORTEDBLOCKALIGN"},
      {"block align 15 for 8 channels", canonical({1, 8, 44100, 15, 16}),
       "WAV file \"%s\" has unsupported block align 15 for 8 channel(s) and thus cannot be read",
       "EWAVUNSUPPORTEDBLOCKALIGN"},
      {"float block align 65535", canonical({3, 1, 44100, 65535, 32}),
       "WAV file \"%s\" has unsupported block align 65535 for 1 channel(s) and thus cannot be "
       "read",
       "EWAVUNSUPPORTEDBLOCKALIGN"},
      {"rate 0", withRate(0), "WAV file \"%s\" has unsupported sample rate 0",
       "EWAVUNSUPPORTEDSAMPLERATE"},
      {"rate 2^31", withRate(0x80000000), "WAV file \"%s\" has unsupported sample rate 2147483648",
       "EWAVUNSUPPORTEDSAMPLERATE"},
      {"rate 2^32-1", withRate(0xFFFFFFFF),
       "WAV file \"%s\" has unsupported sample rate 4294967295", "EWAVUNSUPPORTEDSAMPLERATE"},
      {"channels 0", canonical({1, 0, 44100, 4, 16}),
       "WAV file \"%s\" has unsupported channel count 0", "EWAVUNSUPPORTEDCHANNELCOUNT"},
      {"channels 9", canonical(PcmFormat(16, 9)),
       "WAV file \"%s\" has 9 channels; at most 8 channels can be converted",
       "EWAVUNSUPPORTEDCHANNELCOUNT"},
      {"channels 65535", canonical({1, 65535, 44100, 4, 16}),
       "WAV file \"%s\" has 65535 channels; at most 8 channels can be converted",
       "EWAVUNSUPPORTEDCHANNELCOUNT"},
      {"extensible, 9 channels", ExtensibleWav(PcmFormat(16, 9), {22, 16, 0x1FF, 1}, frames),
       "WAV file \"%s\" has 9 channels; at most 8 channels can be converted",
       "EWAVUNSUPPORTEDCHANNELCOUNT"},
      {"extensible, 65535 channels",
       ExtensibleWav({1, 65535, 44100, 4, 16}, {22, 16, 0, 1}, frames),
       "WAV file \"%s\" has 65535 channels; at most 8 channels can be converted",
       "EWAVUNSUPPORTEDCHANNELCOUNT"},
      {"extensible, extension of 10 bytes", ExtensibleWav(stereo16, {10, 16, 3, 1}, frames),
       "WAV file \"%s\" has an extensible format extension of only 10 bytes",
       "EWAVUNSUPPORTEDEXTENSION"},
      {"extensible, chunk of 18 bytes",
       WavBuilder().Chunk("fmt ", extensiblePrefix(18)).Data(frames).Build(),
       "WAV file \"%s\" has an extensible format extension of only 0 bytes",
       "EWAVUNSUPPORTEDEXTENSION"},
      {"extensible, sub-format ADPCM", ExtensibleWav(stereo16, {22, 16, 3, 2}, frames),
       "WAV file \"%s\" has unsupported sub-format 00000002-0000-0010-8000-00AA00389B71 and "
       "thus cannot be read",
       "EWAVUNSUPPORTEDSUBFORMAT"},
      {"extensible, valid bits 0", ExtensibleWav(stereo16, {22, 0, 3, 1}, frames),
       "WAV file \"%s\" has 0 valid bits in samples of 16 bits and thus cannot be read",
       "EWAVUNSUPPORTEDEXTENSION"},
      {"extensible, valid bits 17 in 16", ExtensibleWav(stereo16, {22, 17, 3, 1}, frames),
       "WAV file \"%s\" has 17 valid bits in samples of 16 bits and thus cannot be read",
       "EWAVUNSUPPORTEDEXTENSION"},
      {"extensible, valid bits 16 in 1-byte samples",
       ExtensibleWav({1, 1, 44100, 1, 16}, {22, 16, 4, 1}, Bytes(2)),
       "WAV file \"%s\" has 16 valid bits in samples of 8 bits and thus cannot be read",
       "EWAVUNSUPPORTEDEXTENSION"},
      {"extensible, mask of one position for two channels",
       ExtensibleWav(stereo16, {22, 16, 4, 1}, frames),
       "WAV file \"%s\" has 2 channels but a channel mask of 0004h naming fewer",
       "EWAVUNSUPPORTEDEXTENSION"},
  };

  // The canonical file cut inside its header: the first 12 bytes are read
  // whole or not at all, a cut after them ends the chunk walk early.
  const Bytes whole = TwoFrameCanonicalWav();
  for (size_t size = 0; size < 44; ++size) {
    const bool inRiffHeader = size < 12;
    cases.push_back({"cut to " + std::to_string(size) + " bytes",
                     Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)),
                     inRiffHeader ? pastEnd : formedIncorrectly,
                     inRiffHeader ? "ERSCREADPASTEND" : "EWAVFILEFORMEDINCORRECTLY",
                     static_cast<int>(size)});
  }
  return cases;
}

// A file whose sizes promise more than it holds.
struct LyingSizeWav {
  std::string name;
  Bytes file;
  // Whole frames of 16-bit stereo at 44100 Hz that the file holds: the
  // first of TwoFrames().
  int32_t frames;
};

inline std::vector<LyingSizeWav> LyingSizeWavs() {
  const WavFormat stereo16 = PcmFormat(16, 2);
  const Bytes frames = TwoFrames();
  std::vector<LyingSizeWav> cases = {
      {"RIFF size beyond the file", WavBuilder().RiffSize(1000).Fmt(stereo16).Data(frames).Build(),
       2},
      {"RIFF size 2^31-1", WavBuilder().RiffSize(0x7FFFFFFF).Fmt(stereo16).Data(frames).Build(), 2},
      {"RIFF size 2^32-1", WavBuilder().RiffSize(0xFFFFFFFF).Fmt(stereo16).Data(frames).Build(), 2},
      {"data size beyond the file",
       WavBuilder()
           .RiffSize(4 + 24 + 8 + 4000)
           .Fmt(stereo16)
           .ChunkDeclaring("data", 4000, frames)
           .Build(),
       2},
      {"data size near 2^31",
       WavBuilder()
           .RiffSize(0x7FFFFFFF)
           .Fmt(stereo16)
           .ChunkDeclaring("data", 0x7FFFFFFF - 36, frames)
           .Build(),
       2},
      {"data size 2^31",
       WavBuilder().Fmt(stereo16).ChunkDeclaring("data", 0x80000000, frames).Build(), 2},
  };
  // The canonical file cut inside its frames: what is whole is read.
  const Bytes whole = TwoFrameCanonicalWav();
  for (size_t size = 44; size < whole.size(); ++size) {
    cases.push_back({"cut to " + std::to_string(size) + " bytes",
                     Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)),
                     static_cast<int32_t>((size - 44) / 4)});
  }
  return cases;
}

}  // namespace kvx::test
