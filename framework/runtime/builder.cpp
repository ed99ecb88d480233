/*
 * Collects plugins, an invoke handler and a setup hook, then builds the application on the main
 * thread. Building initialises the backend, makes the shared inner state with a worker pool,
 * merges the framework's own plugins, registers every plugin and renders the page scripts once.
 * App::run_return passes on_ready to the backend's run. on_ready binds the platform hooks to the
 * bridge and the plugins, creates the configured windows, runs the setup hook and then reports
 * Ready. Exit is reported after run returns.
 */
#include "framework/runtime/builder.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "framework/app/app_inner.hpp"
#include "framework/base/error.hpp"
#include "framework/base/fatal.hpp"
#include "framework/base/glib_owned.hpp"
#include "framework/base/main_thread.hpp"
#include "framework/bridge/bridge.hpp"
#include "framework/core/core.hpp"
#include "framework/scripts/page_scripts.hpp"

namespace dn {
namespace {
// Threads that always serve asynchronous commands, and the ceiling the pool
// grows to while tasks wait (every open panel holds one).
constexpr unsigned kWorkerThreads = 4;
// The pool starts with kWorkerThreads threads and grows no further than this.
constexpr unsigned kMostWorkerThreads = 64;

// A replaced plugin keeps its position, so the order of names stays the order in which they were
// first added.
void add_or_replace(std::vector<std::shared_ptr<Plugin>>& list, std::shared_ptr<Plugin> plugin) {
  auto same = std::ranges::find_if(list, [&](auto& p) { return p->name() == plugin->name(); });
  if (same != list.end()) {
    *same = std::move(plugin);
  } else {
    list.push_back(std::move(plugin));
  }
}
}  // namespace

std::string window_address(const Url& frontend, const std::string& page) {
  // A null result from resolving the relative path falls back to the front-end address itself.
  if (page == "index.html") return frontend.str();
  const GText joined(
      g_uri_resolve_relative(frontend.str().c_str(), page.c_str(), G_URI_FLAGS_NONE, nullptr));
  return joined ? std::string(joined.get()) : frontend.str();
}

Builder::Builder() {
  auto key = bridge::make_invoke_key();
  // The key is made at construction, so a failing random source ends the process before any build
  // starts.
  if (!key) fatal(key.error().text);
  invoke_key_ = std::move(*key);
}

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
  add_or_replace(plugins_, std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::core_plugin(std::shared_ptr<Plugin> plugin) {
  add_or_replace(core_plugins_, std::move(plugin));
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> names;
  for (auto& p : plugins_) names.push_back(p->name());
  return names;
}

std::expected<App, Error> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  if (!on_main_thread()) {
    return std::unexpected(std::string("the event loop can only be created on the main thread"));
  }
  // The backend is initialised before any state is made, so a failing init leaves nothing to tear
  // down.
  if (auto ok = backend->init(); !ok) return std::unexpected(ok.error());

  auto inner = std::make_shared<AppInner>(std::move(context));
  inner->backend = std::move(backend);
  inner->pool = std::make_unique<WorkerPool>(kWorkerThreads, kMostWorkerThreads);
  auto keys = std::make_shared<const bridge::BridgeKeys>(
      bridge::BridgeKeys{std::move(invoke_key_), std::move(invoke_handler_)});
  AppHandle handle(inner);

  // The framework's own plugins, unless one of the same name was given.
  for (auto& p : core::all()) {
    // A framework plugin whose name was already given through core_plugin() is skipped, so the
    // given one wins. The others are appended after the given ones.
    auto given =
        std::ranges::find_if(core_plugins_, [&](auto& c) { return c->name() == p->name(); });
    if (given == core_plugins_.end()) core_plugins_.push_back(std::move(p));
  }
  std::vector<std::shared_ptr<Plugin>> all = plugins_;
  // The user's plugins come first. A core plugin with the same name as a user plugin replaces it
  // at that plugin's position.
  for (auto& p : core_plugins_) add_or_replace(all, p);
  std::vector<std::string> plugin_scripts;
  for (auto& p : all) {
    // The first failing registration fails the whole build. The scripts keep registration order,
    // and render later drops any empty ones.
    if (auto ok = handle.register_plugin(p); !ok) return std::unexpected(ok.error());
    plugin_scripts.push_back(p->page_script());
  }

  scripts::PageScriptInput input;
  input.invoke_key = keys->invoke_key;
  input.pattern = inner->context.pattern;
  input.plugin_scripts = std::move(plugin_scripts);
  if (inner->context.config.app.with_global_api) {
    input.global_api_scripts = inner->context.global_api_scripts;
  }
  // The page scripts are rendered here once, and on_ready gives the same list to every window.
  return App(std::move(handle), std::move(keys), scripts::render(input), std::move(setup_));
}

void App::on_ready(const RunCallback& callback) {
  const Context& context = handle_.context();
  // The backend keeps the hooks and the application owns the backend, so the
  // hooks hold the application weakly.
  const WeakAppHandle weak(handle_);
  WebviewHooks hooks;
  hooks.ipc_request = [weak, keys = keys_](const PageDocument& from, SchemeRequest request,
                                           SchemeResponder respond) {
    // The hooks hold the application weakly. Once it is gone, a request is dropped without respond
    // ever being called.
    if (AppHandle app = weak.lock()) {
      bridge::Bridge(std::move(app), keys)
          .on_scheme_request(from, std::move(request), std::move(respond));
    }
  };
  hooks.script_message = [weak, keys = keys_](const PageDocument& from, const std::string& origin,
                                              std::string text) {
    if (AppHandle app = weak.lock()) {
      bridge::Bridge(std::move(app), keys).on_script_message(from, origin, std::move(text));
    }
  };
  hooks.new_document = [weak](const PageDocument& now) {
    if (AppHandle app = weak.lock()) {
      for (const auto& plugin : app.plugins()) plugin->on_new_document(app, now);
    }
  };
  // The platform's window events reach the listeners of that window's label.
  hooks.window_event = [weak](const std::string& window, const std::string& event,
                              const Json& payload) {
    AppHandle app = weak.lock();
    if (!app) return;
    for (const auto& plugin : app.plugins()) plugin->on_window_event(app, window, event, payload);
    // Plugins see the event before the page listeners of that window's label do.
    app.emit_to({{"kind", "AnyLabel"}, {"label", window}}, event, payload);
  };
  for (const WindowConfig& window : context.config.windows) {
    // Windows whose config turns create off are not made here.
    if (!window.create) continue;
    NewWindow new_window;
    new_window.config = window;
    new_window.url = window_address(context.config.frontend, window.url);
    new_window.init_scripts = page_scripts_;
    new_window.icon = context.default_icon.rgba.empty() ? nullptr : &context.default_icon;
    if (auto ok = handle_.backend().create_window(new_window, hooks); !ok) {
      // A failure inside the backend's run cannot be returned from it, so it ends the process.
      fatal("Failed to setup app: " + ok.error().text);
    }
  }
  // Exchanging clears setup_, so the hook runs at most once even if on_ready is reached again.
  if (auto hook = std::exchange(setup_, nullptr)) {
    if (auto ok = hook(handle_); !ok) {
      fatal("Failed to setup app: error encountered during setup hook: " + ok.error().text);
    }
  }
  if (callback) callback(handle_, RunEvent::Ready);
}

int App::run_return(RunCallback callback) {
  // on_ready runs inside the backend's run. With the headless default, that means before run
  // returns.
  int code = handle_.backend().run([this, &callback] { on_ready(callback); });
  if (callback) callback(handle_, RunEvent::Exit);
  return code;
}

void App::run(RunCallback callback) { std::exit(run_return(std::move(callback))); }
}  // namespace dn
