// Runs a call that might hang (an open on a FIFO, a session start reading a
// FIFO) in a child process with a time limit, and collects what it wrote on
// standard error. A call that does not return in time is killed: the test
// fails instead of hanging.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

struct BoundedResult {
  bool returned = false;   // the call came back within the limit
  int result = -1;         // what it returned (its low byte)
  std::string stderr_text; // everything it wrote on standard error
};

inline BoundedResult RunBounded(const std::function<int()>& call, int limit_ms) {
  BoundedResult r;
  int err[2];
  if (pipe(err) != 0) return r;
  const pid_t child = fork();
  if (child < 0) return r;
  if (child == 0) {
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    _exit(call() & 0xFF);
  }
  close(err[1]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[512];
    const ssize_t n = read(err[0], buf, sizeof(buf));
    if (n <= 0) break;  // the child has ended (or closed standard error)
    r.stderr_text.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  const auto poll_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > poll_end || std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(err[0]);
      return r;
    }
    usleep(1000);
  }
  close(err[0]);
  r.returned = WIFEXITED(status);
  r.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace testsupport
