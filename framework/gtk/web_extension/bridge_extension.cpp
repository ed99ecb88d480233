// The web process half of the bridge, loaded by WebKit into every web
// process of the program.
//
// Each document of a page's main frame is known by the script context of
// its window, for which the extension keeps a number; page code can change
// neither. Only the main frame's documents get the function that posts a
// message; a post goes to the view with its document's number and origin,
// both read here (the origin in a script world of the extension's own), and
// only while that document is still the frame's own. The view hears of a
// document's origin before its first scheme request as well. Scripts from
// the view run only in the document they were sent to.
#include "framework/gtk/web_extension/bridge_extension.hpp"

#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/glib_owned.hpp"

namespace {
constexpr const char* kPageKey = "dn-bridge-page";

// The extension's own script world.
WebKitScriptWorld* own_world() {
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

// A number no other document of the run has: the count of this process,
// under random high bits that set the web processes apart.
std::uint64_t new_document_number() {
  static const std::uint64_t base = static_cast<std::uint64_t>(g_random_int()) << 32;
  static std::uint32_t count = 0;
  return base | ++count;
}

// What the extension keeps of a page: its main frame, held weakly as WebKit
// owns it, and the document it shows, known by the script context of its
// window, with that document's number.
struct PageState {
  GWeakRef main_frame;
  dn::GRef<JSCContext> context;
  std::uint64_t number = 0;
  // The query of the document's `ipc` addresses, and its origin, read when
  // first asked for (a document keeps its origin for its whole life).
  std::string query;
  std::optional<std::string> origin;
  bool origin_told = false;  // whether the view has heard of the origin
  PageState() { g_weak_ref_init(&main_frame, nullptr); }
  ~PageState() { g_weak_ref_clear(&main_frame); }
  PageState(const PageState&) = delete;
  PageState& operator=(const PageState&) = delete;
};

PageState& state_of(WebKitWebPage* page) {
  auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), kPageKey));
  if (!state) {
    state = new PageState;
    g_object_set_data_full(G_OBJECT(page), kPageKey, state,
                           [](gpointer s) { delete static_cast<PageState*>(s); });
  }
  return *state;
}

dn::GRef<WebKitFrame> main_frame_of(WebKitWebPage* page) {
  return dn::GRef<WebKitFrame>(
      static_cast<WebKitFrame*>(g_weak_ref_get(&state_of(page).main_frame)));
}

// The number of the document that the page's main frame shows now; none
// for one that was never made known.
std::optional<std::uint64_t> current_number(WebKitWebPage* page) {
  PageState& state = state_of(page);
  const dn::GRef<WebKitFrame> frame = main_frame_of(page);
  if (!frame || !state.context) return std::nullopt;
  const dn::GRef<JSCContext> context(webkit_frame_get_js_context(frame.get()));
  if (context.get() != state.context.get()) return std::nullopt;
  return state.number;
}

// The origin of the document that the frame shows, as the document itself
// holds it, read in the extension's world: "null" for an opaque one (a
// sandboxed document, say), the creator's for one that inherits it
// (about:blank, a javascript: document).
std::string origin_of(WebKitFrame* frame) {
  const dn::GRef<JSCContext> context(
      webkit_frame_get_js_context_for_script_world(frame, own_world()));
  const dn::GRef<JSCValue> value(jsc_context_evaluate(context.get(), "self.origin", -1));
  jsc_context_clear_exception(context.get());
  if (!jsc_value_is_string(value.get())) return "null";
  const dn::GText text(jsc_value_to_string(value.get()));
  return text ? text.get() : "null";
}

// The origin of the document that the page's main frame shows now, which
// the caller has found to be a known one.
const std::string& current_origin(WebKitWebPage* page) {
  PageState& state = state_of(page);
  if (!state.origin) state.origin = origin_of(main_frame_of(page).get());
  return *state.origin;
}

// The query of a document's `ipc` addresses.
std::string query_of(std::uint64_t number) {
  char digits[64];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, number, dn::gtk::kDocumentQueryBase).ptr;
  return std::string("?") + dn::gtk::kDocumentQuery + "=" + std::string(digits, end);
}

