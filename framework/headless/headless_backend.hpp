#pragma once
// The headless backend. By default run() calls on_ready and returns at once;
// the test then drives the loop with pump() and pump_until().
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app/backend.hpp"
#include "framework/base/error.hpp"
#include "framework/headless/hang_deadline.hpp"

namespace dn {
class HeadlessBackend : public Backend {
 public:
  struct Window {
    NewWindow new_window;
    WebviewHooks hooks;
    std::vector<std::string> evaluated;  // scripts the page was made to run
    bool alive = true;
    std::uint64_t document = 1;  // the document it shows; navigate() moves on
  };

  // Set before build to make init() or create_window() fail with the text.
  std::optional<std::string> fail_init;
  std::optional<std::string> fail_create_window;
  // When false, run() turns the loop until quit() like a real backend.
  bool return_after_ready = true;
  // What the window commands report for the displays and the pointer.
  std::vector<MonitorInfo> monitor_list = {
      MonitorInfo{"headless", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0, true}};
  std::optional<std::pair<int, int>> cursor = std::pair<int, int>{0, 0};

  std::expected<void, Error> init() override;
  std::expected<void, Error> create_window(const NewWindow& new_window,
                                           const WebviewHooks& hooks) override;
  int run(std::function<void()> on_ready) override;
  void post(std::function<void()> task) override;
  void eval_script(const PageDocument& to, const std::string& script) override;
  bool has_webview(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  std::optional<WindowGeometry> window_geometry(const std::string& label) const override;
  void toggle_maximize(const std::string& label) override;
  std::vector<MonitorInfo> monitors() const override { return monitor_list; }
  std::optional<std::pair<int, int>> cursor_position() const override { return cursor; }
  void quit(int code) override;
  void show_open_panel(const OpenPanelOptions& options, OpenPanelDone done) override;

  // Test side (main thread).
  // Runs the posted tasks that are ready now.
  void pump();
  // Turns the loop until pred holds or the time is up; pred's last value.
  // pred is looked at after every posted task, so work on other threads
  // that fills what pred reads posts a task when it is done.
  bool pump_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = kHangDeadline);
  // Hands a request to the web view's scheme hook and waits for its answer;
  // none when no answer came in time.
  std::optional<SchemeResponse> request(const std::string& webview, SchemeRequest request,
                                        std::chrono::milliseconds timeout = kHangDeadline);
  // Posts a script message from the web view's document, of that origin.
  void post_message(const std::string& webview, const std::string& origin, std::string text);
  // The web view takes up a new document, as when its page navigates.
  void navigate(const std::string& webview);
  // The document the web view shows.
  PageDocument page(const std::string& webview) const;
  Window* window(const std::string& label);
  // Removes a web view, as when its window closed.
  void destroy_window(const std::string& label);
  // The open panels shown and not yet answered, oldest first.
  std::vector<OpenPanelOptions> open_panels() const;
  // Closes the oldest open panel with the picked paths, or cancels it (none).
  // False when no panel is open.
  bool answer_open_panel(std::optional<std::vector<std::string>> picked);
  // Everything the backend was asked to do, in order ("init", "create_window:main", ...).
  std::vector<std::string> log;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::string, Window> windows_;
  std::optional<int> quit_code_;
  std::deque<std::pair<OpenPanelOptions, OpenPanelDone>> panels_;
};
}  // namespace dn
