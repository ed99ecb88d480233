#pragma once
// The seam between the framework and the windowing system. The gtk backend
// drives GTK and WebKitGTK; the headless backend is driven by tests.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/app/context.hpp"
#include "framework/app/page_document.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn {
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reads the whole body of a request and hands it to `done`, once, on the
// main thread; the loop may turn meanwhile. Called at most once, and only
// once the request is known to carry the right invoke key: the web view's
// own reading of some bodies (those holding a Blob) ends the program.
using BodyDone = std::function<void(Bytes)>;
using BodyReader = std::function<void(BodyDone done)>;

// A reader that gives the bytes it was made with, at once.
inline BodyReader body_of(Bytes bytes) {
  return [bytes = std::move(bytes)](const BodyDone& done) mutable { done(std::move(bytes)); };
}

// A request of a page on the `ipc` scheme.
struct SchemeRequest {
  std::string method;
  std::string uri;  // the whole request address, e.g. ipc://localhost/cmd
  HeaderList headers;
  BodyReader read_body = body_of({});
};

struct SchemeResponse {
  int status = 200;
  HeaderList headers;
  Bytes body;
};

// Finishes a scheme request; called once, on the main thread. A request
// whose every copy of the responder goes uncalled (one the bridge drops) is
// ended with no answer at once, so that nothing of it is kept: the page's
// load fails as any load that nothing answers.
using SchemeResponder = std::function<void(SchemeResponse)>;

struct WebviewHooks {
  // A request on the `ipc` scheme from the document that the web view showed
  // when it was made.
  std::function<void(const PageDocument& from, SchemeRequest, SchemeResponder)> ipc_request;
  // A text that a document posted to the `ipc` script message road; origin
  // is that document's origin ("null" for an opaque one).
  std::function<void(const PageDocument& from, const std::string& origin, std::string text)>
      script_message;
  // The web view's main frame took up a new document: what was meant for
  // the earlier ones ends.
  std::function<void(const PageDocument& now)> new_document;
  // The platform's own window events ("bridge://resize" and the like) of
  // the window with the given label, with their payloads.
  std::function<void(const std::string& window, const std::string& event, const Json& payload)>
      window_event;
};

struct NewWindow {
  WindowConfig config;
  std::string url;                        // the address the web view loads
  std::vector<std::string> init_scripts;  // document start, main frame only, in order
  const Icon* icon = nullptr;
};

struct WindowGeometry {
  int x = 0, y = 0;           // outer position, physical pixels
  int width = 0, height = 0;  // inner size, physical pixels
  int outer_width = 0, outer_height = 0;
  double scale = 1.0;
  bool maximized = false, minimized = false, fullscreen = false, focused = false, visible = false,
       decorated = true, resizable = true;
  std::string title;
  int inner_x = 0, inner_y = 0;  // position of the content area, physical pixels
  bool maximizable = true, minimizable = true, closable = true, enabled = true,
       always_on_top = false;
  std::string theme = "light";  // "light" or "dark"
};

// A display as the window commands report it; physical pixels.
struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale = 1.0;
  bool primary = false;
};

// How the file-open panel is set up.
struct OpenPanelOptions {
  std::string parent;                    // label of the window to attach it to
  std::optional<std::string> message;    // the line above the file list
  std::optional<std::string> folder;     // where it starts
  std::optional<std::string> file_name;  // the proposed name
  std::vector<std::string> extensions;   // the file types that may be picked; empty for any
  bool folders = false;                  // folders are picked instead of files
  bool multiple = false;
  bool can_create_folders = true;
};

// The outcome of the panel: the picked absolute paths in the panel's order,
// or none when it was cancelled. Called once, on the main thread.
using OpenPanelDone = std::function<void(std::optional<std::vector<std::string>>)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // Prepares the windowing system on the calling (main) thread.
  virtual std::expected<void, Error> init() = 0;
  // Creates a window with its web view; main thread, inside the loop.
  virtual std::expected<void, Error> create_window(const NewWindow& new_window,
                                                   const WebviewHooks& hooks) = 0;
  // Runs the event loop; on_ready runs on its first turn. Returns the exit code.
  virtual int run(std::function<void()> on_ready) = 0;
  // Runs task on the main thread, from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Makes the document run the script, if, when the script would run, it is
  // still the one its web view shows; main thread.
  virtual void eval_script(const PageDocument& to, const std::string& script) = 0;
  virtual bool has_webview(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::optional<WindowGeometry> window_geometry(const std::string& label) const = 0;
  virtual void toggle_maximize(const std::string& label) = 0;
  // The displays, the primary one marked; empty when unknown.
  virtual std::vector<MonitorInfo> monitors() const { return {}; }
  // The pointer's position on the screen, physical pixels.
  virtual std::optional<std::pair<int, int>> cursor_position() const { return std::nullopt; }
  // Opens or closes the web view's developer tools where they are enabled.
  virtual void toggle_devtools(const std::string& label) { (void)label; }
  // Shows the file-open panel without holding the main thread and calls
  // done when the user has closed it; main thread. Without a panel of the
  // platform the call counts as cancelled.
  virtual void show_open_panel(const OpenPanelOptions& options, OpenPanelDone done) {
    (void)options;
    done(std::nullopt);
  }
  virtual void quit(int code) = 0;
};
}  // namespace dn
