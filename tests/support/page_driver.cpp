/*
 * Gives native test code three tools for pages: an emission hook that records bridge messages from
 * any web view, deadline-bound turning of the default main loop, and running a script in a named
 * web view. run_page_function starts WebKit's async call and then turns the loop through
 * turn_loop_until until its callback marks the shared State done or the timeout passes.
 * turn_loop_for is built on the same helper.
 */
#include "tests/support/page_driver.hpp"

#include <webkit2/webkit2.h>

#include "framework/base/error.hpp"
#include "framework/base/glib_owned.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/web_extension/bridge_extension.hpp"

namespace dn::test {
PostedTexts::PostedTexts() {
  // A hook sees every emission, also those that the backend's handler ends.
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
  signal_ = g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW);
  hook_ = g_signal_add_emission_hook(
      signal_, 0,
      [](GSignalInvocationHint*, guint n, const GValue* values, gpointer data) -> gboolean {
        // values[0] is the emitting view and values[1] the message; an emission without a second
        // value is ignored.
        auto* message = n > 1 ? WEBKIT_USER_MESSAGE(g_value_get_object(&values[1])) : nullptr;
        GVariant* parameters = message ? webkit_user_message_get_parameters(message) : nullptr;
        if (parameters &&
            g_strcmp0(webkit_user_message_get_name(message), gtk::kBridgeMessageName) == 0 &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tss)"))) {
          guint64 document = 0;
          const char* origin = nullptr;
          const char* text = nullptr;
          // The &s format borrows strings owned by the variant, so they are copied into the
          // vectors before the hook returns.
          g_variant_get(parameters, "(t&s&s)", &document, &origin, &text);
          auto* self = static_cast<PostedTexts*>(data);
          self->origins_.emplace_back(origin);
          self->texts_.emplace_back(text);
        }
        // Returning TRUE keeps the hook installed for later emissions.
        return TRUE;
      },
      this, nullptr);
}

PostedTexts::~PostedTexts() { g_signal_remove_emission_hook(signal_, hook_); }

bool turn_loop_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // pred is asked once more past the deadline, so a condition that turned true on the last turn
    // still counts.
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    // Wake up at least every 10 ms so the deadline is seen.
    GSource* tick = g_timeout_source_new(10);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // The tick is removed each pass, so ticks do not pile up when another source woke the loop
    // first.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void turn_loop_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  // The timeout is twice the duration, so the predicate's own deadline, not the helper's, ends the
  // wait.
  turn_loop_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration * 2);
}

std::expected<std::string, Error> run_page_function(Backend& backend, const std::string& webview,
                                                    const std::string& body,
                                                    std::chrono::milliseconds timeout) {
  WebKitWebView* view = gtk::web_view(backend, webview);
  if (!view) return std::unexpected(std::string("no such web view"));
  struct State {
    bool done = false;
    std::expected<std::string, Error> result = std::unexpected(std::string("timeout"));
  };
  // State is on the heap because the callback may arrive after a timeout has returned from here;
  // whichever side comes second frees it.
  auto* state = new State;
  // The async wrapper lets body use await and return: body "return 1+1" yields "2", and a body
  // with no return yields "null".
  std::string wrapped = "const __r = await (async () => {" + body +
                        "\n})(); return __r === undefined ? null : JSON.stringify(__r);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr,
      nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* st = static_cast<State*>(data);
        GError* error = nullptr;
        const dn::GRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error));
        const dn::GErrorOwned failure(error);
        if (!value) {
          st->result = std::unexpected(dn::message_of(failure, "script failed"));
        } else if (jsc_value_is_string(value.get())) {
          const dn::GText text(jsc_value_to_string(value.get()));
          st->result = std::string(text ? text.get() : "null");
        } else {
          st->result = std::string("null");
        }
        if (st->done) {
          delete st;  // the caller gave up waiting
        } else {
          st->done = true;
        }
      },
      state);
  bool finished = turn_loop_until([&] { return state->done; }, timeout);
  if (!finished) {
    state->done = true;  // the callback frees it when it comes
    return std::unexpected(std::string("timeout"));
  }
  auto result = std::move(state->result);
  delete state;
  return result;
}
}  // namespace dn::test
