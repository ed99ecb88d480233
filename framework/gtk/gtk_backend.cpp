#include "framework/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>

#include "framework/base/file_io.hpp"
#include "framework/gtk/desktop.hpp"
#include "framework/gtk/file_chooser.hpp"

namespace dn::gtk {
namespace {
constexpr const char* kLabelKey = "dn-webview-label";

struct WindowEntry {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool maximizable = true, minimizable = true;
};

class GtkBackend;
GtkBackend* g_backend = nullptr;  // the one backend of the process (scheme handler target)

std::string label_of(WebKitWebView* view) {
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey));
  return label ? label : "";
}

// The whole body of a request, read straight into the buffer that the call
// takes; the announced length, when there is one, sizes it. A stream that
// fails ends the body there.
Bytes read_body(GInputStream* stream, goffset announced) {
  Bytes out;
  read_until_end(out, announced > 0 ? static_cast<std::size_t>(announced) : 0,
                 [&](guint8* into, std::size_t room) {
                   const gssize n = g_input_stream_read(stream, into, room, nullptr, nullptr);
                   return n < 0 ? gssize(0) : n;
                 });
  return out;
}

// The bytes of an answer as a GBytes that owns them, with no copy.
GBytes* answer_bytes(Bytes body) {
  if (body.empty()) return g_bytes_new(nullptr, 0);
  auto* owner = new Bytes(std::move(body));
  return g_bytes_new_with_free_func(
      owner->data(), owner->size(), [](gpointer data) { delete static_cast<Bytes*>(data); }, owner);
}

class GtkBackend : public Backend {
 public:
  GtkBackend() { g_backend = this; }
  ~GtkBackend() override { g_backend = nullptr; }

  std::expected<void, std::string> init() override {
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
      std::string reason = error && error->message ? error->message : "failed to initialize GTK";
      if (error) g_error_free(error);
      return std::unexpected(reason);
    }
    // The scheme belongs to the process's web context and can be registered
    // once; the handler always serves the current backend.
    static bool registered = false;
    if (!registered) {
      registered = true;
      WebKitWebContext* context = webkit_web_context_get_default();
      webkit_web_context_register_uri_scheme(context, "ipc", &GtkBackend::on_scheme, nullptr,
                                             nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
      webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
    }
    return {};
  }

