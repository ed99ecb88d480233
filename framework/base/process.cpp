#include "framework/base/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/base/thread.hpp"

namespace dn {
namespace {
std::uintptr_t g_stack_low = 0;  // lowest usable address of the main stack
std::uintptr_t g_guard_low = 0;  // the guard area below it

void reopen_closed_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

void write_all(const char* text) {
  std::size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<std::size_t>(n);
  }
}

void on_fault(int sig, siginfo_t* info, void*) {
  auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (g_stack_low != 0 && addr < g_stack_low && addr >= g_guard_low) {
    write_all("\nthread 'main' has overflowed its stack\nfatal runtime error: stack overflow\n");
    signal(SIGABRT, SIG_DFL);
    abort();
  }
  // Not an overflow: let the default action report it.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Does nothing: a write past the file size limit then fails with EFBIG
// instead of ending the process. Caught rather than ignored, since a program
// started from here (WebKit's own processes among them) starts with the
// default action for a caught signal but would keep an ignored one.
void on_file_too_large(int) {}

void install_overflow_report() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      long page = sysconf(_SC_PAGESIZE);
      g_stack_low = reinterpret_cast<std::uintptr_t>(addr);
      // The kernel's guard gap below the main stack; treat a few pages as ours.
      g_guard_low = g_stack_low - static_cast<std::uintptr_t>(page) * 256;
    }
    pthread_attr_destroy(&attr);
  }
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}
}  // namespace

void prepare_process() {
  reopen_closed_streams();
  signal(SIGPIPE, SIG_IGN);
  // Set before any thread runs, so that no write meets the default.
  struct sigaction too_large {};
  too_large.sa_handler = on_file_too_large;
  too_large.sa_flags = SA_RESTART;
  sigemptyset(&too_large.sa_mask);
  sigaction(SIGXFSZ, &too_large, nullptr);
  install_overflow_report();
  set_current_thread_name("main");
}
}  // namespace dn
