#include "framework/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"
#include "framework/base/glib_owned.hpp"
#include "framework/base/main_thread.hpp"
#include "framework/gtk/desktop.hpp"
#include "framework/gtk/file_chooser.hpp"
#include "framework/gtk/web_extension/bridge_extension.hpp"

namespace dn::gtk {
namespace {
constexpr const char* kTagKey = "dn-window-tag";

struct WindowEntry {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool maximizable = true, minimizable = true;
  WebviewHooks hooks;          // where this window's requests, messages and events go
  std::uint64_t document = 0;  // the document its view shows, as the web process told
  // The origin that a document of the view holds, as the web process told
  // before that document's first scheme request.
  std::uint64_t origin_document = 0;
  std::string origin;
};

// What one backend keeps: its windows by label, each with its own hooks.
// Shared with the window's signal handlers, which hold it weakly, so that a
// window outliving its backend reports to nobody.
struct Windows {
  mutable std::mutex mutex;
  std::map<std::string, WindowEntry> by_label;
  int exit_code = 0;

  WebKitWebView* find_view(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = by_label.find(label);
    return it == by_label.end() ? nullptr : it->second.view;
  }
  WebviewHooks hooks_of(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = by_label.find(label);
    return it == by_label.end() ? WebviewHooks{} : it->second.hooks;
  }
  std::uint64_t document_of(const std::string& label) const {
    std::lock_guard lock(mutex);
    auto it = by_label.find(label);
    return it == by_label.end() ? 0 : it->second.document;
  }
  void set_document(const std::string& label, std::uint64_t document) {
    std::lock_guard lock(mutex);
    if (auto it = by_label.find(label); it != by_label.end()) it->second.document = document;
  }
  void set_origin(const std::string& label, std::uint64_t document, std::string origin) {
    std::lock_guard lock(mutex);
    if (auto it = by_label.find(label); it != by_label.end()) {
      it->second.origin_document = document;
      it->second.origin = std::move(origin);
    }
  }
  // Whether the document of the view holds the origin, as last told.
  bool holds_origin(const std::string& label, std::uint64_t document,
                    const std::string& origin) const {
    std::lock_guard lock(mutex);
    auto it = by_label.find(label);
    return it != by_label.end() && document != 0 && it->second.origin_document == document &&
           it->second.origin == origin;
  }
};

// A whole number in the base; 0 for any other text.
std::uint64_t number_or_zero(std::string_view text, int base = 10) {
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  return ec == std::errc() && end == text.data() + text.size() ? number : 0;
}

// The number of the document that the main frame showed, as the web
// process wrote it in the query of an `ipc` address; 0 for none.
std::uint64_t stamped_document(std::string_view query) {
  std::uint64_t number = 0;
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == kDocumentQuery)
      number = number_or_zero(pair.substr(equals + 1), kDocumentQueryBase);
  }
  return number;
}

// Set on a window and its web view: whose it is and its label.
struct WindowTag {
  std::weak_ptr<Windows> windows;
  std::string label;
};

const WindowTag* tag_of(gpointer object) {
  return static_cast<const WindowTag*>(g_object_get_data(G_OBJECT(object), kTagKey));
}

void attach_tag(gpointer object, const std::shared_ptr<Windows>& windows,
                const std::string& label) {
  g_object_set_data_full(G_OBJECT(object), kTagKey, new WindowTag{windows, label},
                         [](gpointer tag) { delete static_cast<WindowTag*>(tag); });
}

// The page scripts' word on the size of a body, since WebKit hands the
// handler none: a guess that sizes the buffer, and no more than that.
constexpr const char* kBodyLengthHeader = "Bridge-Body-Length";
constexpr std::size_t kLargestGuess = std::size_t(256) << 20;

