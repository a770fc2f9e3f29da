// kvx_demowav: writes a short stereo demo WAV file to convert.
//
//   kvx_demowav <outwav> [rate] [seconds]
//
// 16-bit stereo at `rate` Hz (default 44100) lasting `seconds` (default 4):
// the left channel plays a rising arpeggio of one note per second, the right
// channel a steady 440 Hz at half the level, each note faded in and out so
// that nothing clicks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "accessories.h"
#include "wavtool.h"

namespace {

constexpr double kNotes[] = {261.63, 329.63, 392.00, 523.25};  // C4 E4 G4 C5
constexpr double kFadeSeconds = 0.02;

int16_t ToPcm16(double sample) {
  const double scaled = std::lround(sample * 32767.0);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

void Write(const std::string& name, int32_t rate, int32_t seconds) {
  kvx::TWAVWRITER writer(name, 16, 2, rate);
  kvx::TSINEGENERATOR steady(0.25, 0.0, 440.0, rate);
  const int32_t fade = static_cast<int32_t>(kFadeSeconds * rate);
  std::vector<uint8_t> block(static_cast<size_t>(rate) * 4);  // one second of frames
  for (int32_t second = 0; second < seconds; ++second) {
    kvx::TSINEGENERATOR note(0.5, 0.0, kNotes[second % 4], rate);
    for (int32_t n = 0; n < rate; ++n) {
      uint8_t* frame = &block[static_cast<size_t>(n) * 4];
      const double envelope =
          std::min({1.0, static_cast<double>(n) / fade, static_cast<double>(rate - 1 - n) / fade});
      const int16_t left = ToPcm16(note.NextSample() * envelope);
      const int16_t right = ToPcm16(steady.NextSample());
      frame[0] = static_cast<uint8_t>(left);
      frame[1] = static_cast<uint8_t>(static_cast<uint16_t>(left) >> 8);
      frame[2] = static_cast<uint8_t>(right);
      frame[3] = static_cast<uint8_t>(static_cast<uint16_t>(right) >> 8);
    }
    writer.WriteFrames(block.data(), rate);
  }
  writer.Destroy();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: kvx_demowav <outwav> [rate] [seconds]\n", stderr);
    return 2;
  }
  const int32_t rate = argc > 2 ? std::atoi(argv[2]) : 44100;
  const int32_t seconds = argc > 3 ? std::atoi(argv[3]) : 4;
  if (rate < 1000 || rate > 500000 || seconds < 1 || seconds > 600) {
    std::fputs("kvx_demowav: rate must be 1000 to 500000 Hz, seconds 1 to 600\n", stderr);
    return 2;
  }
  try {
    Write(argv[1], rate, seconds);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "kvx_demowav: %s\n", failure.what());
    return 1;
  }
  return 0;
}
