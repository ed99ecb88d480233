/*
 * Formats one report of the thread's name, the source file, line and column and the message,
 * writes it to standard error, resuming after short writes and giving up on a failed one, then
 * aborts.
 */
#include "framework/base/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "framework/base/thread.hpp"

namespace dn {
[[noreturn]] void fatal(std::string_view message, std::source_location where) {
  std::string report = fmt::format("fatal error in thread '{}' at {}:{}:{}:\n{}\n",
                                   current_thread_name(),
                                   where.file_name(), where.line(), where.column(), message);
  // One write so that the report is not interleaved with other output.
  std::size_t off = 0;
  while (off < report.size()) {
    ssize_t n = ::write(STDERR_FILENO, report.data() + off, report.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  std::abort();
}
}  // namespace dn
