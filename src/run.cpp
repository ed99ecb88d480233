/*
 * Assembles and starts the application. make_builder registers the fs, dialog and shell plugins,
 * the app-command dispatcher and the set-up hook. make_context builds the generated context on its
 * own thread with an 8 MiB stack, and run combines both with the backend and runs the app.
 */
#include "src/run.hpp"

#include <optional>

#include "config/context.hpp"
#include "framework/base/fatal.hpp"
#include "framework/base/thread.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/shell/shell_plugin.hpp"
#include "src/app_commands.hpp"
#include "src/setup_hook.hpp"

namespace dn::desktop {
namespace {
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
}

Builder make_builder() {
  Builder builder;
  builder.plugin(plugins::fs::make());
  builder.plugin(plugins::dialog::make());
  builder.plugin(plugins::shell::make());
  builder.invoke_handler(invoke_handler);
  builder.setup(setup_hook);
  return builder;
}

Context make_context() {
  // It is filled inside the thread, and the join makes it ready before it is read below.
  std::optional<Context> context;
  auto started = run_on_thread_and_join("generated context creation", kContextStack, [&] {
    context.emplace(config::generated_context(AssetSource{}));
  });
  // A thread that never started leaves the context empty, so that case is made fatal before the
  // dereference.
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error().text);
  return std::move(*context);
}

void run(std::unique_ptr<Backend> backend) {
  Builder builder = make_builder();
  Context context = make_context();
  auto app = builder.build(std::move(context), std::move(backend));
  if (!app) fatal("Dunmar failed to start: " + app.error().text);
  // The run-event callback ignores every event.
  app->run([](const AppHandle&, RunEvent) {});
}
}  // namespace dn::desktop
