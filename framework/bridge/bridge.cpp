#include "framework/bridge/bridge.hpp"

#include <sodium.h>

#include "framework/bridge/admission.hpp"
#include "framework/bridge/answers.hpp"
#include "framework/bridge/scheme_request.hpp"
#include "framework/bridge/script_message.hpp"

namespace dn::bridge {
namespace {
// Wipes what the request text still holds when the road is done with it:
// the text may carry a password, and the parsed call holds all it needs.
template <class Buffer>
struct WipeOnExit {
  Buffer& buffer;
  ~WipeOnExit() { sodium_memzero(buffer.data(), buffer.size()); }
};
}  // namespace

void Bridge::on_scheme_request(const PageDocument& from, SchemeRequest request,
                               SchemeResponder respond) const {
  DN_EXPECT_MAIN_THREAD();
  if (request.method == "OPTIONS") {
    respond(preflight_response());
    return;
  }
  if (request.method != "POST") {
    respond(failure_response(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (!app_.backend().has_webview(from.webview)) {
    respond(failure_response(500, "failed to acquire webview reference"));
    return;
  }
  auto headers = read_scheme_headers(request);
  if (!headers) {
    respond(failure_response(500, headers.error().text));
    return;
  }
  // A request without the right key is dropped, with no answer, before its
  // body is read: the web view's own reading of some bodies (those holding a
  // Blob) ends the program. Its responder goes with it, which ends the
  // request, so that neither it nor its body stays behind.
  if (!invoke_key_admitted(*keys_, headers->call.invoke_key)) return;
  request.read_body([bridge = *this, from, headers = std::move(*headers),
                     respond = std::move(respond)](Bytes body) mutable {
    WipeOnExit<Bytes> wipe{body};
    auto call = read_scheme_body(std::move(headers), body);
    if (!call) {
      respond(failure_response(500, call.error().text));
      return;
    }
    admit(bridge.app_, *bridge.keys_, from, std::move(*call),
          bridge.answer_by([respond = std::move(respond)](InvokeResponse answer) {
            respond(answer_response(std::move(answer)));
          }));
  });
}

void Bridge::on_script_message(const PageDocument& from, const std::string& origin,
                               std::string text) const {
  DN_EXPECT_MAIN_THREAD();
  WipeOnExit<std::string> wipe{text};
  auto call = read_script_message(text, origin);
  if (!call) {
    app_.backend().eval_script(from, console_error_script(call.error().text));
    return;
  }
  std::uint32_t callback = call->callback, error = call->error;
  admit(
      app_, *keys_, from, std::move(*call),
      answer_by([weak = WeakAppHandle(app_), from, callback, error](const InvokeResponse& answer) {
        if (AppHandle app = weak.lock())
          app.backend().eval_script(from, callback_script(answer, callback, error));
      }));
}
}  // namespace dn::bridge
