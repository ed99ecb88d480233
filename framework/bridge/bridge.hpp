#pragma once
// The native side of the page command bridge.
#include <expected>
#include <string>

#include "framework/app/backend.hpp"
#include "framework/app/handle.hpp"

namespace dn::bridge {
// 16 bytes from the system's random source as 20 characters of Z85.
std::expected<std::string, std::string> make_invoke_key();

class Bridge {
 public:
  explicit Bridge(AppHandle app) : app_(std::move(app)) {}
  // A request on the `ipc` scheme; respond is called once (or never, for a
  // wrong invoke key).
  void on_scheme_request(const std::string& webview, SchemeRequest request,
                         SchemeResponder respond) const;
  // A text posted to the `ipc` script message handler.
  void on_script_message(const std::string& webview, const std::string& page_url,
                         std::string text) const;

 private:
  AppHandle app_;
};
}  // namespace dn::bridge
