// kvx_demowav: writes a stereo demo WAV file to convert.
//
//   kvx_demowav <outwav> [rate] [seconds] [tones|music]
//
// 16-bit stereo at `rate` Hz (default 44100) lasting `seconds` (default 4).
// "tones" (the default): the left channel plays a rising arpeggio of one
// note per second, the right channel a steady 440 Hz at half the level,
// each note faded in and out so that nothing clicks.
// "music": a music-like test signal for speed comparisons, with energy over
// the whole band: chords of notes with many harmonics (up to 20 kHz) that
// change every half second, a bass line, and noise bursts like a hi-hat and
// a snare, spread over the two channels; peaks stay below full scale.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "engine/accessories.h"
#include "engine/wavtool.h"
#include "foundation/lebytes.h"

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
      kvx::PutLE16(frame, static_cast<uint16_t>(left));
      kvx::PutLE16(frame + 2, static_cast<uint16_t>(right));
    }
    writer.WriteFrames(block.data(), rate);
  }
  writer.Destroy();
}

// One note: a fundamental and its harmonics up to 20 kHz (and below the
// Nyquist frequency), falling as 1/h, under a decaying envelope.
struct Note {
  double frequency;
  double pan;  // 0 = left, 1 = right
};

void WriteMusic(const std::string& name, int32_t rate, int32_t seconds) {
  constexpr double kNotes[][3] = {
      {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63},
      {196.00, 246.94, 293.66}, {293.66, 369.99, 440.00}, {246.94, 311.13, 369.99},
  };
  constexpr double kBass[] = {65.41, 55.00, 43.65, 49.00, 73.42, 61.74};
  kvx::TWAVWRITER writer(name, 16, 2, rate);
  kvx::TRANDOMNUMBERGENERATOR random(1802, 9373);
  const double limit = std::min(20000.0, 0.45 * rate);
  const int32_t chordFrames = rate / 2;
  std::vector<uint8_t> block(static_cast<size_t>(chordFrames) * 4);
  double hiss = 0;  // one-pole high-passed noise for the percussion
  const int32_t chords = seconds * 2;
  for (int32_t c = 0; c < chords; ++c) {
    std::vector<kvx::TSINEGENERATOR> partials;
    std::vector<double> pans;
    const auto& chord = kNotes[c % 6];
    for (int n = 0; n < 3; ++n) {
      for (int h = 1; h * chord[n] < limit; ++h) {
        partials.emplace_back(0.12 / h, 0.1 * n * h, h * chord[n], rate);
        pans.push_back(0.2 + 0.3 * n);
      }
    }
    kvx::TSINEGENERATOR bass(0.25, 0.0, kBass[c % 6], rate);
    for (int32_t i = 0; i < chordFrames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double envelope = std::min(1.0, t / 0.01) * std::exp(-3.0 * t);
      double left = 0, right = 0;
      for (size_t p = 0; p < partials.size(); ++p) {
        const double v = partials[p].NextSample() * envelope;
        left += v * (1 - pans[p]);
        right += v * pans[p];
      }
      const double b = bass.NextSample() * std::min(1.0, t / 0.02);
      const double white = random.Uniform() - 0.5;
      hiss = 0.6 * hiss + white;
      // A hi-hat on every chord, a snare on every second one.
      const double hat = 0.15 * std::exp(-60.0 * t) * (white - 0.6 * hiss);
      const double snare = (c % 2 == 1) ? 0.3 * std::exp(-20.0 * t) * white : 0.0;
      const int16_t l = ToPcm16(1.4 * (left + b + 0.8 * hat + snare));
      const int16_t r = ToPcm16(1.4 * (right + b + 1.2 * hat + snare));
      uint8_t* frame = &block[static_cast<size_t>(i) * 4];
      kvx::PutLE16(frame, static_cast<uint16_t>(l));
      kvx::PutLE16(frame + 2, static_cast<uint16_t>(r));
    }
    writer.WriteFrames(block.data(), chordFrames);
  }
  writer.Destroy();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: kvx_demowav <outwav> [rate] [seconds] [tones|music]\n", stderr);
    return 2;
  }
  const int32_t rate = argc > 2 ? std::atoi(argv[2]) : 44100;
  const int32_t seconds = argc > 3 ? std::atoi(argv[3]) : 4;
  const std::string kind = argc > 4 ? argv[4] : "tones";
  if (rate < 1000 || rate > 500000 || seconds < 1 || seconds > 600) {
    std::fputs("kvx_demowav: rate must be 1000 to 500000 Hz, seconds 1 to 600\n", stderr);
    return 2;
  }
  if (kind != "tones" && kind != "music") {
    std::fputs("kvx_demowav: the kind of signal is \"tones\" or \"music\"\n", stderr);
    return 2;
  }
  try {
    if (kind == "music") {
      WriteMusic(argv[1], rate, seconds);
    } else {
      Write(argv[1], rate, seconds);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "kvx_demowav: %s\n", failure.what());
    return 1;
  }
  return 0;
}
