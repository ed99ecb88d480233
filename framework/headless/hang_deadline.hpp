#pragma once
// How long a test waits for work that will finish. The wait ends as soon as
// the work has finished; this deadline only catches a hang, and a loaded
// two-core machine running the sanitizers stays well inside it.
#include <chrono>

namespace dn {
inline constexpr std::chrono::milliseconds kHangDeadline = std::chrono::minutes(2);
}  // namespace dn
