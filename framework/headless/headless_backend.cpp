#include "framework/headless/headless_backend.hpp"

#include "framework/base/error.hpp"

namespace dn {
std::expected<void, Error> HeadlessBackend::init() {
  log.push_back("init");
  // The log entry comes first, so a failing init still shows "init" in log.
  if (fail_init) return std::unexpected(*fail_init);
  return {};
}

std::expected<void, Error> HeadlessBackend::create_window(const NewWindow& new_window,
                                                          const WebviewHooks& hooks) {
  log.push_back("create_window:" + new_window.config.label);
  if (fail_create_window) return std::unexpected(*fail_create_window);
  std::lock_guard lock(mutex_);
  // Assignment replaces any earlier window of the same label, which starts it again at document 1
  // with no evaluated scripts.
  windows_[new_window.config.label] = Window{new_window, hooks, {}, true};
  return {};
}

int HeadlessBackend::run(std::function<void()> on_ready) {
  log.push_back("run");
  on_ready();
  // With the default return_after_ready, run returns 0 right after on_ready and no queued task
  // runs until the test pumps.
  if (return_after_ready) return 0;
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // A set quit code ends the loop even when tasks are still queued; those tasks are left
      // unrun.
      posted_.wait(lock, [this] { return quit_code_ || !tasks_.empty(); });
      if (quit_code_) return *quit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs with the lock released, so it may post more tasks or call quit.
    task();
  }
}

void HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

void HeadlessBackend::eval_script(const PageDocument& to, const std::string& script) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(to.webview);
  // A script for an earlier document is dropped. For example, after one navigate the window shows
  // document 2, so a script addressed to document 1 is not recorded, just as for a window no
  // longer alive.
  if (it != windows_.end() && it->second.alive && it->second.document == to.document)
    it->second.evaluated.push_back(script);
}

bool HeadlessBackend::has_webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.alive;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [label, w] : windows_) {
    if (w.alive) out.push_back(label);
  }
  return out;
}

std::optional<WindowGeometry> HeadlessBackend::window_geometry(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.alive) return std::nullopt;
  const WindowConfig& c = it->second.new_window.config;
  WindowGeometry g;
  g.width = static_cast<int>(c.width);
  g.height = static_cast<int>(c.height);
  g.outer_width = g.width;
  g.outer_height = g.height;
  g.visible = c.visible;
  g.resizable = c.resizable;
  g.decorated = c.decorations;
  g.title = c.title;
  g.maximizable = c.maximizable;
  g.minimizable = c.minimizable;
  g.closable = c.closable;
  g.always_on_top = c.always_on_top;
  g.fullscreen = c.fullscreen;
  g.maximized = c.maximized;
  // Position is reported only when the config gives one. Outer size equals inner size because
  // there is no frame.
  if (c.x) g.x = g.inner_x = static_cast<int>(*c.x);
  if (c.y) g.y = g.inner_y = static_cast<int>(*c.y);
  return g;
}

void HeadlessBackend::toggle_maximize(const std::string& label) {
  log.push_back("toggle_maximize:" + label);
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_code_ = code;
  }
  posted_.notify_all();
}

void HeadlessBackend::pump() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    // Swapping takes only the tasks queued at this moment. Tasks that they post wait for the next
    // pump, so a task that keeps posting itself cannot trap one pump call.
    ready.swap(tasks_);
  }
  for (auto& task : ready) task();
}

bool HeadlessBackend::pump_until(const std::function<bool()>& pred,
                                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pump();
    if (pred()) return true;
    std::unique_lock lock(mutex_);
    // The predicate form returns false only when the deadline passes with no task queued. One last
    // pump and check of pred then decide the result.
    if (!posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) {
      lock.unlock();
      pump();
      return pred();
    }
  }
}

std::optional<SchemeResponse> HeadlessBackend::request(const std::string& webview,
                                                       SchemeRequest request,
                                                       std::chrono::milliseconds timeout) {
  // The answer is held by a shared pointer that the responder also holds, so a responder called
  // after the timeout still writes into a live object.
  auto answer = std::make_shared<std::optional<SchemeResponse>>();
  WebviewHooks hooks;
  PageDocument from{webview};
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(webview);
    // The window need not be alive here; a destroyed web view still takes requests.
    if (it == windows_.end()) return std::nullopt;
    hooks = it->second.hooks;
    from.document = it->second.document;
  }
  hooks.ipc_request(from, std::move(request),
                    [answer](SchemeResponse r) { *answer = std::move(r); });
  // The result is ignored; an empty answer after the timeout comes back as none.
  pump_until([&] { return answer->has_value(); }, timeout);
  return *answer;
}

void HeadlessBackend::post_message(const std::string& webview, const std::string& origin,
                                   std::string text) {
  WebviewHooks hooks;
  PageDocument from{webview};
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(webview);
    if (it == windows_.end()) return;
    hooks = it->second.hooks;
    from.document = it->second.document;
  }
  hooks.script_message(from, origin, std::move(text));
}

void HeadlessBackend::navigate(const std::string& webview) {
  WebviewHooks hooks;
  PageDocument now{webview};
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(webview);
    if (it == windows_.end()) return;
    hooks = it->second.hooks;
    // The increment comes before the hook call, so the first navigate moves from 1 to 2 and
    // new_document receives 2.
    now.document = ++it->second.document;
  }
  if (hooks.new_document) hooks.new_document(now);
}

PageDocument HeadlessBackend::page(const std::string& webview) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(webview);
  // An unknown label gives document 0.
  return {webview, it == windows_.end() ? 0 : it->second.document};
}

HeadlessBackend::Window* HeadlessBackend::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // The pointer stays valid after the lock is released because std::map does not move its entries
  // and no window is erased.
  return it == windows_.end() ? nullptr : &it->second;
}

void HeadlessBackend::destroy_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Only the alive flag changes, so the hooks, document number and evaluated scripts can still be
  // read through window().
  if (it != windows_.end()) it->second.alive = false;
}

void HeadlessBackend::show_open_panel(const OpenPanelOptions& options, OpenPanelDone done) {
  log.push_back("show_open_panel:" + options.parent);
  std::lock_guard lock(mutex_);
  panels_.emplace_back(options, std::move(done));
}

std::vector<OpenPanelOptions> HeadlessBackend::open_panels() const {
  std::lock_guard lock(mutex_);
  std::vector<OpenPanelOptions> out;
  for (const auto& [options, done] : panels_) out.push_back(options);
  return out;
}

bool HeadlessBackend::answer_open_panel(std::optional<std::vector<std::string>> picked) {
  OpenPanelDone done;
  {
    std::lock_guard lock(mutex_);
    if (panels_.empty()) return false;
    // Panels are answered oldest first. done is called outside the lock so that it may show
    // another panel.
    done = std::move(panels_.front().second);
    panels_.pop_front();
  }
  done(std::move(picked));
  return true;
}
}  // namespace dn
