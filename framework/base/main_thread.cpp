/*
 * Tells the main thread from the others, and reports a fatal error naming the calling function
 * when code runs on the wrong side.
 */
#include "framework/base/main_thread.hpp"

#include <fmt/format.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "framework/base/fatal.hpp"

namespace dn {
// On Linux the first thread's kernel thread id equals the process id, so only that thread compares
// equal.
bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

void expect_main_thread(bool wanted, std::source_location where) {
  if (on_main_thread() == wanted) return;
  fatal(fmt::format("{} runs {} the main thread", where.function_name(), wanted ? "off" : "on"),
        where);
}
}  // namespace dn
