// timed CMD...: runs CMD with its standard output sent to /dev/null and
// prints "seconds cpu_seconds peak_kib" as GNU time's %e, %U + %S and %M
// would, but with the elapsed time to the microsecond instead of the
// hundredth: the shortest runs timed by the bench scripts take two or three
// hundredths. A small C program, so that, as with GNU time, the child's peak
// RSS is its own and not that of a large parent it was forked from. Exits
// with CMD's status (128 + the signal's number when a signal ended it).
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: timed CMD...\n");
    return 2;
  }
  const double start = now();
  const pid_t pid = fork();
  if (pid < 0) {
    perror("timed: fork");
    return 2;
  }
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && dup2(null, STDOUT_FILENO) >= 0 && null != STDOUT_FILENO) close(null);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("timed: wait4");
    return 2;
  }
  const double end = now();
  const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                     (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  printf("%.4f %.3f %ld\n", end - start, cpu, usage.ru_maxrss);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
