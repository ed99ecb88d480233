#pragma once
// The application builder and the application it builds.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/backend.hpp"
#include "framework/app/context.hpp"
#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"
#include "framework/base/error.hpp"
#include "framework/bridge/admission.hpp"

namespace dn {
using InvokeHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<std::expected<void, Error>(const AppHandle&)>;

enum class RunEvent { Ready, ExitRequested, Exit };
using RunCallback = std::function<void(const AppHandle&, RunEvent)>;

class App;

class Builder {
 public:
  // Makes the bridge's invoke key; a failure of the random source is fatal.
  Builder();

  // Adds a plugin; one already listed under the same name is replaced in place.
  Builder& plugin(std::shared_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // The framework's own plugins, added after the registered ones when built.
  Builder& core_plugin(std::shared_ptr<Plugin> plugin);

  std::vector<std::string> plugin_names() const;

  // Builds the application on the calling thread, which must be the main one.
  std::expected<App, Error> build(Context context, std::unique_ptr<Backend> backend);

 private:
  std::string invoke_key_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::shared_ptr<Plugin>> core_plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
};

class App {
 public:
  AppHandle handle() const { return handle_; }
  // The bridge's invoke key of this run, which the page scripts carry (tests).
  const std::string& invoke_key() const { return keys_->invoke_key; }
  // Runs the event loop and ends the process with its exit code.
  [[noreturn]] void run(RunCallback callback);
  // Runs the event loop and returns its exit code (tests).
  int run_return(RunCallback callback);

 private:
  friend class Builder;
  App(AppHandle handle, std::shared_ptr<const bridge::BridgeKeys> keys,
      std::vector<std::string> page_scripts, SetupHook setup)
      : handle_(std::move(handle)),
        keys_(std::move(keys)),
        page_scripts_(std::move(page_scripts)),
        setup_(std::move(setup)) {}
  void on_ready(const RunCallback& callback);
  AppHandle handle_;
  std::shared_ptr<const bridge::BridgeKeys> keys_;
  // The scripts every web view gets at document start, in order.
  std::vector<std::string> page_scripts_;
  SetupHook setup_;
};

// The address a window's app page resolves to: "index.html" is the front-end
// address itself; any other path is joined onto it.
std::string window_address(const Url& frontend, const std::string& page);
}  // namespace dn
