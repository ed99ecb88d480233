#pragma once
// A child process of a test that reports through a pipe and ends when the
// test process ends, so that a test that stops early leaves none behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <functional>

#include "framework/base/unique_fd.hpp"

namespace dn::test {
struct ForkedChild {
  pid_t pid = -1;   // -1 where it could not be started
  UniqueFd report;  // the read end of what it writes
};

// Forks a child that runs `body` with the write end of the pipe. `body`
// ends the child itself (with _exit); a child whose body returns exits 1.
inline ForkedChild fork_child(const std::function<void(int report)>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  const pid_t parent = ::getpid(), pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(2);
    body(ends[1]);
    ::_exit(1);
  }
  ::close(ends[1]);
  UniqueFd report(ends[0]);
  if (pid < 0) return {};
  return {pid, std::move(report)};
}
}  // namespace dn::test