// Reads the body of a request a piece a turn of the main loop, straight
// into the buffer that the call takes: one the size of the guess and a byte,
// so that a body of that size ends there, and twice as large whenever more
// comes. A stream that fails ends the body there.
class BodyRead {
 public:
  static void start(GRef<GInputStream> stream, std::size_t guess, BodyDone done) {
    auto* read = new BodyRead(std::move(stream), guess, std::move(done));
    if (!read->step()) {
      delete read;
      return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          return static_cast<BodyRead*>(data)->step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        read, [](gpointer data) { delete static_cast<BodyRead*>(data); });
  }

 private:
  static constexpr std::size_t kPiece = 1 << 20, kFirstRoom = 64 << 10;

  BodyRead(GRef<GInputStream> stream, std::size_t guess, BodyDone done)
      : stream_(std::move(stream)), done_(std::move(done)) {
    out_.resize(guess > 0 ? guess + 1 : kFirstRoom);
  }

  // Reads up to a piece; false once the body has been handed over.
  bool step() {
    for (std::size_t piece = 0; piece < kPiece;) {
      if (size_ == out_.size()) out_.resize(out_.size() * 2);
      const std::size_t room = std::min(out_.size() - size_, kPiece - piece);
      const gssize n =
          stream_ ? g_input_stream_read(stream_.get(), out_.data() + size_, room, nullptr, nullptr)
                  : 0;
      if (n <= 0) {
        out_.resize(size_);
        std::exchange(done_, nullptr)(std::move(out_));
        return false;
      }
      size_ += static_cast<std::size_t>(n);
      piece += static_cast<std::size_t>(n);
    }
    return true;
  }

  GRef<GInputStream> stream_;
  BodyDone done_;
  Bytes out_;
  std::size_t size_ = 0;
};

// The folder of the web process extension: beside the program's bin/ as
// installed, or, for a program inside the build tree, where the build put it.
std::expected<std::filesystem::path, Error> web_extension_dir() {
  namespace stdfs = std::filesystem;
  std::error_code ec;
  const stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  const stdfs::path installed =
      stdfs::weakly_canonical(exe.parent_path() / ".." / DN_WEB_EXTENSION_DIR, ec);
  if (stdfs::is_regular_file(installed / kBridgeExtensionFile, ec)) return installed;
  const stdfs::path root = stdfs::weakly_canonical(DN_BUILD_ROOT, ec);
  const auto [end, _] = std::mismatch(root.begin(), root.end(), exe.begin(), exe.end());
  const stdfs::path built = DN_WEB_EXTENSION_BUILD_DIR;
  if (!root.empty() && end == root.end() &&
      stdfs::is_regular_file(built / kBridgeExtensionFile, ec))
    return built;
  return std::unexpected(fmt::format("the web process extension {} is not installed in {}",
                                     kBridgeExtensionFile, installed.string()));
}

// A reference to a scheme request, for what outlives its handler's turn.
std::shared_ptr<WebKitURISchemeRequest> held(WebKitURISchemeRequest* request) {
  return {WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), FreeWith<g_object_unref>{}};
}

// Ends a request that no answer will finish: WebKit holds every request,
// and its body, until it is finished. It fails as a load the page could not
// make, which tells the page no more than a missing answer would. On the
// main thread, where WebKit is driven.
void end_unanswered(WebKitURISchemeRequest* request) {
  auto fail = [](gpointer data) -> gboolean {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    const GErrorOwned error(
        g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "no answer"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    g_object_unref(request);
    return G_SOURCE_REMOVE;
  };
  if (on_main_thread()) {
    fail(request);
  } else {
    g_idle_add(fail, request);
  }
}

// The answer path of one request, shared by every copy of its responder;
// when the last copy goes without an answer (a request the bridge drops),
// the request is ended at once.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingRequest() {
    if (request_) end_unanswered(request_);
  }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  void finish(WebKitURISchemeResponse* response) {
    if (!request_) return;
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(std::exchange(request_, nullptr));
  }

 private:
  WebKitURISchemeRequest* request_;
};