void send_to_view(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr,
                                       nullptr, nullptr);
}

// What the posting function of one document knows: its page, held weakly,
// and the number of the document it was made for.
struct Poster {
  GWeakRef page;
  std::uint64_t document;

  Poster(WebKitWebPage* p, std::uint64_t d) : document(d) { g_weak_ref_init(&page, p); }
  ~Poster() { g_weak_ref_clear(&page); }
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;
};

// The page scripts hand over texts only. A document that is no longer the
// main frame's own posts nothing.
void post(const char* text, gpointer data) {
  auto* poster = static_cast<Poster*>(data);
  if (!text) return;
  const dn::GRef<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&poster->page)));
  if (!page || current_number(page.get()) != poster->document) return;
  send_to_view(page.get(), dn::gtk::kBridgeMessageName,
               g_variant_new("(tss)", static_cast<guint64>(poster->document),
                             current_origin(page.get()).c_str(), text));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  PageState& state = state_of(page);
  g_weak_ref_set(&state.main_frame, frame);
  dn::GRef<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  // A new window is a new document; before any of its scripts runs, so
  // before any call it makes, the view hears of it.
  if (context.get() != state.context.get()) {
    state.context.reset(JSC_CONTEXT(g_object_ref(context.get())));
    state.number = new_document_number();
    state.query = query_of(state.number);
    state.origin.reset();
    state.origin_told = false;
    send_to_view(page, dn::gtk::kDocumentMessageName,
                 g_variant_new("(t)", static_cast<guint64>(state.number)));
  }

  const dn::GRef<JSCValue> function(jsc_value_new_function(
      context.get(), nullptr, G_CALLBACK(post), new Poster(page, state.number),
      [](gpointer p) { delete static_cast<Poster*>(p); }, G_TYPE_NONE, 1, G_TYPE_STRING));
  const dn::GRef<JSCValue> global(jsc_context_get_global_object(context.get()));
  const dn::GRef<JSCValue> query(jsc_value_new_string(context.get(), state.query.c_str()));
  // Configurable, so that the page scripts can take them off the window
  // before any page code runs.
  jsc_value_object_define_property_data(global.get(), dn::gtk::kBridgePostFunction,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function.get());
  jsc_value_object_define_property_data(global.get(), dn::gtk::kBridgeQuery,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, query.get());
}

// Every `ipc` request says which document the main frame shows as it
// starts (a document that is gone starts no request), in the query of its
// address, which the view reads and takes off again. Before the first of a
// document's requests, the view hears of the origin it holds. WebKit names
// no frame here: the view tells a request of another frame by an Origin
// that is not this document's. The page scripts write the query
// themselves, since a changed address costs the request dearly; one that
// is not exactly what it must be (the page's own, say) is replaced.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || g_ascii_strncasecmp(uri, "ipc:", 4) != 0) return FALSE;
  static const std::string none = query_of(0);
  const std::optional<std::uint64_t> number = current_number(page);
  PageState& state = state_of(page);
  if (number && !state.origin_told) {
    send_to_view(
        page, dn::gtk::kOriginMessageName,
        g_variant_new("(ts)", static_cast<guint64>(*number), current_origin(page).c_str()));
    state.origin_told = true;
  }
  const std::string& query = number ? state.query : none;
  const std::string_view address(uri);
  const std::string_view path = address.substr(0, std::min(address.find('?'), address.find('#')));
  if (address.substr(path.size()) == query) return FALSE;
  webkit_uri_request_set_uri(request, (std::string(path) + query).c_str());
  return FALSE;
}

// A script from the view, run in the main world of the document it names
// when that document is the one the main frame shows.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), dn::gtk::kRunScriptMessageName) != 0)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) return TRUE;
  guint64 document = 0;
  const char* script = nullptr;
  g_variant_get(parameters, "(t&s)", &document, &script);
  if (current_number(page) != document) return TRUE;
  JSCContext* context = state_of(page).context.get();
  const dn::GRef<JSCValue> result(jsc_context_evaluate(context, script, -1));
  jsc_context_clear_exception(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}
}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
