#include "framework/gtk/desktop.hpp"

#include <cctype>

#include "framework/base/glib_owned.hpp"

namespace dn::gtk {
namespace {
struct Watch {
  std::string label;
  WindowEventSink sink;
  // Receives the paths of a drop: a widget that is nobody's drop site, so
  // that GTK hands it whatever data it asks for.
  GtkWidget* receiver = nullptr;
  int x = 0, y = 0, width = 0, height = 0, scale = 1;
  bool dragging = false;          // a drag from another program is over the web view
  GRef<GdkDragContext> dropping;  // dropped; waiting for the dropped paths
  int drop_x = 0, drop_y = 0;
  unsigned leave_source = 0;
  gulong theme_handlers[2] = {0, 0};
};

Json position(int x, int y) { return {{"x", x}, {"y", y}}; }
Json size(int width, int height) { return {{"width", width}, {"height", height}}; }

gboolean on_configure(GtkWidget* window, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  int scale = gtk_widget_get_scale_factor(window);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  if (width != w->width || height != w->height) {
    w->width = width;
    w->height = height;
    w->sink(w->label, "bridge://resize", size(width * scale, height * scale));
  }
  if (x != w->x || y != w->y) {
    w->x = x;
    w->y = y;
    w->sink(w->label, "bridge://move", position(x * scale, y * scale));
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  w->sink(w->label, "bridge://close-requested", Json());
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  w->sink(w->label, "bridge://destroyed", Json());
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  w->sink(w->label, "bridge://focus", Json());
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  w->sink(w->label, "bridge://blur", Json());
  return FALSE;
}

void on_scale(GObject* window, GParamSpec*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (scale == w->scale) return;
  w->scale = scale;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  w->sink(w->label, "bridge://scale-change",
          {{"scaleFactor", double(scale)}, {"size", size(width * scale, height * scale)}});
}

void on_theme(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  w->sink(w->label, "bridge://theme-changed", Json(desktop_theme()));
}

// A drag that began in this program, the page dragging one of its elements
// say, is no drop from the desktop: none of its events is reported, so its
// data (whatever the page put there) never joins the file-system scope.
bool from_this_program(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) != nullptr;
}

void report_drop(Watch* w, Json paths) {
  w->dragging = false;
  w->sink(w->label, "bridge://drag-drop",
          {{"paths", std::move(paths)}, {"position", position(w->drop_x, w->drop_y)}});
}

gboolean on_drag_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint,
                        gpointer data) {
  if (from_this_program(context)) return FALSE;
  auto* w = static_cast<Watch*>(data);
  int scale = gtk_widget_get_scale_factor(view);
  if (w->leave_source) {  // a leave that was not one: the drag moved on
    g_source_remove(w->leave_source);
    w->leave_source = 0;
  }
  if (!w->dragging) {
    w->dragging = true;
    w->sink(w->label, "bridge://drag-enter",
            {{"paths", Json::array()}, {"position", position(x * scale, y * scale)}});
  }
  w->sink(w->label, "bridge://drag-over", {{"position", position(x * scale, y * scale)}});
  return FALSE;
}

// GTK reports a leave right before a drop too; the leave counts only when no
// drop follows in the same turn of the loop.
void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  if (from_this_program(context)) return;
  auto* w = static_cast<Watch*>(data);
  if (w->leave_source) return;
  w->leave_source = g_idle_add(
      [](gpointer d) -> gboolean {
        auto* watch = static_cast<Watch*>(d);
        watch->leave_source = 0;
        if (!watch->dropping && watch->dragging) {
          watch->dragging = false;
          watch->sink(watch->label, "bridge://drag-leave", Json());
        }
        return G_SOURCE_REMOVE;
      },
      w);
}

// The web view fetches the dragged data while the pointer moves, so the data
// it gets says nothing of a drop. The paths are asked for here, at the drop,
// and delivered to a receiver of their own, where the web view's handling of
// dragged data does not see them.
gboolean on_drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  if (from_this_program(context)) return FALSE;
  auto* w = static_cast<Watch*>(data);
  int scale = gtk_widget_get_scale_factor(view);
  w->drop_x = x * scale;
  w->drop_y = y * scale;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  if (!g_list_find(gdk_drag_context_list_targets(context), uri_list)) {
    report_drop(w, Json::array());
    return FALSE;
  }
  w->dropping.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
  gtk_drag_get_data(w->receiver, context, uri_list, time);
  return FALSE;
}

void on_drop_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                  guint, guint, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (!w->dropping || context != w->dropping.get()) return;
  w->dropping.reset();
  Json paths = Json::array();
  if (const GOwned<gchar*, g_strfreev> uris{gtk_selection_data_get_uris(selection)}) {
    for (gchar** uri = uris.get(); *uri; ++uri) {
      if (const GText path{g_filename_from_uri(*uri, nullptr, nullptr)})
        paths.push_back(path.get());
    }
  }
  report_drop(w, std::move(paths));
}

void free_watch(gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (w->leave_source) g_source_remove(w->leave_source);
  // Its handlers go with it; GTK keeps it until an answer still on its way.
  gtk_widget_destroy(w->receiver);
  GtkSettings* settings = gtk_settings_get_default();
  for (gulong id : w->theme_handlers) {
    if (id && settings) g_signal_handler_disconnect(settings, id);
  }
  delete w;
}
}  // namespace

void watch_window_events(GtkWidget* window, WebKitWebView* view, const std::string& label,
                         WindowEventSink sink) {
  auto* w = new Watch{label, std::move(sink)};
  w->scale = gtk_widget_get_scale_factor(window);
  g_object_set_data_full(G_OBJECT(window), "dn-window-events", w, free_watch);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), w);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), w);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    w->theme_handlers[0] =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), w);
    w->theme_handlers[1] = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                            G_CALLBACK(on_theme), w);
  }
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), w);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), w);
  w->receiver = gtk_invisible_new();
  g_signal_connect(w->receiver, "drag-data-received", G_CALLBACK(on_drop_data), w);
}

std::vector<MonitorInfo> desktop_monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(m, &area);
    gdk_monitor_get_workarea(m, &work);
    int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    MonitorInfo info;
    info.name = model ? model : "";
    info.x = area.x * scale;
    info.y = area.y * scale;
    info.width = area.width * scale;
    info.height = area.height * scale;
    info.work_x = work.x * scale;
    info.work_y = work.y * scale;
    info.work_width = work.width * scale;
    info.work_height = work.height * scale;
    info.scale = scale;
    // Without a marked primary display the first one counts as primary.
    info.primary = primary ? m == primary : i == 0;
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::pair<int, int>> desktop_cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return std::pair{x, y};
}

std::string desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const GText owned_name(name);
  std::string theme = name ? name : "";
  for (char& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ? "dark" : "light";
}
}  // namespace dn::gtk