// How a refused download's address is named on standard error: without a
// user name or password, query or fragment, a data: address by its scheme
// alone, and cut so that the line stays within kMostShown characters.
std::string shown_download_address(const char* uri) {
  constexpr std::size_t kMostShown = 1024;
  constexpr std::string_view kPrefix = "download refused: ", kCut = "...";
  std::string shown;
  if (const GOwned<GUri, g_uri_unref> parsed{
          uri ? g_uri_parse(uri, GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                            nullptr)
              : nullptr}) {
    if (std::string_view(g_uri_get_scheme(parsed.get())) == "data") {
      shown = "data:";
    } else {
      const GText text(g_uri_to_string_partial(
          parsed.get(),
          GUriHideFlags(G_URI_HIDE_USERINFO | G_URI_HIDE_QUERY | G_URI_HIDE_FRAGMENT)));
      shown = text.get();
    }
  } else if (const GText scheme{uri ? g_uri_parse_scheme(uri) : nullptr}) {
    shown = std::string(scheme.get()) + ":";  // nothing after it is read
  }
  const std::size_t room = kMostShown - kPrefix.size();
  if (shown.size() > room) {
    // WebKit's addresses are ASCII; should one not be, no character is split.
    std::size_t end = room - kCut.size();
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
    shown.resize(end);
    shown += kCut;
  }
  return std::string(kPrefix) + shown;
}

