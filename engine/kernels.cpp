#include "kernels.h"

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

KernelRoutine SelectKernel(int32_t channels) {
  return channels == 1 ? MonoKernelReference : StereoKernelReference;
}

}  // namespace kvx
