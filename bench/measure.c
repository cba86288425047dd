/*
 * Runs one command and writes its wall time and peak RSS:
 *
 *   measure RESULT_FILE TIMEOUT_SECONDS PROGRAM [ARGS...]
 *
 * RESULT_FILE gets one line "WALL_NS MAXRSS_KIB EXIT_CODE TIMED_OUT USER_US SYS_US". PROGRAM
 * is a path (no PATH search); standard input, output and error are inherited.
 * A command still running after TIMEOUT_SECONDS is killed.
 *
 * Why a launcher of its own: a process keeps the largest resident set of
 * every memory image it had, including the one it was forked from, so a
 * command started straight from the benchmark's interpreter would report at
 * least the interpreter's size. Forked from this small program, it reports
 * its own.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile pid_t s_child;
static volatile sig_atomic_t s_timed_out;

static void on_alarm(int sig) {
  (void)sig;
  if (s_child > 0) {
    s_timed_out = 1;
    kill(s_child, SIGKILL);
  }
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fputs("usage: measure RESULT_FILE TIMEOUT_SECONDS PROGRAM [ARGS...]\n", stderr);
    return 2;
  }
  const double timeout = strtod(argv[2], NULL);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, NULL);

  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid < 0) {
    perror("measure: fork");
    return 2;
  }
  if (pid == 0) {
    execv(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  s_child = pid;
  struct itimerval it;
  memset(&it, 0, sizeof it);
  it.it_value.tv_sec = (time_t)timeout;
  it.it_value.tv_usec = (suseconds_t)((timeout - (double)(time_t)timeout) * 1e6);
  if (timeout > 0)
    setitimer(ITIMER_REAL, &it, NULL);

  /* Wait without reaping first, so that the timer cannot kill a recycled
   * process id; then reap for the usage figures. */
  siginfo_t info;
  while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      perror("measure: waitid");
      return 2;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  memset(&it, 0, sizeof it);
  setitimer(ITIMER_REAL, &it, NULL);
  s_child = 0;

  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("measure: wait4");
      return 2;
    }
  }
  const long long ns = (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE *out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  fprintf(out, "%lld %ld %d %d %lld %lld\n", ns, ru.ru_maxrss, code, (int)s_timed_out,
          (long long)ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec,
          (long long)ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec);
  return fclose(out) == 0 ? 0 : 2;
}
