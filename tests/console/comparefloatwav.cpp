// kvx_compare_float_wav: compares two 64-bit float WAV files written by the
// converter: the 44 header bytes must be equal, every sample within
// `tolerance` of the other file's. Prints how many samples differ and by
// how much at most. A test program, never shipped.
//
//   kvx_compare_float_wav <a.wav> <b.wav> <tolerance>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = 44;

std::vector<char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The sample at `index`, little-endian, as the x86-64 stores it.
double SampleAt(const std::vector<char>& file, size_t index) {
  double value;
  std::memcpy(&value, file.data() + kHeaderBytes + index * sizeof value, sizeof value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kvx_compare_float_wav <a.wav> <b.wav> <tolerance>\n");
    return 2;
  }
  const std::vector<char> a = ReadAll(argv[1]);
  const std::vector<char> b = ReadAll(argv[2]);
  const double tolerance = std::stod(argv[3]);
  if (a.size() != b.size() || a.size() < kHeaderBytes ||
      std::memcmp(a.data(), b.data(), kHeaderBytes) != 0) {
    std::printf("lengths or headers differ\n");
    return 1;
  }
  const size_t samples = (a.size() - kHeaderBytes) / sizeof(double);
  size_t differing = 0;
  double largest = 0;
  for (size_t i = 0; i < samples; ++i) {
    const double difference = std::fabs(SampleAt(a, i) - SampleAt(b, i));
    if (difference != 0) ++differing;
    if (!(difference <= largest)) largest = difference;  // NaN counts as largest
  }
  std::printf("%zu of %zu samples differ, by at most %g\n", differing, samples, largest);
  return largest <= tolerance ? 0 : 1;
}
