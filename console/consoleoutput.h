// What kvx_console writes to standard output: whole lines ending in CR LF,
// and the progress value rewritten in place with backspaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {

// Writes `text` and CR LF, flushed. When a progress value stands on the
// current line, the line is ended first, so the text starts a line of its own.
void WriteConsoleLine(std::string_view text);
// Ends the progress line (CR LF) if a progress value stands on it.
void EndProgressLine();

// The progress routine handed to the engine: 40 backspaces, then
// position / maximum x 100 with two decimals right-aligned in six
// characters, then a percent sign; flushed. A maximum of 0 or less shows
// 0.00. `userData` is ignored.
void ShowProgress(int32_t position, int32_t maximum, void* userData);

// The text that one ShowProgress call writes.
std::string FormatProgress(int32_t position, int32_t maximum);

}  // namespace kvx
