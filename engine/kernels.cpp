/*
 * Defines the reference and portable convolution kernels, the table of built-in variants, and the
 * choice of one. The reference kernels form each coefficient and running sum in long double, in
 * tap order, and round to double once per channel at the end. The portable kernels stay in double
 * and spread the taps over several partial sums, which are added in a fixed order. KernelVariants
 * lists the AVX-512 and AVX2 pairs only when their build macros are defined, then the portable and
 * reference pairs, which need nothing. SelectKernel passes that list to ChooseVariant and returns
 * the mono or stereo routine of the pick.
 */
#include "engine/kernels.h"

#include "engine/routinechoice.h"

namespace kvx {

namespace {

// c(j) x sample j summed in extended precision, in tap order.
long double ReferenceSum(const double* samples, const KernelRow& row, long double fraction) {
  long double sum = 0;
  for (int32_t j = 0; j < row.TapCount; ++j) {
    // Because fraction is long double, the double value and step are promoted before the multiply,
    // so the coefficient itself is formed in extended precision.
    const long double c = row.Values[j] + fraction * row.Steps[j];
    sum += c * samples[j];
  }
  return sum;
}

}  // namespace

void MonoKernelReference(const double* const* channels, const KernelRow& row,
                         const KernelFrame* frames, int32_t count) {
  for (int32_t f = 0; f < count; ++f) {
    const KernelFrame& frame = frames[f];
    frame.Output[0] =
        static_cast<double>(ReferenceSum(channels[0] + frame.Slot, row, frame.Fraction));
  }
}

void StereoKernelReference(const double* const* channels, const KernelRow& row,
                           const KernelFrame* frames, int32_t count) {
  for (int32_t f = 0; f < count; ++f) {
    const KernelFrame& frame = frames[f];
    for (int32_t c = 0; c < 2; ++c) {
      frame.Output[c] =
          static_cast<double>(ReferenceSum(channels[c] + frame.Slot, row, frame.Fraction));
    }
  }
}

namespace {

// Four partial sums break the chain of dependent additions, so that a
// processor without wide registers still overlaps them.
double PortableMonoSum(const double* input, const KernelRow& row, double fraction) {
  const double* values = row.Values;
  const double* steps = row.Steps;
  const int32_t tapCount = row.TapCount;
  double sums[4] = {0, 0, 0, 0};
  int32_t j = 0;
  // Sum t collects tap j+t of each group of four. For example, with 10 taps, taps 0-7 go round the
  // four sums, and the tail loop adds taps 8 and 9 to sums[0].
  for (; j + 4 <= tapCount; j += 4) {
    for (int32_t t = 0; t < 4; ++t) {
      sums[t] += (values[j + t] + fraction * steps[j + t]) * input[j + t];
    }
  }
  for (; j < tapCount; ++j) sums[0] += (values[j] + fraction * steps[j]) * input[j];
  // The sums are added as two pairs, in a fixed grouping.
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// Two partial sums per channel; each coefficient serves both channels.
void PortableStereoFrame(const double* left, const double* right, const KernelRow& row,
                         double fraction, double* output) {
  const double* values = row.Values;
  const double* steps = row.Steps;
  const int32_t tapCount = row.TapCount;
  double leftSums[2] = {0, 0};
  double rightSums[2] = {0, 0};
  int32_t j = 0;
  // With an odd tap count, the last tap falls to the tail loop and lands in the first sum of each
  // channel.
  for (; j + 2 <= tapCount; j += 2) {
    for (int32_t t = 0; t < 2; ++t) {
      const double c = values[j + t] + fraction * steps[j + t];
      leftSums[t] += c * left[j + t];
      rightSums[t] += c * right[j + t];
    }
  }
  for (; j < tapCount; ++j) {
    const double c = values[j] + fraction * steps[j];
    leftSums[0] += c * left[j];
    rightSums[0] += c * right[j];
  }
  output[0] = leftSums[0] + leftSums[1];
  output[1] = rightSums[0] + rightSums[1];
}

}  // namespace

void MonoKernelPortable(const double* const* channels, const KernelRow& row,
                        const KernelFrame* frames, int32_t count) {
  for (int32_t f = 0; f < count; ++f) {
    frames[f].Output[0] = PortableMonoSum(channels[0] + frames[f].Slot, row, frames[f].Fraction);
  }
}

void StereoKernelPortable(const double* const* channels, const KernelRow& row,
                          const KernelFrame* frames, int32_t count) {
  for (int32_t f = 0; f < count; ++f) {
    const KernelFrame& frame = frames[f];
    PortableStereoFrame(channels[0] + frame.Slot, channels[1] + frame.Slot, row, frame.Fraction,
                        frame.Output);
  }
}

std::span<const KernelVariant> KernelVariants() {
  // The list runs fastest first with the reference last, the order the header gives for the list
  // ChooseVariant picks from.
  static constexpr KernelVariant kVariants[] = {
#if defined(KVX_WITH_AVX512)
    {"avx512", MonoKernelAvx512, StereoKernelAvx512, CpuNeed::Avx512},
#endif
#if defined(KVX_WITH_AVX2)
    {"avx2", MonoKernelAvx2, StereoKernelAvx2, CpuNeed::Avx2Fma},
#endif
    {"portable", MonoKernelPortable, StereoKernelPortable, CpuNeed::Nothing},
    {"reference", MonoKernelReference, StereoKernelReference, CpuNeed::Nothing},
  };
  return kVariants;
}

KernelRoutine SelectKernel(int32_t channels) {
  const KernelVariant& variant = ChooseVariant(KernelVariants());
  // Any channel count other than 1 gets the stereo routine, which reads channels[0] and
  // channels[1] only.
  return channels == 1 ? variant.Mono : variant.Stereo;
}

}  // namespace kvx
