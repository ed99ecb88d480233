// The `window` and `webview` groups: queries answered from the backend, and
// the drag region's maximise toggle.
#include <fmt/format.h>

#include "framework/app/args.hpp"
#include "framework/app/backend.hpp"
#include "framework/base/error.hpp"
#include "framework/core/command_table.hpp"
#include "framework/core/core.hpp"

namespace dn::embedded {
extern const std::string_view core_script_window;
extern const std::string_view core_script_webview;
}  // namespace dn::embedded

namespace dn::core {
namespace {
using Query = std::function<Json(const WindowGeometry&)>;

// Builds the {"x","y"} object used for every position this file answers: window corners, monitor
// corners and work areas, the cursor, and the web view.
Json position(int x, int y) { return {{"x", x}, {"y", y}}; }
// Builds the {"width","height"} object, in the same way as position, for window, monitor,
// work-area and web view sizes.
Json size(int width, int height) { return {{"width", width}, {"height", height}}; }

// Nests the work area as its own position and size, so it mirrors the monitor's own layout; the
// monitor's scale is exposed under the key "scaleFactor".
Json monitor_json(const MonitorInfo& m) {
  return {
      {"name", m.name},
      {"size", size(m.width, m.height)},
      {"position", position(m.x, m.y)},
      {"workArea",
       {{"position", position(m.work_x, m.work_y)}, {"size", size(m.work_width, m.work_height)}}},
      {"scaleFactor", m.scale}};
}

// Finds the monitor under a point, with each monitor's left and top edges inside and its right and
// bottom edges outside. With a monitor at x=0 of width 1920, x=1919.5 is on it and x=1920 is not.
// Where monitors overlap, the first in the backend's order wins. A point on no monitor gives null
// Json rather than an error.
Json monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y) {
  for (const auto& m : monitors) {
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return monitor_json(m);
  }
  return Json();
}

// The label the command names, or the calling window's.
std::expected<std::string, Error> target_label(const Invoke& inv, const char* key) {
  // An error from reading the argument is passed on as is. A command that gives no label acts on
  // the window that sent it.
  auto label = args::optional<std::string>(inv, key);
  if (!label) return std::unexpected(label.error());
  return label->value_or(inv.window_label);
}

std::expected<WindowGeometry, Error> geometry(const Invoke& inv, const std::string& label,
                                              std::string_view what) {
  // A label the backend does not know becomes an error such as "window not found". The argument
  // what only changes that wording.
  auto g = inv.app.backend().window_geometry(label);
  if (!g) return std::unexpected(fmt::format("{} not found", what));
  return *g;
}

// Turns a function of the geometry into a command: resolve the label, fetch that window's
// geometry, then answer with the query's result. Either step's error ends the command first.
Command window_query(Query query) {
  return [query = std::move(query)](Invoke& inv) -> Answer {
    DN_TRY(label, target_label(inv, "label"));
    DN_TRY(g, geometry(inv, label, "window"));
    return query(g);
  };
}

// Works like window_query, except that a missing window reads "webview not found".
Command webview_query(Query query) {
  return [query = std::move(query)](Invoke& inv) -> Answer {
    DN_TRY(label, target_label(inv, "label"));
    DN_TRY(g, geometry(inv, label, "webview"));
    return query(g);
  };
}
}  // namespace

