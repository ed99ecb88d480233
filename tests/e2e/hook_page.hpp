#pragma once
// The script of a page of another origin that tries to take what was meant
// for the page before it: it replaces the bridge object's runCallback and
// makes a listeners object with records for drops under every event id, and
// keeps all that reaches either in window.got; and a plugin that sees the
// window events the program hands on, so that a test knows when a hooking
// page would have had its share.
#include <map>
#include <string>

#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"

namespace dn::e2e {
inline constexpr const char* kHookScript = R"(<script>
window.got = [];
window.__BRIDGE_INTERNALS__.runCallback = (id, data) => window.got.push(data);
const records = Object.create(null);
for (let id = 1; id < 1000; id++) records[id] = { target: { kind: 'Any' }, handlerId: id };
const all = Object.create(null);
all['bridge://drag-drop'] = records;
Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: all });
</script>)";

// Counts the window events that reach the program, by name, and keeps the
// last payload of each, before any page hears of them.
class EventWitness : public Plugin {
 public:
  std::string name() const override { return "event-witness"; }
  bool handle(Invoke&) override { return false; }
  void on_window_event(const AppHandle&, const std::string&, const std::string& event,
                       const Json& payload) override {
    ++seen[event];
    last[event] = payload;
  }
  std::map<std::string, int> seen;
  std::map<std::string, Json> last;  // the payload each event came with last
};
}  // namespace dn::e2e
