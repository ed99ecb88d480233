#pragma once
// A child process of a test that reports through a pipe and ends when the
// test process ends, so that a test that stops early leaves none behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "framework/base/unique_fd.hpp"
#include "framework/headless/hang_deadline.hpp"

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

// Ends a child: exit status 0 once the whole text is in its report, 3
// where it could not be written.
[[noreturn]] inline void report_and_exit(int report, const std::string& text) {
  ::_exit(::write(report, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
}

// What a child wrote before it closed its end, and how it ended.
struct ChildEnd {
  std::string report;
  int wait_status = 0;
  bool hung = false;  // killed at the deadline
};

// Reads the child's report until it closes its end, then reaps the child;
// one that neither closes nor exits before the hang deadline is killed.
inline ChildEnd finish_child(const ForkedChild& child) {
  ChildEnd end;
  const auto until = std::chrono::steady_clock::now() + kHangDeadline;
  for (char buf[4096];;) {
    pollfd ready{child.report.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child.pid, SIGKILL);
      end.hung = true;
      break;
    }
    const ssize_t n = ::read(child.report.get(), buf, sizeof buf);
    if (n <= 0) break;
    end.report.append(buf, static_cast<std::size_t>(n));
  }
  ::waitpid(child.pid, &end.wait_status, 0);
  return end;
}
}  // namespace dn::test
