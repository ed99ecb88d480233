#include "framework/bridge/bridge.hpp"

#include "framework/bridge/admission.hpp"
#include "framework/bridge/answers.hpp"
#include "framework/bridge/scheme_request.hpp"
#include "framework/bridge/script_message.hpp"

namespace dn::bridge {
void Bridge::on_scheme_request(const std::string& webview, SchemeRequest request,
                               SchemeResponder respond) const {
  if (request.method == "OPTIONS") {
    respond(preflight_response());
    return;
  }
  if (request.method != "POST") {
    respond(failure_response(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (!app_.backend().has_webview(webview)) {
    respond(failure_response(500, "failed to acquire webview reference"));
    return;
  }
  auto call = read_scheme_call(request);
  if (!call) {
    respond(failure_response(500, call.error()));
    return;
  }
  admit(app_, webview, std::move(*call),
        resolver([respond = std::move(respond)](InvokeResponse answer) {
          respond(answer_response(std::move(answer)));
        }));
}

void Bridge::on_script_message(const std::string& webview, const std::string& page_url,
                               std::string text) const {
  auto call = read_script_message(text, page_url);
  if (!call) {
    app_.backend().eval_script(webview, console_error_script(call.error()));
    return;
  }
  std::uint32_t callback = call->callback, error = call->error;
  AppHandle app = app_;
  admit(app_, webview, std::move(*call),
        resolver([app, webview, callback, error](const InvokeResponse& answer) {
          app.backend().eval_script(webview, callback_script(answer, callback, error));
        }));
}
}  // namespace dn::bridge
