/*
 * Builds the framework's list of core plugins and serves the `app` group itself. The `app`
 * commands answer values from the application's configuration. Its listener commands share one
 * mutex-guarded map from channel id to event name, which the register and remove commands capture
 * together. Groups with nothing behind them become table plugins whose every command rejects with
 * a text naming that command. `all` fixes the load order: path, event, window, webview, app, the
 * unavailable groups, and the channel plugin last.
 */
#include "framework/core/core.hpp"

#include <fmt/format.h>

#include "framework/app/args.hpp"
#include "framework/core/channel.hpp"
#include "framework/core/command_table.hpp"
#include "framework/core/event_plugin.hpp"

namespace dn::embedded {
extern const std::string_view global_api_core;
}

namespace dn::core {
namespace {
// Listeners of app events (such as a back button) by channel id; this
// platform raises none of those events.
struct AppListeners {
  std::mutex mutex;
  std::map<std::uint32_t, std::string> events;
};

// Commands of groups that this program has nothing behind: each answers an
// error that names the command.
std::shared_ptr<Plugin> unavailable(std::string name, std::initializer_list<const char*> commands) {
  GroupCommands table;
  for (const char* command : commands) {
    // The key is formatted once per command and captured by value, so each handler names only its
    // own command, for example "plugin:tray|new is not available in this program".
    std::string key = fmt::format("plugin:{}|{}", name, command);
    table[command] = [key](Invoke&) -> Answer {
      return std::unexpected(fmt::format("{} is not available in this program", key));
    };
  }
  // These plugins have no page script and no initializer, so loading them only adds their command
  // table.
  return std::make_shared<TablePlugin>(std::move(name), std::move(table));
}
}  // namespace

std::string_view framework_version() { return DN_FRAMEWORK_VERSION; }

std::shared_ptr<Plugin> make_app_plugin() {
  // Held through a shared pointer so that both listener handlers still share one map after the
  // table is moved into the plugin.
  auto listeners = std::make_shared<AppListeners>();
  GroupCommands c;
  c["version"] = [](Invoke& inv) -> Answer { return Json(inv.app.config().version); };
  c["name"] = [](Invoke& inv) -> Answer { return Json(inv.app.config().product_name); };
  c["bridge_version"] = [](Invoke&) -> Answer { return Json(framework_version()); };
  c["identifier"] = [](Invoke& inv) -> Answer { return Json(inv.app.config().identifier); };
  // The program does not run from an installer package.
  c["bundle_type"] = [](Invoke&) -> Answer { return Json(); };
  c["register_listener"] = [listeners](Invoke& inv) -> Answer {
    // Both arguments are read before the lock is taken; a missing or malformed one returns its
    // rejection and stores nothing.
    DN_TRY(event, args::required<std::string>(inv, "event"));
    DN_TRY(handler, Channel::from_arg(inv, "handler"));
    std::lock_guard lock(listeners->mutex);
    // Registering the same channel id again replaces its event name.
    listeners->events[handler.id()] = event;
    return Json();
  };
  c["remove_listener"] = [listeners](Invoke& inv) -> Answer {
    DN_TRY(event, args::required<std::string>(inv, "event"));
    DN_TRY(channel, args::required<std::uint32_t>(inv, "channelId"));
    std::lock_guard lock(listeners->mutex);
    auto it = listeners->events.find(channel);
    // A listener is erased only when the id and the event both match; an unknown id or a different
    // event still answers null, so a repeated remove is harmless.
    if (it != listeners->events.end() && it->second == event) listeners->events.erase(it);
    return Json();
  };
  c["supports_multiple_windows"] = [](Invoke&) -> Answer { return Json(true); };
  // Showing and hiding the application, its theme, dock and data stores are
  // not served here.
  c.not_served({"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                "remove_data_store", "set_app_theme", "set_dock_visibility"});
  return std::make_shared<TablePlugin>("app", std::move(c));
}

std::vector<std::shared_ptr<Plugin>> make_unavailable_plugins() {
  return {
      unavailable("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
      unavailable("resources", {"close"}),
      unavailable("menu", {"new",
                           "append",
                           "prepend",
                           "insert",
                           "remove",
                           "remove_at",
                           "items",
                           "get",
                           "popup",
                           "create_default",
                           "set_as_app_menu",
                           "set_as_window_menu",
                           "text",
                           "set_text",
                           "is_enabled",
                           "set_enabled",
                           "set_accelerator",
                           "set_as_windows_menu_for_nsapp",
                           "set_as_help_menu_for_nsapp",
                           "is_checked",
                           "set_checked",
                           "set_icon"}),
      unavailable("tray",
                  {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                   "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                   "set_icon_with_as_template", "set_show_menu_on_left_click"}),
  };
}

std::vector<std::shared_ptr<Plugin>> all() {
  std::vector<std::shared_ptr<Plugin>> out = {make_path_plugin(), make_event_plugin(),
                                              make_window_plugin(), make_webview_plugin(),
                                              make_app_plugin()};
  for (auto& p : make_unavailable_plugins()) out.push_back(std::move(p));
  // The channel plugin goes last; `core_manifests` skips it by name, so it never gets a permission
  // group.
  out.push_back(make_channel_plugin());
  return out;
}
std::string_view global_api_script() { return embedded::global_api_core; }
}  // namespace dn::core
