// Command-line numbers of kvx_console, read the same way in every locale.
//
// A floating-point argument is a decimal number with a full stop as decimal
// separator, an optional sign and an optional exponent (44100, 44100.5,
// 4.41e4); an integer argument is a decimal integer with an optional sign
// that fits in 32 bits. Anything else in the text is refused as a whole.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/baseexceptions.h"

namespace kvx {

// Raises ECONVERTERROR ""text" is an invalid float" when `text` is not a
// number in full. A number beyond the range of a double reads as infinity,
// one too close to zero for it as zero (with the number's sign).
double ParseFloatArgument(const std::string& text);
// Raises ECONVERTERROR ""text" is an invalid integer" when `text` is not an
// integer in full or does not fit in 32 bits.
int32_t ParseIntegerArgument(const std::string& text);

// The console's texts, in order: usage line, the four invalid-value lines,
// the two conversion failures, the first line of a failure report.
inline constexpr MessageEntry kConsoleMessages[] = {
    {"sconsoleusage", "Usage: kvx_console.exe <inwav> <outwav> <fq> <set_fq> <bits> <quality>"},
    {"sconsoleinvalidfq", "Invalid <fq> value"},
    {"sconsoleinvalidsetfq", "Invalid <set_fq> value"},
    {"sconsoleinvalidbits", "Invalid <bits> value"},
    {"sconsoleinvalidquality", "Invalid <quality> value"},
    {"sconsoleinvalidfloat", "\"%s\" is an invalid float"},
    {"sconsoleinvalidinteger", "\"%s\" is an invalid integer"},
    {"sconsoleunhandledexception", "An unhandled exception occurred at 0x%s :"},
    {"sconsoleinterrupted", "Conversion interrupted: \"%s\" holds the frames converted until then"},
};
constexpr UnitMessageTable<kConsoleMessages> ConsoleMessages() { return {}; }

}  // namespace kvx
