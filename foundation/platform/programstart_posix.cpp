#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "foundation/platform/programstart.h"

namespace kvx {

namespace {

volatile std::sig_atomic_t* interruptFlag = nullptr;

// Async-signal-safe: one store.
extern "C" void NoteInterrupt(int /*signal*/) { *interruptFlag = 1; }

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A closed pipe on standard output and the file-size limit would otherwise
// kill the process half-way through the output file.
void PrepareStandardStreams() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    // The lowest free descriptor: `fd` itself, since those below are open.
    ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
}

// SA_RESETHAND gives the next interruption its default action again; a
// signal ignored from the start (nohup, a background job) stays ignored.
void CatchInterrupts(volatile std::sig_atomic_t* flag) {
  interruptFlag = flag;
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace kvx
