// Runs a command again and again and prints what one run costs on average:
// CPU milliseconds (user + system, of the process and the threads it made),
// minor page faults, and the largest peak resident set of any run (KB). The
// runs are started with posix_spawn, so the cost of starting them from a
// shell (its fork) is not counted, and their standard output and error go
// to /dev/null.
//
//   cpu_per_run <runs> <program> [arguments...]
//
// Prints one line: "<ms per run> <page faults per run> <peak KB>". Exits
// with 1 when a run cannot be started or does not exit with code 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
  const int runs = argc > 2 ? std::atoi(argv[1]) : 0;
  if (runs < 1) {
    std::fprintf(stderr, "usage: cpu_per_run <runs> <program> [arguments...]\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  double seconds = 0;
  long faults = 0;
  long peakKb = 0;
  for (int r = 0; r < runs; ++r) {
    pid_t child = 0;
    if (posix_spawnp(&child, argv[2], &actions, nullptr, argv + 2, environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", argv[2]);
      return 1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s failed\n", argv[2]);
      return 1;
    }
    seconds += usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec * 1e-6;
    faults += usage.ru_minflt;
    if (usage.ru_maxrss > peakKb) peakKb = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  std::printf("%.3f %.1f %ld\n", seconds * 1000 / runs, static_cast<double>(faults) / runs, peakKb);
  return 0;
}
