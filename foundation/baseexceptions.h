// Exception tree of the whole system and the message formatter.
//
// Every failure of our own code is an exception whose class tells the kind
// of failure and whose text comes from the raising unit's message table,
// formatted with %s, %d and %.4x only. Texts are fixed format strings of the
// system; arguments are data and never act as a format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace kvx {

// One argument of a message: a string or an integer. An integer remembers
// whether it came from a 64-bit type (positions and lengths of resources).
class FmtArg {
 public:
  FmtArg(const std::string& s) : text_(s), isText_(true) {}
  FmtArg(std::string_view s) : text_(s), isText_(true) {}
  FmtArg(const char* s) : text_(s ? s : ""), isText_(true) {}
  FmtArg(int v) : number_(v) {}
  FmtArg(long v) : number_(v), isWide_(sizeof v > 4) {}
  FmtArg(long long v) : number_(v), isWide_(true) {}
  FmtArg(unsigned v) : number_(v) {}
  FmtArg(unsigned long v) : number_(static_cast<long long>(v)), isWide_(sizeof v > 4) {}
  FmtArg(unsigned long long v) : number_(static_cast<long long>(v)), isWide_(true) {}

  bool IsText() const { return isText_; }
  const std::string& Text() const { return text_; }
  long long Number() const { return number_; }
  bool IsWide() const { return isWide_; }

 private:
  std::string text_;
  long long number_ = 0;
  bool isText_ = false;
  bool isWide_ = false;
};

// Formats `format` with `args` taken in order. Knows exactly three
// conversions: %s (string as is), %d (signed decimal: a 32-bit argument as
// signed 32-bit, a 64-bit one in full) and %.4x (upper-case hexadecimal, at
// least four digits). "%%" gives one percent sign; anything else is copied
// unchanged. A conversion without a matching argument stays as written, so a
// bad table entry is visible, never a crash.
std::string FormatMessage(std::string_view format, std::initializer_list<FmtArg> args);
std::string FormatMessage(std::string_view format, std::span<const FmtArg> args);

// Root of every exception class.
class EXCEPTION : public std::runtime_error {
 public:
  explicit EXCEPTION(const std::string& message) : std::runtime_error(message) {}
  EXCEPTION(std::string_view format, std::initializer_list<FmtArg> args)
      : std::runtime_error(FormatMessage(format, args)) {}

  std::string Message() const { return what(); }
};

#define KVX_DECLARE_EXCEPTION(Name, Parent) \
  class Name : public Parent {              \
   public:                                  \
    using Parent::Parent;                   \
  }

KVX_DECLARE_EXCEPTION(EINTERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ERANGEERROR, EINTERROR);
KVX_DECLARE_EXCEPTION(ECONVERTERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ENOTFOUND, EXCEPTION);
KVX_DECLARE_EXCEPTION(EREFERENCEERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(EDUPLICATEERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(EOBJECTCLASSERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(EREVISIONERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ECOPYERROR, EXCEPTION);
KVX_DECLARE_EXCEPTION(ETYPEERROR, EXCEPTION);
// Parent of every error about malformed or unsupported stored data.
KVX_DECLARE_EXCEPTION(EDATAFORMATERROR, EXCEPTION);
// Data that the 32-bit sizes or offsets of a stored format cannot describe
// (a file bank, an HRC block, a string record); refused before it is written.
KVX_DECLARE_EXCEPTION(EFORMATLIMITERROR, EXCEPTION);

// A unit's message table: identifiers with their default texts, in the
// unit's order.
struct MessageEntry {
  std::string_view id;
  std::string_view text;
};

// A view of a message table, for code that lists its entries.
class MessageTable {
 public:
  constexpr explicit MessageTable(std::span<const MessageEntry> entries) : entries_(entries) {}

  constexpr std::span<const MessageEntry> Entries() const { return entries_; }

 private:
  std::span<const MessageEntry> entries_;
};

// An identifier of the message table `Table`, looked up while compiling:
// an identifier missing from the table does not compile.
template <const auto& Table>
class MessageId {
 public:
  consteval MessageId(const char* id) : index_(IndexOf(id)) {}

  constexpr std::size_t Index() const { return index_; }

 private:
  static consteval std::size_t IndexOf(std::string_view id) {
    for (std::size_t i = 0; i < std::size(Table); ++i)
      if (Table[i].id == id) return i;
    throw "message identifier missing from its table";
  }

  std::size_t index_;
};

// The message table of a unit, whose entries are known while compiling, so
// that every identifier given to it is checked then.
template <const auto& Table>
class UnitMessageTable : public MessageTable {
 public:
  using Id = MessageId<Table>;

  constexpr UnitMessageTable() : MessageTable(Table) {}

  constexpr std::string_view Text(Id id) const { return Table[id.Index()].text; }
  std::string Format(Id id, std::initializer_list<FmtArg> args) const {
    return FormatMessage(Text(id), args);
  }
};

// Raises `E` with the text of `id` in `table`, formatted with `args`.
template <class E, const auto& Table>
[[noreturn]] void Raise(const UnitMessageTable<Table>& table,
                        std::type_identity_t<MessageId<Table>> id,
                        std::initializer_list<FmtArg> args = {}) {
  throw E(table.Format(id, args));
}

// Default texts named after the classes; no operation raises with them.
inline constexpr MessageEntry kBaseExceptionMessages[] = {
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
constexpr UnitMessageTable<kBaseExceptionMessages> BaseExceptionMessages() { return {}; }

}  // namespace kvx
