/*
 * Builds the exact failure report the console is expected to end with, and masks the one varying
 * part of real output, the address, so that the two can be compared byte for byte.
 */
#include "tests/console/runconsole.h"

namespace kvx {

std::string FailureReport(const std::string& message) {
  return "An unhandled exception occurred at 0xXXXXXXXX :\r\n" + message + "\r\n";
}

std::string MaskAddress(std::string output) {
  const std::string lead = "occurred at 0x";
  const size_t at = output.find(lead);
  if (at == std::string::npos) return output;
  const size_t digits = at + lead.size();
  // The eight digits must be followed by " :", as in FailureReport. Otherwise, or with fewer than
  // ten characters after "0x", the output comes back unchanged.
  if (output.size() < digits + 10 || output.compare(digits + 8, 2, " :") != 0) return output;
  for (size_t i = digits; i < digits + 8; ++i) {
    const char c = output[i];
    // Only uppercase hex digits are accepted. At the first other character the output is returned,
    // with the digits before it already replaced by X.
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return output;
    output[i] = 'X';
  }
  return output;
}

}  // namespace kvx
