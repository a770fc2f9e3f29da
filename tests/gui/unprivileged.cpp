/*
 * Lets a test that depends on file permissions run as the user nobody when the suite runs as root.
 * The test binary is started again through setpriv, with a filter that names only the current
 * test. Its standard output and error are collected through a pipe while the parent waits for its
 * exit status.
 */
#include "tests/gui/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvx::test {

bool RunningAsRoot() { return ::geteuid() == 0; }

ChildRun RunSelfAsNobody(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {
      "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "/proc/self/exe"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // By its path: /proc/self/exe would be setpriv itself by then.
  char self[4096];
  // readlink does not add a terminator, so the path is assigned by its returned length; on failure
  // the caller gets a ChildRun with exitCode -1 and empty output.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return {};
  command[5].assign(self, static_cast<size_t>(length));

  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  ChildRun run;
  char buffer[4096];
  // End of file arrives only once every copy of the write end is closed, which is why the parent
  // closed its own copy just above.
  ssize_t n;
  while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, n);
  ::close(pipeEnds[0]);
  int status = 0;
  // exitCode stays -1 when fork failed, waitpid failed or the child ended by a signal.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  return run;
}

bool RanAsNobodyInstead() {
  if (!RunningAsRoot()) return false;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const ChildRun run = RunSelfAsNobody(
      {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The child must report exactly one passed test, so a filter that matched nothing fails here
  // too.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
  return true;
}

}  // namespace kvx::test
