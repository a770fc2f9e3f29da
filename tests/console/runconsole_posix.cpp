/*
 * Starts a program on POSIX with fork and execv, its standard output sent into a pipe, then reads
 * that pipe to its end before collecting the exit status. RunProgram and process_test's own
 * starters share CollectChild for that last step.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/console/runconsole.h"

namespace kvx {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) ADD_FAILURE() << "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // putenv keeps the pointer rather than a copy. The strings stay valid because execv replaces
    // the process before they could go away.
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // argv[0] is the program path, and execv needs the list ended by a null pointer.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  // The write end was closed in the parent just above. Without that, read would never see end of
  // file.
  return CollectChild(child, pipeEnds[0]);
}

// Reading everything before waitpid matters: a child that fills the pipe blocks on its writes and
// would never exit.
RunResult CollectChild(pid_t child, int readEnd) {
  RunResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(readEnd, buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  ::close(readEnd);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal leaves exitCode at -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace kvx
