#pragma once
// The end-to-end harness: the real program's builder with the GTK backend,
// in-process, with a local HTTP server as the hosted origin, so pages from it
// are local to the bridge. The test body runs inside the event loop and
// drives the page with eval().
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/handle.hpp"
#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"
#include "framework/base/error.hpp"
#include "framework/headless/hang_deadline.hpp"
#include "tests/support/http_server.hpp"

namespace dn::e2e {
// The path of the front-end address on the test origin.
inline constexpr const char* kFrontendPath = "/app/os/";

struct Options {
  // Pages by path; kFrontendPath is the page the main window loads (an empty
  // page is served there when none is given).
  std::map<std::string, Page> pages;
  // Plugins registered after the program's own.
  std::vector<std::shared_ptr<Plugin>> plugins;
  // Replaces the app-command dispatcher when set.
  std::function<bool(Invoke&)> invoke_handler;
  // Replaces the permission authority when set (given the test origin).
  std::function<std::shared_ptr<acl::PermissionAuthority>(const std::string& origin)> authority;
};

class Harness {
 public:
  explicit Harness(Options options = {});
  ~Harness();

  // Builds the app, opens the main window, waits until its page has loaded,
  // runs body inside the event loop, then ends the loop.
  void run(const std::function<void(Harness&)>& body);

  // Runs an async function body in the main page; its result as JSON, or the
  // text of what it threw. A shorter timeout is for a page that may be
  // going away, where an answer is not sure to come.
  std::expected<Json, Error> eval(const std::string& body,
                                  std::chrono::milliseconds timeout = kHangDeadline);
  // Turns the loop until pred holds or the time is up.
  bool wait_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = kHangDeadline);
  void wait_for(std::chrono::milliseconds duration);
  // Waits until the main page at the front-end address has loaded.
  bool wait_for_page(std::chrono::milliseconds timeout = kHangDeadline) {
    return wait_for_page(frontend(), timeout);
  }
  // Waits until the main frame shows the address, loaded.
  bool wait_for_page(const std::string& url, std::chrono::milliseconds timeout = kHangDeadline);
  // Makes the main page go to the address and waits until it has loaded there.
  bool open_page(const std::string& url);

  AppHandle app() const { return app_; }
  // The bridge's invoke key of this run.
  const std::string& invoke_key() const { return invoke_key_; }
  HttpServer& server() { return server_; }
  const std::filesystem::path& home() const { return home_; }
  std::string origin() const { return server_.origin(); }
  std::string frontend() const { return origin() + kFrontendPath; }
  // The test origin under another name: another origin of the same server.
  std::string other_origin() const;

 private:
  Options options_;
  HttpServer server_;
  std::filesystem::path home_;
  AppHandle app_;
  std::string invoke_key_;
};
}  // namespace dn::e2e
