#pragma once
// The application entry: the builder with the three plugins, the app-command
// dispatcher and the set-up hook; the context from its own thread; the run.
#include <memory>

#include "framework/app/backend.hpp"
#include "framework/runtime/builder.hpp"

namespace dn::desktop {
// The builder with everything the program registers, in order.
Builder make_builder();
// generated_context run on the thread "generated context creation" with an
// 8 MiB stack and joined at once. Failures are fatal.
Context make_context();
// Builds and runs the application; never returns.
[[noreturn]] void run(std::unique_ptr<Backend> backend);
}  // namespace dn::desktop
