#pragma once
// The native side of the page command bridge: the two request roads (the
// `ipc` scheme and the `ipc` script message handler) into admission, and
// their answer paths back to the page.
#include <expected>
#include <memory>
#include <string>

#include "framework/app/backend.hpp"
#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/main_thread.hpp"
#include "framework/bridge/admission.hpp"
#include "framework/bridge/invoke_key.hpp"

namespace dn::bridge {
class Bridge {
 public:
  Bridge(AppHandle app, std::shared_ptr<const BridgeKeys> keys)
      : app_(std::move(app)), keys_(std::move(keys)) {}
  // A request on the `ipc` scheme; respond is called once, on the main
  // thread, or, for a wrong invoke key, dropped uncalled.
  void on_scheme_request(const PageDocument& from, SchemeRequest request,
                         SchemeResponder respond) const;
  // A text posted on the `ipc` script-message road by a document of the
  // given origin; its answer goes back to that document alone.
  void on_script_message(const PageDocument& from, const std::string& origin,
                         std::string text) const;

 private:
  // Runs finish with the answer on the main thread, whichever thread answers.
  // The answer path holds the application weakly: a call still running when
  // the application goes is not answered, and its worker is never the one
  // that keeps the application alive.
  template <class Finish>
  CallAnswer answer_by(Finish finish) const {
    return CallAnswer(
        [weak = WeakAppHandle(app_), finish = std::move(finish)](InvokeResponse answer) mutable {
          if (on_main_thread()) {
            finish(std::move(answer));
          } else if (AppHandle app = weak.lock()) {
            app.run_on_main_thread(
                [finish, answer = std::move(answer)]() mutable { finish(std::move(answer)); });
          }
        });
  }
  AppHandle app_;
  std::shared_ptr<const BridgeKeys> keys_;
};
}  // namespace dn::bridge