  std::expected<void, std::string> create_window(const NewWindow& new_window,
                                                 const WebviewHooks& hooks) override {
    const WindowConfig& c = new_window.config;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), c.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(c.width),
                                static_cast<int>(c.height));
    if (c.min_width || c.min_height) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(c.min_width.value_or(0));
      hints.min_height = static_cast<int>(c.min_height.value_or(0));
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (c.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), c.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), c.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), c.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), c.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window), c.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), c.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), c.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), c.focus);
    if (new_window.icon && new_window.icon->rgba.size() ==
                               std::size_t(new_window.icon->width) * new_window.icon->height * 4) {
      GBytes* bytes = g_bytes_new(new_window.icon->rgba.data(), new_window.icon->rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
          bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(new_window.icon->width),
          static_cast<int>(new_window.icon->height), static_cast<int>(new_window.icon->width) * 4);
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& script : new_window.init_scripts) {
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    g_signal_connect_data(
        content, "script-message-received::ipc", G_CALLBACK(&GtkBackend::on_message),
        g_strdup(c.label.c_str()), [](gpointer data, GClosure*) { g_free(data); },
        GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, "ipc");

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, c.devtools.value_or(false));
    g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(c.label.c_str()), g_free);
    gtk_container_add(GTK_CONTAINER(window), view);

    {
      std::lock_guard lock(mutex_);
      windows_[c.label] = WindowEntry{window, WEBKIT_WEB_VIEW(view), c.maximizable, c.minimizable};
      hooks_ = hooks;
    }
    g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(c.label.c_str()), g_free);
    watch_window_events(window, WEBKIT_WEB_VIEW(view), c.label, &GtkBackend::report);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), this);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), new_window.url.c_str());
    if (c.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (c.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (c.visible) gtk_widget_show_all(window);
    report(c.label, "bridge://created", Json());
    return {};
  }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    gtk_main();
    return exit_code_;
  }

  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    // Always deferred to a later turn of the loop, also on the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void eval_script(const std::string& webview, const std::string& script) override {
    WebKitWebView* view = find_view(webview);
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  bool has_webview(const std::string& label) const override { return find_view(label) != nullptr; }

  WebKitWebView* find_view(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.view;
  }

  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
  }

  std::optional<WindowGeometry> window_geometry(const std::string& label) const override {
    GtkWidget* window = nullptr;
    WindowGeometry g;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::nullopt;
      window = it->second.window;
      g.maximizable = it->second.maximizable;
      g.minimizable = it->second.minimizable;
    }
    gtk_window_get_position(GTK_WINDOW(window), &g.x, &g.y);
    gtk_window_get_size(GTK_WINDOW(window), &g.width, &g.height);
    g.scale = gtk_widget_get_scale_factor(window);
    g.outer_width = g.width;
    g.outer_height = g.height;
    if (GdkWindow* gdk = gtk_widget_get_window(window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      g.x = frame.x;
      g.y = frame.y;
      g.outer_width = frame.width;
      g.outer_height = frame.height;
      GdkWindowState state = gdk_window_get_state(gdk);
      g.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
      g.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
      g.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
      g.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
      gdk_window_get_origin(gdk, &g.inner_x, &g.inner_y);
    }
    g.closable = gtk_window_get_deletable(GTK_WINDOW(window));
    g.enabled = gtk_widget_is_sensitive(window);
    g.theme = desktop_theme();
    g.focused = gtk_window_is_active(GTK_WINDOW(window));
    g.visible = gtk_widget_get_visible(window);
    g.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
    g.resizable = gtk_window_get_resizable(GTK_WINDOW(window));
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    g.title = title ? title : "";
    return g;
  }

  void toggle_maximize(const std::string& label) override {
    auto g = window_geometry(label);
    if (!g) return;
    std::lock_guard lock(mutex_);
    GtkWindow* w = GTK_WINDOW(windows_.at(label).window);
    if (g->maximized) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  }

  std::vector<MonitorInfo> monitors() const override { return desktop_monitors(); }
  std::optional<std::pair<int, int>> cursor_position() const override {
    return desktop_cursor_position();
  }

  void toggle_devtools(const std::string& label) override {
    WebKitWebView* view = find_view(label);
    if (!view || !webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)))
      return;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
  }

  void show_open_panel(const OpenPanelOptions& options, OpenPanelDone done) override {
    GtkWindow* parent = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(options.parent);
      if (it != windows_.end()) parent = GTK_WINDOW(it->second.window);
    }
    gtk::show_open_panel(parent, options, std::move(done));
  }

  void quit(int code) override {
    exit_code_ = code;
    gtk_main_quit();
  }

 private:
  // Hands a window event to the hooks of the current backend.
  static void report(const std::string& label, const char* event, const Json& payload) {
    if (!g_backend) return;
    WebviewHooks hooks = g_backend->hooks();
    if (hooks.window_event) hooks.window_event(label, event, payload);
  }

  static void on_destroy(GtkWidget* window, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelKey));
    bool last = false;
    {
      std::lock_guard lock(self->mutex_);
      if (label) self->windows_.erase(label);
      last = self->windows_.empty();
    }
    if (last) self->quit(0);
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (!g_backend) return;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    std::string label = view ? label_of(view) : "";
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    goffset announced = 0;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer out) {
            static_cast<HeaderList*>(out)->emplace_back(name, value);
          },
          &req.headers);
      announced = soup_message_headers_get_content_length(headers);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
      req.body = read_body(body, announced);
      g_object_unref(body);
    }
    WebviewHooks hooks = g_backend->hooks();
    g_object_ref(request);
    SchemeResponder respond = [request](SchemeResponse r) {
      const auto size = static_cast<gint64>(r.body.size());
      GBytes* bytes = answer_bytes(std::move(r.body));
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (auto& [name, value] : r.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
          webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
      g_object_unref(request);
    };
    if (!hooks.ipc_request) {
      respond(SchemeResponse{500, {{"Content-Type", "text/plain"}}, {}});
      return;
    }
    hooks.ipc_request(label, std::move(req), std::move(respond));
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    if (!g_backend) return;
    std::string label = static_cast<const char*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    WebKitWebView* view = g_backend->find_view(label);
    if (!view) return;
    const char* uri = webkit_web_view_get_uri(view);
    WebviewHooks hooks = g_backend->hooks();
    if (hooks.script_message) hooks.script_message(label, uri ? uri : "", std::move(message));
  }

  WebviewHooks hooks() const {
    std::lock_guard lock(mutex_);
    return hooks_;
  }

  mutable std::mutex mutex_;
  std::map<std::string, WindowEntry> windows_;
  WebviewHooks hooks_;
  int exit_code_ = 0;
};
}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

WebKitWebView* web_view(Backend& backend, const std::string& label) {
  auto* gtk = dynamic_cast<GtkBackend*>(&backend);
  return gtk ? gtk->find_view(label) : nullptr;
}
}  // namespace dn::gtk
