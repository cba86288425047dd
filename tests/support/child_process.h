// The one way tests run code in a child process: limits (file size,
// address space) and identities set there cannot leak into other tests.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

// An address-space limit does not mix with AddressSanitizer's shadow
// memory: tests that set one skip under it (GCC and clang say so apart).
#if defined(__SANITIZE_ADDRESS__)
#define TDGREP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TDGREP_TEST_ASAN 1
#endif
#endif

// Runs `body` (returning a std::string) in a forked child and returns that
// text; "child failed" when the child ended any other way (a body may
// _exit(2) for a setup that failed).
template <class Body> std::string in_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string got = body();
    _exit(write(fds[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "child failed";
}

// Limits this process's address space to what it uses now plus `headroom`
// bytes. For a child only. False when the limit could not be set.
inline bool limit_address_space(uint64_t headroom) {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kb = 0;
  while (status >> key)
    if (key == "VmSize:" && status >> kb)
      break;
  if (kb == 0)
    return false;
  const rlim_t limit = static_cast<rlim_t>(kb * 1024 + headroom);
  const struct rlimit lim = {limit, limit};
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

// Makes this process act as the unprivileged user `nobody`. For a child of
// a test run as root only.
inline bool become_nobody() { return setgid(65534) == 0 && setuid(65534) == 0; }