// The program saves no download, whatever starts it (a navigation to an
// attachment, a link with `download`, a menu item), in any frame: each is
// ended as it starts, before a place for it is chosen, so nothing in any
// folder is made, opened or removed. One line on standard error names it.
void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Should WebKit still ask where it goes, it is ended there too: an answer
  // that chose no place would leave it waiting for one.
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* asking, gchar*, gpointer) -> gboolean {
                     webkit_download_cancel(asking);
                     return TRUE;
                   }),
                   nullptr);
  const std::string line =
      shown_download_address(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  std::fputs((line + "\n").c_str(), stderr);
  webkit_download_cancel(download);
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
  std::expected<void, Error> init() override {
    static const auto extensions = web_extension_dir();
    if (!extensions) return std::unexpected(extensions.error());
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error))
      return std::unexpected(message_of(GErrorOwned(error), "failed to initialize GTK"));
    // The scheme belongs to the process's web context and can be registered
    // once; the handler finds the backend through the requesting web view.
    static bool registered = false;
    if (!registered) {
      registered = true;
      WebKitWebContext* context = webkit_web_context_get_default();
      // Before the first web process starts, which loads it.
      webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
      webkit_web_context_register_uri_scheme(context, "ipc", &GtkBackend::on_scheme, nullptr,
                                             nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
      webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
      g_signal_connect(context, "download-started", G_CALLBACK(&refuse_download), nullptr);
    }
    return {};
  }

  std::expected<void, Error> create_window(const NewWindow& new_window,
                                           const WebviewHooks& hooks) override {
    DN_EXPECT_MAIN_THREAD();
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
      const GBytesRef bytes(
          g_bytes_new(new_window.icon->rgba.data(), new_window.icon->rgba.size()));
      const GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
          bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(new_window.icon->width),
          static_cast<int>(new_window.icon->height), static_cast<int>(new_window.icon->width) * 4));
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
    }

    const GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    for (const std::string& script : new_window.init_scripts) {
      const GOwned<WebKitUserScript, webkit_user_script_unref> user_script(
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
      webkit_user_content_manager_add_script(content.get(), user_script.get());
    }
    // No script message handler: it would be seen by every frame. Posted
    // texts come from the web process extension, from main frames only.
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
    g_signal_connect(view, "user-message-received", G_CALLBACK(&GtkBackend::on_message), nullptr);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_javascript(settings, !c.javascript_disabled);
    // A document taken from the back/forward cache would come back without
    // the listeners and channels that ended when it was left: pages are
    // loaded afresh instead.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, c.devtools.value_or(false));
    attach_tag(view, windows_, c.label);
    gtk_container_add(GTK_CONTAINER(window), view);

    {
      std::lock_guard lock(windows_->mutex);
      windows_->by_label[c.label] =
          WindowEntry{window, WEBKIT_WEB_VIEW(view), c.maximizable, c.minimizable, hooks};
    }
    attach_tag(window, windows_, c.label);
    watch_window_events(window, WEBKIT_WEB_VIEW(view), c.label,
                        [windows = std::weak_ptr(windows_)](
                            const std::string& label, const char* event, const Json& payload) {
                          report(windows, label, event, payload);
                        });
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), nullptr);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), new_window.url.c_str());
    if (c.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (c.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (c.visible) gtk_widget_show_all(window);
    report(windows_, c.label, "bridge://created", Json());
    return {};
  }

  int run(std::function<void()> on_ready) override {
    DN_EXPECT_MAIN_THREAD();
    post(std::move(on_ready));
    gtk_main();
    return windows_->exit_code;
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

  // The web process runs it only if the document is still the one its main
  // frame shows when the message arrives there.
  void eval_script(const PageDocument& to, const std::string& script) override {
    DN_EXPECT_MAIN_THREAD();
    WebKitWebView* view = find_view(to.webview);
    if (!view || to.document == 0) return;
    webkit_web_view_send_message_to_page(
        view,
        webkit_user_message_new(
            kRunScriptMessageName,
            g_variant_new("(ts)", static_cast<guint64>(to.document), script.c_str())),
        nullptr, nullptr, nullptr);
  }

  bool has_webview(const std::string& label) const override { return find_view(label) != nullptr; }

  WebKitWebView* find_view(const std::string& label) const { return windows_->find_view(label); }

  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(windows_->mutex);
    std::vector<std::string> out;
    for (auto& [label, w] : windows_->by_label) out.push_back(label);
    return out;
  }

  std::optional<WindowGeometry> window_geometry(const std::string& label) const override {
    DN_EXPECT_MAIN_THREAD();
    GtkWidget* window = nullptr;
    WindowGeometry g;
    {
      std::lock_guard lock(windows_->mutex);
      auto it = windows_->by_label.find(label);
      if (it == windows_->by_label.end()) return std::nullopt;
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
    DN_EXPECT_MAIN_THREAD();
    auto g = window_geometry(label);
    if (!g) return;
    std::lock_guard lock(windows_->mutex);
    GtkWindow* w = GTK_WINDOW(windows_->by_label.at(label).window);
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
    DN_EXPECT_MAIN_THREAD();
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
    DN_EXPECT_MAIN_THREAD();
    GtkWindow* parent = nullptr;
    {
      std::lock_guard lock(windows_->mutex);
      auto it = windows_->by_label.find(options.parent);
      if (it != windows_->by_label.end()) parent = GTK_WINDOW(it->second.window);
    }
    gtk::show_open_panel(parent, options, std::move(done));
  }

  void quit(int code) override { quit(*windows_, code); }

 private:
  static void quit(Windows& windows, int code) {
    windows.exit_code = code;
    gtk_main_quit();
  }

  // Hands a window event to the hooks of its window, while its backend lives.
  static void report(const std::weak_ptr<Windows>& owner, const std::string& label,
                     const char* event, const Json& payload) {
    auto windows = owner.lock();
    if (!windows) return;
    WebviewHooks hooks = windows->hooks_of(label);
    if (hooks.window_event) hooks.window_event(label, event, payload);
  }

  static void on_destroy(GtkWidget* window, gpointer) {
    const WindowTag* tag = tag_of(window);
    auto windows = tag ? tag->windows.lock() : nullptr;
    if (!windows) return;
    bool last = false;
    {
      std::lock_guard lock(windows->mutex);
      windows->by_label.erase(tag->label);
      last = windows->by_label.empty();
    }
    if (last) quit(*windows, 0);
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const WindowTag* tag = view ? tag_of(view) : nullptr;
    auto windows = tag ? tag->windows.lock() : nullptr;
    const std::string label = tag ? tag->label : "";
    SchemeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method ? method : "GET";
    req.uri = webkit_uri_scheme_request_get_uri(request);
    PageDocument from{label};
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer out) {
            static_cast<HeaderList*>(out)->emplace_back(name, value);
          },
          &req.headers);
    }
    std::size_t guess = 0;
    std::erase_if(req.headers, [&](const auto& header) {
      if (g_ascii_strcasecmp(header.first.c_str(), kBodyLengthHeader) != 0) return false;
      guess = std::min<std::uint64_t>(number_or_zero(header.second), kLargestGuess);
      return true;
    });
    // The web process's word on the document the main frame showed when
    // the request started, which is all the query holds, is taken off the
    // address. A request whose Origin is not the one that document holds
    // came from another frame, and is of no document.
    if (const auto query = req.uri.find('?'); query != std::string::npos) {
      const std::uint64_t stamped = stamped_document(std::string_view(req.uri).substr(query + 1));
      const std::string* origin = find_header(req.headers, "Origin");
      if (windows && origin && windows->holds_origin(label, stamped, *origin))
        from.document = stamped;
      req.uri.resize(query);
    }
    // The body is taken only when the bridge asks for it.
    req.read_body = [request = held(request), guess](BodyDone done) {
      BodyRead::start(GRef<GInputStream>(webkit_uri_scheme_request_get_http_body(request.get())),
                      guess, std::move(done));
    };
    const WebviewHooks hooks = windows ? windows->hooks_of(label) : WebviewHooks{};
    // The request is held until it is answered, or ended unanswered.
    SchemeResponder respond = [pending =
                                   std::make_shared<PendingRequest>(request)](SchemeResponse r) {
      const auto size = static_cast<gint64>(r.body.size());
      const GBytesRef bytes(answer_bytes(std::move(r.body)));
      const GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
      const GRef<WebKitURISchemeResponse> owned(webkit_uri_scheme_response_new(stream.get(), size));
      WebKitURISchemeResponse* response = owned.get();
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (auto& [name, value] : r.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
          webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
      pending->finish(response);
    };
    if (!hooks.ipc_request) {
      respond(SchemeResponse{500, {{"Content-Type", "text/plain"}}, {}});
      return;
    }
    hooks.ipc_request(from, std::move(req), std::move(respond));
  }

  // What the web process extension tells of the main frame's documents: a
  // new one taken up, the origin one holds, or a text that the current one
  // posted, with its origin as the extension read it when it was posted. A
  // text from a document that is gone gets nothing.
  static gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    const bool document = g_strcmp0(name, kDocumentMessageName) == 0;
    const bool origin_told = g_strcmp0(name, kOriginMessageName) == 0;
    if (!document && !origin_told && g_strcmp0(name, kBridgeMessageName) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    const WindowTag* tag = tag_of(view);
    auto windows = tag ? tag->windows.lock() : nullptr;
    if (!windows || !parameters) return TRUE;
    if (origin_told) {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) return TRUE;
      guint64 number = 0;
      const char* origin = nullptr;
      g_variant_get(parameters, "(t&s)", &number, &origin);
      windows->set_origin(tag->label, number, origin);
      return TRUE;
    }
    const WebviewHooks hooks = windows->hooks_of(tag->label);
    guint64 number = 0;
    if (document) {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return TRUE;
      g_variant_get(parameters, "(t)", &number);
      windows->set_document(tag->label, number);
      if (hooks.new_document) hooks.new_document(PageDocument{tag->label, number});
      return TRUE;
    }
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tss)"))) return TRUE;
    const char* origin = nullptr;
    const char* text = nullptr;
    g_variant_get(parameters, "(t&s&s)", &number, &origin, &text);
    if (number == 0 || number != windows->document_of(tag->label)) return TRUE;
    if (hooks.script_message)
      hooks.script_message(PageDocument{tag->label, number}, origin, std::string(text));
    return TRUE;
  }

  std::shared_ptr<Windows> windows_ = std::make_shared<Windows>();
};
}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

WebKitWebView* web_view(Backend& backend, const std::string& label) {
  auto* gtk = dynamic_cast<GtkBackend*>(&backend);
  return gtk ? gtk->find_view(label) : nullptr;
}
}  // namespace dn::gtk
