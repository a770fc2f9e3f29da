/*
 * Expands the message texts of the exceptions. FormatMessage walks the format once, copying plain
 * characters and giving each recognised conversion the next argument. A text argument is inserted
 * as it is under any conversion.
 */
#include "foundation/baseexceptions.h"

#include <cstdio>

namespace kvx {

namespace {

// Example: an unsigned int 4294967295 is not wide, so truncating it to int32 prints -1, while a
// long long prints in full.
void AppendDecimal(std::string& out, const FmtArg& arg) {
  // %d is a signed 32-bit conversion for 32-bit arguments.
  out += arg.IsWide() ? std::to_string(arg.Number())
                      : std::to_string(static_cast<int32_t>(arg.Number()));
}

void AppendHex4(std::string& out, long long value) {
  char buf[16];
  // The 4 is a minimum width: 10 gives 000A, and -1 cast to 32 bits gives FFFFFFFF.
  std::snprintf(buf, sizeof buf, "%.4X", static_cast<uint32_t>(value));
  out += buf;
}

}  // namespace

std::string FormatMessage(std::string_view format, std::initializer_list<FmtArg> args) {
  return FormatMessage(format, std::span<const FmtArg>(args.begin(), args.size()));
}

std::string FormatMessage(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    std::string_view rest = format.substr(i + 1);
    if (rest.starts_with('%')) {
      out += '%';
      i += 1;
      continue;
    }
    size_t specLength = 0;
    if (rest.starts_with('s') || rest.starts_with('d'))
      specLength = 1;
    else if (rest.starts_with(".4x"))
      specLength = 3;
    // An unknown conversion or a missing argument copies only the '%', and later iterations copy
    // the letters after it, so "%x" or an unfed "%d" appears unchanged.
    if (specLength == 0 || next >= args.size()) {
      out += c;
      continue;
    }
    const FmtArg& arg = args[next++];
    switch (rest[0]) {
      case 's':
        out += arg.IsText() ? arg.Text() : std::to_string(arg.Number());
        break;
      case 'd':
        if (arg.IsText())
          out += arg.Text();
        else
          AppendDecimal(out, arg);
        break;
      default:
        if (arg.IsText())
          out += arg.Text();
        else
          AppendHex4(out, arg.Number());
        break;
    }
    i += specLength;
  }
  return out;
}

}  // namespace kvx
