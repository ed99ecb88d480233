// The web process half of the `ipc` script-message road, loaded by WebKit
// into every web process of the program.
//
// Only the main frame's document gets the function that posts a message,
// and each message goes to the web view together with the address of the
// document that posted it, read here while that document is still the
// frame's own. Sub-frames get nothing, so no frame of another origin can post.
#include "framework/gtk/web_extension/bridge_extension.hpp"

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <string>

namespace {
constexpr const char* kDocumentKey = "dn-bridge-document";

// Scheme, host and port of an address; empty for one that does not parse.
std::string origin_of(const char* uri) {
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed);
  std::string out = std::string(g_uri_get_scheme(parsed)) + "://" + (host ? host : "") + ":" +
                    std::to_string(g_uri_get_port(parsed));
  g_uri_unref(parsed);
  return out;
}

// The document of a page's main frame: a count that grows with every new
// document, and the origin that document was loaded from.
struct Document {
  std::uint64_t generation = 0;
  std::string origin;
  std::string same_origin_uri;  // the last address seen to be of that origin

  bool of_origin(const char* uri) {
    if (same_origin_uri == uri) return true;
    if (origin_of(uri) != origin) return false;
    same_origin_uri = uri;
    return true;
  }
};

// What the posting function of one document knows: its page, its frame
// (held weakly, as WebKit owns both) and which document it was made for.
struct Poster {
  GWeakRef page;
  GWeakRef frame;
  std::uint64_t generation;

  Poster(WebKitWebPage* p, WebKitFrame* f, std::uint64_t g) : generation(g) {
    g_weak_ref_init(&page, p);
    g_weak_ref_init(&frame, f);
  }
  ~Poster() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
};

// The page scripts hand over texts only.
void post(const char* text, gpointer data) {
  const auto* poster = static_cast<const Poster*>(data);
  if (!text) return;
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(const_cast<GWeakRef*>(&poster->page)));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(const_cast<GWeakRef*>(&poster->frame)));
  auto* document =
      page ? static_cast<Document*>(g_object_get_data(G_OBJECT(page), kDocumentKey)) : nullptr;
  // A document that is no longer the frame's own, or one whose frame has
  // already committed to the address of the next, posts nothing.
  const char* uri = frame ? webkit_frame_get_uri(frame) : nullptr;
  if (document && document->generation == poster->generation && uri && document->of_origin(uri)) {
    GVariant* parameters = g_variant_new("(ss)", uri, text);
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(dn::gtk::kBridgeMessageName, parameters), nullptr, nullptr,
        nullptr);
  }
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* document = static_cast<Document*>(g_object_get_data(G_OBJECT(page), kDocumentKey));
  if (!document) {
    document = new Document;
    g_object_set_data_full(G_OBJECT(page), kDocumentKey, document,
                           [](gpointer d) { delete static_cast<Document*>(d); });
  }
  ++document->generation;
  document->origin = origin_of(webkit_frame_get_uri(frame));
  document->same_origin_uri.clear();

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(
      context, nullptr, G_CALLBACK(post), new Poster(page, frame, document->generation),
      [](gpointer p) { delete static_cast<Poster*>(p); }, G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable, so that the page scripts can take it off the window
  // before any page code runs.
  jsc_value_object_define_property_data(global, dn::gtk::kBridgePostFunction,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}
}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
