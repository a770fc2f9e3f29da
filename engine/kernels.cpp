#include "engine/kernels.h"

#include "engine/cpufeatures.h"

namespace kvx {

void MonoKernelReference(const double* input, const FilterTap* lastTap, double* output,
                         double fraction, int32_t tapCount) {
  const long double sub = fraction;
  long double sum = 0;
  for (int32_t j = 0; j < tapCount; ++j) {
    const FilterTap& tap = lastTap[-j];
    const long double c = tap.Value + sub * tap.Step;
    sum += c * input[j];
  }
  *output = static_cast<double>(sum);
}

void StereoKernelReference(const double* input, const FilterTap* lastTap, double* output,
                           double fraction, int32_t tapCount) {
  const long double sub = fraction;
  long double left = 0;
  long double right = 0;
  for (int32_t j = 0; j < tapCount; ++j) {
    const FilterTap& tap = lastTap[-j];
    const long double c = tap.Value + sub * tap.Step;
    left += c * input[2 * j];
    right += c * input[2 * j + 1];
  }
  output[0] = static_cast<double>(left);
  output[1] = static_cast<double>(right);
}

// Four partial sums break the chain of dependent additions, so that a
// processor without wide registers still overlaps them.
void MonoKernelPortable(const double* input, const FilterTap* lastTap, double* output,
                        double fraction, int32_t tapCount) {
  double sums[4] = {0, 0, 0, 0};
  int32_t j = 0;
  for (; j + 4 <= tapCount; j += 4) {
    for (int32_t t = 0; t < 4; ++t) {
      const FilterTap& tap = lastTap[-(j + t)];
      sums[t] += (tap.Value + fraction * tap.Step) * input[j + t];
    }
  }
  for (; j < tapCount; ++j) {
    const FilterTap& tap = lastTap[-j];
    sums[0] += (tap.Value + fraction * tap.Step) * input[j];
  }
  *output = (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void StereoKernelPortable(const double* input, const FilterTap* lastTap, double* output,
                          double fraction, int32_t tapCount) {
  double left[2] = {0, 0};
  double right[2] = {0, 0};
  int32_t j = 0;
  for (; j + 2 <= tapCount; j += 2) {
    for (int32_t t = 0; t < 2; ++t) {
      const FilterTap& tap = lastTap[-(j + t)];
      const double c = tap.Value + fraction * tap.Step;
      left[t] += c * input[2 * (j + t)];
      right[t] += c * input[2 * (j + t) + 1];
    }
  }
  for (; j < tapCount; ++j) {
    const FilterTap& tap = lastTap[-j];
    const double c = tap.Value + fraction * tap.Step;
    left[0] += c * input[2 * j];
    right[0] += c * input[2 * j + 1];
  }
  output[0] = left[0] + left[1];
  output[1] = right[0] + right[1];
}

std::vector<KernelVariant> AvailableKernelVariants() {
  std::vector<KernelVariant> variants = {
      {"reference", MonoKernelReference, StereoKernelReference},
      {"portable", MonoKernelPortable, StereoKernelPortable},
  };
#if defined(__x86_64__)
  if (CpuHasAvx2Fma()) variants.push_back({"avx2", MonoKernelAvx2, StereoKernelAvx2});
  if (CpuHasAvx512()) variants.push_back({"avx512", MonoKernelAvx512, StereoKernelAvx512});
#endif
  return variants;
}

KernelVariant ChooseKernelVariant(bool forceReference) {
  const std::vector<KernelVariant> variants = AvailableKernelVariants();
  return forceReference ? variants.front() : variants.back();
}

const KernelVariant& ActiveKernelVariant() {
  static const KernelVariant active = ChooseKernelVariant(ForceReferenceRoutines());
  return active;
}

KernelRoutine SelectKernel(int32_t channels) {
  const KernelVariant& variant = ActiveKernelVariant();
  return channels == 1 ? variant.Mono : variant.Stereo;
}

}  // namespace kvx
