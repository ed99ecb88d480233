#pragma once
// Named threads with a chosen stack size.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "framework/base/error.hpp"

namespace dn {
inline constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;

// Starts a detached thread; an error text when it cannot be created.
std::expected<void, Error> spawn_detached(const std::string& name, std::size_t stack_size,
                                          std::function<void()> body);

// Runs body on a new thread and waits for it; an error text when the thread
// cannot be created.
std::expected<void, Error> run_on_thread_and_join(const std::string& name, std::size_t stack_size,
                                                  std::function<void()> body);

// Names the calling thread. The system keeps at most 15 bytes; the full
// name is kept for reports.
void set_current_thread_name(const std::string& name);
// The calling thread's full name, or the system's name for it.
std::string current_thread_name();
}  // namespace dn
