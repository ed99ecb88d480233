#pragma once
// Fatal failures: a report with the thread's name, the source position and
// the message on standard error, then abort. No clean-up.
#include <source_location>
#include <string_view>

namespace dn {
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());
}  // namespace dn
