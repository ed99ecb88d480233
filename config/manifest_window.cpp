// The manifest of the framework's window commands: only queries (and the
// double-click maximise of drag regions) are in its default set.
#include "config/manifests.hpp"

namespace dn::config {
// Every listed command gets allow- and deny- permissions, such as allow-set-always-on-top and
// deny-set-always-on-top. The default set holds the twenty-eight names of the second list, in that
// list's order: all of them read window or monitor state, apart from internal_toggle_maximize.
// Anything that changes a window, from create, close, show and set_title to dragging and cursor
// control, stays outside the default and needs its own allow- identifier in a capability.
acl::Manifest make_core_window_manifest() {
  return command_manifest(
      {"activity_name", "available_monitors", "center", "close", "create", "current_monitor",
       "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
       "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
       "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
       "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
       "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
       "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
       "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
       "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
       "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
       "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
       "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
       "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
       "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
       "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
       "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
       "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
       "unminimize"},
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
       "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
       "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
       "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
       "monitor_from_point", "available_monitors", "cursor_position", "theme",
       "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"});
}
}  // namespace dn::config
