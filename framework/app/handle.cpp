/*
 * Gives the application handle its behaviour by forwarding each call to the shared inner record.
 * Managed state and the plugin list each sit behind their own mutex, so any thread may use them.
 * Main-thread tasks go to the backend's queue, and other tasks go to the worker pool. Events reach
 * pages only through a registered plugin named "event" that is also an EventSink.
 */
#include "framework/app/handle.hpp"

#include <algorithm>

#include "framework/app/app_inner.hpp"
#include "framework/base/error.hpp"

namespace dn {
const Config& AppHandle::config() const { return inner_->context.config; }
const PackageInfo& AppHandle::package_info() const { return inner_->context.package; }
const Context& AppHandle::context() const { return inner_->context; }
PathResolver AppHandle::path() const { return inner_->folders; }
std::shared_ptr<acl::PermissionAuthority> AppHandle::authority() const {
  return inner_->context.authority;
}

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(inner_->state_mutex);
  // emplace never overwrites, so a second value for the same type is dropped and false is
  // returned.
  return inner_->state.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
  std::lock_guard lock(inner_->state_mutex);
  auto it = inner_->state.find(type);
  // An unmanaged type yields null, which state<T> passes on as an empty pointer.
  return it == inner_->state.end() ? nullptr : it->second;
}

std::expected<void, Error> AppHandle::register_plugin(std::shared_ptr<Plugin> plugin) const {
  const Json& section = config().plugins;
  // Without a section for this plugin's name, or when the plugins section is not an object, the
  // plugin is given a null JSON value.
  Json plugin_config =
      section.is_object() && section.contains(plugin->name()) ? section.at(plugin->name()) : Json();
  // Initialisation runs before the list lock is taken. If it fails, nothing is added and any
  // plugin already under that name stays.
  if (auto ok = plugin->initialize(*this, plugin_config); !ok) return ok;
  std::lock_guard lock(inner_->plugins_mutex);
  auto& list = inner_->plugins;
  // A plugin of the same name is replaced where it stands, so the list keeps its order.
  auto same = std::ranges::find_if(list, [&](auto& p) { return p->name() == plugin->name(); });
  if (same != list.end()) {
    *same = std::move(plugin);
  } else {
    list.push_back(std::move(plugin));
  }
  return {};
}

std::shared_ptr<Plugin> AppHandle::plugin(std::string_view name) const {
  std::lock_guard lock(inner_->plugins_mutex);
  for (auto& p : inner_->plugins) {
    if (p->name() == name) return p;
  }
  return nullptr;
}

std::vector<std::string> AppHandle::plugin_names() const {
  std::lock_guard lock(inner_->plugins_mutex);
  std::vector<std::string> names;
  for (auto& p : inner_->plugins) names.push_back(p->name());
  return names;
}

void AppHandle::run_on_main_thread(std::function<void()> task) const {
  inner_->backend->post(std::move(task));
}

void AppHandle::spawn(std::function<void()> task) const { inner_->pool->spawn(std::move(task)); }

PathGrants& AppHandle::path_grants() const { return inner_->path_grants; }

Backend& AppHandle::backend() const { return *inner_->backend; }

std::vector<std::shared_ptr<Plugin>> AppHandle::plugins() const {
  std::lock_guard lock(inner_->plugins_mutex);
  // The list is copied while locked, so callers walk it without holding the lock.
  return inner_->plugins;
}

void AppHandle::emit(const std::string& event, const Json& payload) const {
  // Without such a plugin, or when it is no EventSink, the event is silently dropped; no target
  // means every listener.
  if (auto sink = std::dynamic_pointer_cast<EventSink>(plugin("event")))
    sink->deliver(*this, event, payload, std::nullopt);
}

void AppHandle::emit_to(const Json& target, const std::string& event, const Json& payload) const {
  if (auto sink = std::dynamic_pointer_cast<EventSink>(plugin("event")))
    sink->deliver(*this, event, payload, target);
}
}  // namespace dn
