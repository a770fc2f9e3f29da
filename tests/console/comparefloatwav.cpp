// kvx_compare_float_wav: compares two 64-bit float WAV files written by the
// converter: everything before their samples (the canonical or extensible
// header up to the "data" chunk's size) must be equal, and every sample
// within `tolerance` of the other file's. Samples have full scale 1.0, so
// the tolerance and the difference printed are fractions of full scale.
// Prints how many samples differ and by how much at most. A test program,
// never shipped.
//
//   kvx_compare_float_wav <a.wav> <b.wav> <tolerance>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/lebytes.h"

namespace {

constexpr size_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
constexpr size_t kChunkHeaderBytes = 8;  // id, size
constexpr char kDataId[] = {'d', 'a', 't', 'a'};

std::vector<uint8_t> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Where the samples of the "data" chunk begin, or 0 when the chunks walked
// from the RIFF header reach none.
size_t SamplesStart(const std::vector<uint8_t>& file) {
  size_t at = kRiffHeaderBytes;
  while (at + kChunkHeaderBytes <= file.size()) {
    if (std::memcmp(file.data() + at, kDataId, sizeof kDataId) == 0) return at + kChunkHeaderBytes;
    const uint64_t size = kvx::GetLE32(file.data() + at + 4);
    at += kChunkHeaderBytes + size + (size & 1);
  }
  return 0;
}

// The sample at `index` after `start`, little-endian, as the x86-64 stores it.
double SampleAt(const std::vector<uint8_t>& file, size_t start, size_t index) {
  double value;
  std::memcpy(&value, file.data() + start + index * sizeof value, sizeof value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kvx_compare_float_wav <a.wav> <b.wav> <tolerance>\n");
    return 2;
  }
  const std::vector<uint8_t> a = ReadAll(argv[1]);
  const std::vector<uint8_t> b = ReadAll(argv[2]);
  const double tolerance = std::stod(argv[3]);
  const size_t start = SamplesStart(a);
  if (start == 0 || a.size() != b.size() || std::memcmp(a.data(), b.data(), start) != 0) {
    std::printf("lengths or headers differ\n");
    return 1;
  }
  const size_t samples = (a.size() - start) / sizeof(double);
  size_t differing = 0;
  double largest = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double difference = std::fabs(SampleAt(a, start, i) - SampleAt(b, start, i));
    if (difference != 0) ++differing;
    if (!(difference <= largest)) largest = difference;  // NaN counts as largest
  }
  std::printf("%zu of %zu samples differ, by at most %g\n", differing, samples, largest);
  return largest <= tolerance ? 0 : 1;
}