std::shared_ptr<Plugin> make_window_plugin() {
  GroupCommands c;
  c["get_all_windows"] = [](Invoke& inv) -> Answer {
    // Lists labels only, with no geometry lookup, so this command cannot fail on a missing window.
    return Json(inv.app.backend().window_labels());
  };
  c["scale_factor"] = window_query([](const WindowGeometry& g) { return Json(g.scale); });
  // The inner pair reads inner_x and inner_y, while outer_position reads x and y. Likewise,
  // inner_size uses width and height, and outer_size uses outer_width and outer_height.
  c["inner_position"] =
      window_query([](const WindowGeometry& g) { return position(g.inner_x, g.inner_y); });
  c["outer_position"] = window_query([](const WindowGeometry& g) { return position(g.x, g.y); });
  c["inner_size"] = window_query([](const WindowGeometry& g) { return size(g.width, g.height); });
  c["outer_size"] =
      window_query([](const WindowGeometry& g) { return size(g.outer_width, g.outer_height); });
  c["is_fullscreen"] = window_query([](const WindowGeometry& g) { return Json(g.fullscreen); });
  c["is_minimized"] = window_query([](const WindowGeometry& g) { return Json(g.minimized); });
  c["is_maximized"] = window_query([](const WindowGeometry& g) { return Json(g.maximized); });
  c["is_focused"] = window_query([](const WindowGeometry& g) { return Json(g.focused); });
  c["is_decorated"] = window_query([](const WindowGeometry& g) { return Json(g.decorated); });
  c["is_resizable"] = window_query([](const WindowGeometry& g) { return Json(g.resizable); });
  c["is_maximizable"] = window_query([](const WindowGeometry& g) { return Json(g.maximizable); });
  c["is_minimizable"] = window_query([](const WindowGeometry& g) { return Json(g.minimizable); });
  c["is_closable"] = window_query([](const WindowGeometry& g) { return Json(g.closable); });
  c["is_visible"] = window_query([](const WindowGeometry& g) { return Json(g.visible); });
  c["is_enabled"] = window_query([](const WindowGeometry& g) { return Json(g.enabled); });
  c["title"] = window_query([](const WindowGeometry& g) { return Json(g.title); });
  c["current_monitor"] = [](Invoke& inv) -> Answer {
    DN_TRY(label, target_label(inv, "label"));
    DN_TRY(g, geometry(inv, label, "window"));
    // Uses the centre of the outer frame. A window at x=100 with outer_width=801 is tested at
    // x=500.5, since dividing by 2.0 keeps the half pixel. A centre on no monitor answers null.
    return monitor_at(inv.app.backend().monitors(), g.x + g.outer_width / 2.0,
                      g.y + g.outer_height / 2.0);
  };
  c["primary_monitor"] = [](Invoke& inv) -> Answer {
    // The first monitor marked primary wins. With none marked, the answer is null, not an error.
    for (const auto& m : inv.app.backend().monitors()) {
      if (m.primary) return monitor_json(m);
    }
    return Json();
  };
  c["monitor_from_point"] = [](Invoke& inv) -> Answer {
    // Both coordinates are required; a missing one fails before the monitors are read.
    DN_TRY(x, args::required<double>(inv, "x"));
    DN_TRY(y, args::required<double>(inv, "y"));
    return monitor_at(inv.app.backend().monitors(), x, y);
  };
  c["available_monitors"] = [](Invoke& inv) -> Answer {
    // Starts from an empty array, so a desktop with no monitors answers [] rather than null.
    Json out = Json::array();
    for (const auto& m : inv.app.backend().monitors()) out.push_back(monitor_json(m));
    return out;
  };
  c["cursor_position"] = [](Invoke& inv) -> Answer {
    auto at = inv.app.backend().cursor_position();
    // A backend with no pointer to read gives an error, not a null position.
    if (!at) return std::unexpected(std::string("the cursor position is not available"));
    return position(at->first, at->second);
  };
  c["theme"] = window_query([](const WindowGeometry& g) { return Json(g.theme); });
  c["is_always_on_top"] =
      window_query([](const WindowGeometry& g) { return Json(g.always_on_top); });
  // Activities and scenes do not exist on this platform.
  c["activity_name"] = window_query([](const WindowGeometry&) { return Json(); });
  // Like activity_name, this still looks the window up. An unknown label fails, and a known one
  // answers null.
  c["scene_identifier"] = window_query([](const WindowGeometry&) { return Json(); });
  c["internal_toggle_maximize"] = [](Invoke& inv) -> Answer {
    DN_TRY(label, target_label(inv, "label"));
    DN_TRY(g, geometry(inv, label, "window"));
    // Toggles only a window that is both resizable and maximizable. Otherwise it answers null,
    // just as on success, so the caller cannot tell the two apart.
    if (g.resizable && g.maximizable) inv.app.backend().toggle_maximize(label);
    return Json();
  };
  // Changing windows is not served here.
  c.not_served({"center",
                "close",
                "create",
                "destroy",
                "hide",
                "maximize",
                "minimize",
                "request_user_attention",
                "set_always_on_bottom",
                "set_always_on_top",
                "set_background_color",
                "set_badge_count",
                "set_badge_label",
                "set_closable",
                "set_content_protected",
                "set_cursor_grab",
                "set_cursor_icon",
                "set_cursor_position",
                "set_cursor_visible",
                "set_decorations",
                "set_effects",
                "set_enabled",
                "set_focus",
                "set_focusable",
                "set_fullscreen",
                "set_icon",
                "set_ignore_cursor_events",
                "set_max_size",
                "set_maximizable",
                "set_min_size",
                "set_minimizable",
                "set_overlay_icon",
                "set_position",
                "set_progress_bar",
                "set_resizable",
                "set_shadow",
                "set_simple_fullscreen",
                "set_size",
                "set_size_constraints",
                "set_skip_taskbar",
                "set_theme",
                "set_title",
                "set_title_bar_style",
                "set_visible_on_all_workspaces",
                "show",
                "start_dragging",
                "start_resize_dragging",
                "toggle_maximize",
                "unmaximize",
                "unminimize"});
  // The table, with its not-served names, becomes the "window" group, carrying the embedded window
  // script.
  return std::make_shared<TablePlugin>("window", std::move(c),
                                       std::string(embedded::core_script_window));
}

std::shared_ptr<Plugin> make_webview_plugin() {
  GroupCommands c;
  c["get_all_webviews"] = [](Invoke& inv) -> Answer {
    Json out = Json::array();
    for (const auto& label : inv.app.backend().window_labels()) {
      // Each window holds one web view under the same label, so the window label and the view
      // label are equal.
      out.push_back({{"windowLabel", label}, {"label", label}});
    }
    return out;
  };
  // Each web view fills its window's content area.
  c["webview_position"] = webview_query([](const WindowGeometry&) { return position(0, 0); });
  // Equals the window's inner size, which matches the fixed (0, 0) position above.
  c["webview_size"] =
      webview_query([](const WindowGeometry& g) { return size(g.width, g.height); });
  c["internal_toggle_devtools"] = [](Invoke& inv) -> Answer {
    // Resolves only the label, with no geometry lookup. An unknown window gives no "not found"
    // error here and is left to the backend's toggle_devtools.
    DN_TRY(label, target_label(inv, "label"));
    inv.app.backend().toggle_devtools(label);
    return Json();
  };
  // Creating and changing web views is not served here.
  c.not_served({"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                "reparent", "set_webview_auto_resize", "set_webview_background_color",
                "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom",
                "webview_close", "webview_hide", "webview_show"});
  // Registers the "webview" group, carrying the embedded webview script.
  return std::make_shared<TablePlugin>("webview", std::move(c),
                                       std::string(embedded::core_script_webview));
}
}  // namespace dn::core
