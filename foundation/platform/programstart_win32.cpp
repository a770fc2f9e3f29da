#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "foundation/platform/programstart.h"
#include "foundation/platform/text_win32.h"

namespace kvx {

namespace {

struct LocalFree {
  void operator()(wchar_t** arguments) const { ::LocalFree(arguments); }
};

volatile std::sig_atomic_t* interruptFlag = nullptr;
volatile std::sig_atomic_t interruptNoted = 0;

// Runs on a thread of its own; TRUE keeps the process alive, FALSE passes
// the event on to the default handler, which ends it.
BOOL WINAPI NoteInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interruptNoted != 0) return FALSE;
  interruptNoted = 1;
  *interruptFlag = 1;
  return TRUE;
}

}  // namespace

// The command line in UTF-16, split by the system's own rules; `argv` only
// when that fails (it is in the ANSI code page and loses other characters).
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  std::unique_ptr<wchar_t*, LocalFree> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide.get()[i]));
  return arguments;
}

// Windows has no signals for failing writes; a program started without a
// console gets standard handles that fail writes rather than reusable
// descriptors, so only the text mode needs changing.
void PrepareStandardStreams() { ::_setmode(::_fileno(stdout), _O_BINARY); }

void CatchInterrupts(volatile std::sig_atomic_t* flag) {
  interruptFlag = flag;
  ::SetConsoleCtrlHandler(NoteInterrupt, TRUE);
}

}  // namespace kvx
