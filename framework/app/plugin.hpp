#pragma once
// A plugin: a name, an optional page script, initialisation with its section
// of the plugin configuration, and the commands it serves.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl/manifest_rules.hpp"
#include "framework/app/page_document.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn {
class AppHandle;
struct Invoke;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Script installed into every page (wrapped by the bridge); empty for none.
  virtual std::string page_script() const { return {}; }
  // Called once when the application is built, or at once when registered on
  // a running application.
  virtual std::expected<void, Error> initialize(const AppHandle& app, const Json& config) {
    (void)app;
    (void)config;
    return {};
  }
  // Serves the call and returns true, or returns false without answering
  // when the command is not one of the plugin's.
  virtual bool handle(Invoke& invoke) = 0;
  // The plugin's command table, which its manifest is made from and
  // `handle` serves by (so that a granted command without a handler shows).
  virtual std::vector<acl::CommandLine> command_table() const { return {}; }
  // The commands of the table that `handle` serves, by name.
  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    for (const acl::CommandLine& line : command_table()) {
      if (line.served) names.push_back(line.name);
    }
    return names;
  }
  // A window event of the platform ("bridge://drag-drop" and the like), on
  // the main thread, before the pages hear of it.
  virtual void on_window_event(const AppHandle& app, const std::string& window,
                               const std::string& event, const Json& payload) {
    (void)app;
    (void)window;
    (void)event;
    (void)payload;
  }
  // A web view's main frame took up a new document, on the main thread:
  // what the plugin keeps for that view's earlier documents ends.
  virtual void on_new_document(const AppHandle& app, const PageDocument& now) {
    (void)app;
    (void)now;
  }
};

// What the plugin named "event" is besides: the route of events raised by
// native code (AppHandle::emit and emit_to) to the pages listening.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every listener of the event, or with `target` ({kind, label}) to the
  // listeners that target reaches.
  virtual void deliver(const AppHandle& app, const std::string& event, const Json& payload,
                       const std::optional<Json>& target) = 0;
};
}  // namespace dn
