#pragma once
// The application handle: shared, copyable access to the running application
// from the main thread and from any other thread.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "framework/app/context.hpp"
#include "framework/base/error.hpp"
#include "framework/base/paths.hpp"

namespace dn {
class Plugin;
class Backend;
class PathGrants;
struct AppInner;

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}

  const Config& config() const;
  const PackageInfo& package_info() const;
  const Context& context() const;
  PathResolver path() const;
  std::shared_ptr<acl::PermissionAuthority> authority() const;

  // Managed state by type: the first value managed for a type stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

  // Registers a plugin on the running application: initialises it at once,
  // then adds it to the plugin list (replacing one of the same name).
  std::expected<void, Error> register_plugin(std::shared_ptr<Plugin> plugin) const;
  std::shared_ptr<Plugin> plugin(std::string_view name) const;
  std::vector<std::string> plugin_names() const;
  // The registered plugins, in order.
  std::vector<std::shared_ptr<Plugin>> plugins() const;

  // Runs task on the main thread.
  void run_on_main_thread(std::function<void()> task) const;
  // Runs task on the worker pool.
  void spawn(std::function<void()> task) const;
  Backend& backend() const;
  // Paths the user picked in a native panel, told to whoever guards files.
  PathGrants& path_grants() const;

  // Page events, through the plugin named "event" (an EventSink):
  // delivers an event to every page listening for it.
  void emit(const std::string& event, const Json& payload) const;
  // Delivers an event to the listeners that match the target ({kind, label}).
  void emit_to(const Json& target, const std::string& event, const Json& payload) const;

  explicit operator bool() const { return static_cast<bool>(inner_); }

 private:
  friend class WeakAppHandle;
  bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_any(std::type_index type) const;
  std::shared_ptr<AppInner> inner_;
};
// Refers to the application without keeping it alive: for what the
// application itself owns (its backend's queue, its windows' hooks, answers
// still on their way), so that the application can go.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  explicit WeakAppHandle(const AppHandle& app) : inner_(app.inner_) {}
  // The application, or an empty handle once it has gone.
  AppHandle lock() const { return AppHandle(inner_.lock()); }

 private:
  std::weak_ptr<AppInner> inner_;
};
}  // namespace dn
