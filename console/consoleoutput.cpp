#include "console/consoleoutput.h"

#include <charconv>
#include <cstdio>

namespace kvx {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kBackspaces = 40;
constexpr int kPercentWidth = 6;

// Set while a progress value stands at the end of the current line.
bool progressLineOpen = false;

void Put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

void WriteConsoleLine(std::string_view text) {
  EndProgressLine();
  Put(text);
  Put(kLineEnd);
  std::fflush(stdout);
}

void EndProgressLine() {
  if (!progressLineOpen) return;
  progressLineOpen = false;
  Put(kLineEnd);
  std::fflush(stdout);
}

std::string FormatProgress(int32_t position, int32_t maximum) {
  // Without frames to produce there is no meaningful share; show none done
  // rather than divide by zero.
  const double percent =
      maximum > 0 ? static_cast<double>(position) / static_cast<double>(maximum) * 100 : 0.0;
  char number[32];
  // to_chars is locale-independent: always a full stop.
  const auto result =
      std::to_chars(number, number + sizeof number, percent, std::chars_format::fixed, 2);
  const std::string_view digits(number, result.ptr - number);
  std::string text(kBackspaces, '\b');
  if (static_cast<int>(digits.size()) < kPercentWidth)
    text.append(kPercentWidth - digits.size(), ' ');
  text.append(digits);
  text.push_back('%');
  return text;
}

void ShowProgress(int32_t position, int32_t maximum, void* /*userData*/) {
  Put(FormatProgress(position, maximum));
  std::fflush(stdout);
  progressLineOpen = true;
}

}  // namespace kvx
