#include "foundation/baseexceptions.h"

#include <cassert>
#include <cstdio>

namespace kvx {

namespace {

constexpr MessageEntry kMessages[] = {
    {"sinterror", "Int. error"},
    {"sdivbyzero", "Division by zero"},
    {"srangeerror", "Range error"},
    {"sintoverflow", "Int. overflow"},
    {"smatherror", "Math error"},
    {"sinvalidop", "Invalid operation"},
    {"szerodivide", "Zero divide"},
    {"soverflow", "Overflow"},
    {"sunderflow", "Underflow"},
    {"sinouterror", "I/O error"},
    {"sinvalidpointer", "Invalid pointer"},
    {"soutofmemory", "Out of memory"},
    {"saccessviolation", "Access violation"},
    {"sinvalidcast", "Invalid cast"},
    {"sconverterror", "Convert error"},
    {"sabort", "Abort"},
    {"sabstracterror", "Abstract error"},
    {"sassertionfailed", "Assertion failed"},
    {"snotfound", "Not found"},
    {"sreferenceerror", "Reference error"},
    {"sduplicateerror", "Duplicate error"},
    {"sobjectclasserror", "Invalid object class/type"},
    {"srevisionerror", "Invalid %s object revision %d in \"%s\""},
};

constexpr MessageTable kTable{kMessages};

void AppendDecimal(std::string& out, const FmtArg& arg) {
  // %d is a signed 32-bit conversion for 32-bit arguments.
  out += arg.IsWide() ? std::to_string(arg.Number())
                      : std::to_string(static_cast<int32_t>(arg.Number()));
}

void AppendHex4(std::string& out, long long value) {
  char buf[16];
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

std::string_view MessageTable::Text(std::string_view id) const {
  for (const MessageEntry& e : entries_)
    if (e.id == id) return e.text;
  assert(!"message identifier missing from its table");
  return id;
}

const MessageTable& BaseExceptionMessages() { return kTable; }

}  // namespace kvx
