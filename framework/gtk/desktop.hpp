#pragma once
// What the GTK backend reads from the desktop and reports from its windows:
// displays, the pointer, the theme, and the platform's window events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/backend.hpp"

namespace dn::gtk {
// Hands one window event (label, "bridge://...", payload) on.
using WindowEventSink = std::function<void(const std::string&, const char*, const Json&)>;

// Reports the window's events from now until it is destroyed: resize, move,
// close-requested, destroyed, focus, blur, scale-change, theme-changed and
// the drag-and-drop events of its web view. Sizes and positions are physical
// pixels.
void watch_window_events(GtkWidget* window, WebKitWebView* view, const std::string& label,
                         WindowEventSink sink);

std::vector<MonitorInfo> desktop_monitors();
std::optional<std::pair<int, int>> desktop_cursor_position();
// "dark" when the desktop prefers a dark theme, else "light".
std::string desktop_theme();
}  // namespace dn::gtk
