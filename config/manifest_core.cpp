// The manifests of the framework's built-in command groups other than windows.
#include "config/manifests.hpp"

namespace dn::config {
// Each name in the first list gets an allow- and a deny- permission with underscores turned to
// hyphens, so app_hide gives allow-app-hide and deny-app-hide. The default set holds only the
// second list, which leaves out hiding, showing, theming, dock visibility, the window icon and the
// data-store commands.
acl::Manifest make_core_app_manifest() {
  return command_manifest(
      {"app_hide", "app_show", "bridge_version", "bundle_type", "default_window_icon",
       "fetch_data_store_identifiers", "identifier", "name", "register_listener",
       "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
       "supports_multiple_windows", "version"},
      {"version", "name", "bridge_version", "identifier", "bundle_type", "register_listener",
       "remove_listener", "supports_multiple_windows"});
}

// All four event commands are in the default set, which follows the second list's order.
acl::Manifest make_core_event_manifest() {
  return command_manifest({"emit", "emit_to", "listen", "unlisten"},
                          {"listen", "unlisten", "emit", "emit_to"});
}

// Every image command is in the default set.
acl::Manifest make_core_image_manifest() {
  return command_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                          {"new", "from_bytes", "from_path", "rgba", "size"});
}

// The two lists hold the same twenty-two menu commands in different orders, so core:menu:default
// opens the whole group.
acl::Manifest make_core_menu_manifest() {
  return command_manifest({"append",
                           "create_default",
                           "get",
                           "insert",
                           "is_checked",
                           "is_enabled",
                           "items",
                           "new",
                           "popup",
                           "prepend",
                           "remove",
                           "remove_at",
                           "set_accelerator",
                           "set_as_app_menu",
                           "set_as_help_menu_for_nsapp",
                           "set_as_window_menu",
                           "set_as_windows_menu_for_nsapp",
                           "set_checked",
                           "set_enabled",
                           "set_icon",
                           "set_text",
                           "text"},
                          {"new",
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
                           "set_icon"});
}

// All eight path commands are default.
acl::Manifest make_core_path_manifest() {
  return command_manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                           "resolve", "resolve_directory"},
                          {"resolve_directory", "resolve", "normalize", "join", "dirname",
                           "extname", "basename", "is_absolute"});
}

// The single command, close, is both listed and default.
acl::Manifest make_core_resources_manifest() { return command_manifest({"close"}, {"close"}); }

// All twelve tray commands are default; only their order differs between the two lists.
acl::Manifest make_core_tray_manifest() {
  return command_manifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
       "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
       "set_title", "set_tooltip", "set_visible"},
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
       "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
       "set_show_menu_on_left_click"});
}

// Of the eighteen webview commands, only the three queries and internal_toggle_devtools are
// default. Creating, moving, resizing, showing or closing a webview needs its own allow-
// identifier, such as allow-create-webview, in a capability.
acl::Manifest make_core_webview_manifest() {
  return command_manifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
       "set_webview_background_color", "set_webview_focus", "set_webview_position",
       "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
       "webview_show", "webview_size"},
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
}
}  // namespace dn::config
