/*
 * Keeps the page event listeners in one mutex-guarded registry shared by the `event` command table
 * and the native event sink. `listen` stores a listener under a fresh event id together with the
 * calling document, then runs a script that records the listener in that page's listener object.
 * Emissions come from `emit`, from `emit_to`, or from native code through `EventSink::deliver`.
 * Each emission selects the matching listeners, groups their ids by document, and posts a
 * main-thread task that calls each document's delivery function once. When a web view takes up a
 * new document, the listeners of its earlier documents are dropped.
 */
#include "framework/core/event_plugin.hpp"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "framework/app/args.hpp"
#include "framework/app/backend.hpp"
#include "framework/app/handle.hpp"
#include "framework/base/error.hpp"
#include "framework/core/command_table.hpp"
#include "framework/scripts/page_scripts.hpp"

namespace dn::embedded {
extern const std::string_view core_script_event;
}

namespace dn::core {
namespace {
// Default-constructed, so an emission without a payload delivers JSON null.
const Json kNull;  // the payload of an event sent without one
// The target kinds that carry a label; `Any` and `App` do not.
constexpr std::string_view kLabelledKinds[] = {"AnyLabel", "Window", "Webview", "WebviewWindow"};

struct Listener {
  std::string event;
  Json target;
  PageDocument page;  // the document that listens
  std::uint32_t handler = 0;
};

// Page listeners by event id.
class Listeners {
 public:
  std::uint32_t add(Listener listener) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and each add takes the next one, so ids differ between listeners until the
    // counter wraps.
    std::uint32_t id = next_++;
    by_id_[id] = std::move(listener);
    return id;
  }
  // Removes the listener when it listens to the event; its document.
  std::optional<PageDocument> remove(const std::string& event, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    // An unknown id, or an id registered for another event, leaves the registry unchanged and
    // gives no document.
    if (it == by_id_.end() || it->second.event != event) return std::nullopt;
    PageDocument page = std::move(it->second.page);
    by_id_.erase(it);
    return page;
  }
  // Ends the listeners of the web view's documents before `now`.
  void end_before(const PageDocument& now) {
    std::lock_guard lock(mutex_);
    std::erase_if(by_id_, [&](const auto& entry) { return entry.second.page.ended_by(now); });
  }
  // Event ids by document of the listeners that `accepts` takes.
  template <class Pred>
  std::map<PageDocument, std::vector<std::uint32_t>> select(const std::string& event,
                                                            Pred accepts) const {
    std::lock_guard lock(mutex_);
    // Grouping by document lets one script per document carry all of that document's matching ids.
    std::map<PageDocument, std::vector<std::uint32_t>> out;
    for (const auto& [id, l] : by_id_) {
      if (l.event == event && accepts(l.target)) out[l.page].push_back(id);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, Listener> by_id_;
};

bool is_kind(const Json& target, std::string_view kind) {
  // A non-object target, or one without a `kind`, matches no named kind.
  return target.is_object() && target.value("kind", "") == kind;
}

std::string label_of(const Json& target) {
  auto it = target.find("label");
  // A missing or non-string label reads as empty.
  return it != target.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool labelled(const Json& target) {
  for (auto kind : kLabelledKinds) {
    if (is_kind(target, kind)) return true;
  }
  return false;
}

// Whether a listener with `listening` gets an emission to `to`: listeners
// for Any get everything; AnyLabel reaches every labelled target of that
// label; any other target reaches listeners for exactly that target.
bool reaches(const Json& to, const Json& listening) {
  // For example, an emission to {kind:"AnyLabel",label:"main"} reaches a listener on
  // {kind:"Webview",label:"main"}, but an emission to {kind:"Window",label:"main"} does not,
  // because only exact equality applies there. An `App` target reaches only `App` listeners and
  // `Any` listeners.
  if (is_kind(listening, "Any") || is_kind(to, "Any")) return true;
  if (is_kind(to, "AnyLabel")) return labelled(listening) && label_of(listening) == label_of(to);
  return to == listening;
}

// The delivery is posted to the main thread; the task, kept in the
// backend's queue, holds the application weakly.
void deliver(const AppHandle& app, const Listeners& listeners, const std::string& event,
             const Json& payload, const std::optional<Json>& to) {
  auto chosen = listeners.select(
      event, [&](const Json& listening) { return !to || reaches(*to, listening); });
  if (chosen.empty()) return;
  Json data = {{"event", event}, {"payload", payload}};
  // The data is serialized once, before posting, so the task carries only text.
  std::string data_text = scripts::js_literal(data);
  app.run_on_main_thread([weak = WeakAppHandle(app), chosen = std::move(chosen), data_text] {
    const AppHandle app = weak.lock();
    // If the application is gone by the time the task runs, nothing is evaluated.
    if (!app) return;
    for (const auto& [page, ids] : chosen) {
      // The script checks for the page's delivery function and does nothing without it. With ids 3
      // and 7 in one document, that document gets deliver({event, payload}, [3,7]).
      app.backend().eval_script(
          page, fmt::format("(function () {{ const deliver = "
                            "window['__internal_unstable_listeners_function_id__']; if "
                            "(deliver) deliver({}, {}); }})()",
                            data_text, Json(ids).dump()));
    }
  });
}

std::expected<std::string, Error> event_name(const Invoke& invoke) {
  auto name = args::required<std::string>(invoke, "event");
  if (!name) return name;
  if (!valid_event_name(*name)) {
    // The rejection names the argument and appends the offending name to the rule text, for
    // example for "a.b", whose "." is not allowed.
    return std::unexpected(args::rejection(invoke, "event", std::string(kEventNameRule) + *name));
  }
  return name;
}

std::expected<Json, Error> target_arg(const Invoke& invoke) {
  auto value = args::required<const Json*>(invoke, "target");
  if (!value) return std::unexpected(std::move(value.error()));
  auto target = event_target(**value);
  // `event_target`'s reason is wrapped as a rejection of the `target` argument.
  if (!target) return std::unexpected(args::rejection(invoke, "target", target.error().text));
  return target;
}

std::string register_script(const std::string& event, std::uint32_t id, const Json& target,
                            std::uint32_t handler) {
  // The per-window listener object is defined once and is not enumerable. Each listener is defined
  // configurable under its event id, so it can be deleted again later.
  return fmt::format(
      "(function () {{ const name = '__internal_unstable_listeners_object_id__'; if "
      "(!window[name]) Object.defineProperty(window, name, {{ value: Object.create(null) }}); "
      "const all = window[name]; const event = {}; if (!all[event]) all[event] = "
      "Object.create(null); Object.defineProperty(all[event], {}, {{ value: {{ target: {}, "
      "handlerId: {} }}, configurable: true, enumerable: true }}); }})()",
      scripts::js_literal(event), id, scripts::js_literal(target), handler);
}
}  // namespace

bool valid_event_name(std::string_view name) {
  // Bytes are checked one by one, so any non-ASCII byte fails. An empty name passes because the
  // loop never runs.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<Json, Error> event_target(const Json& value) {
  static constexpr std::string_view kExpected =
      "one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`";
  if (!value.is_object()) return std::unexpected(args::invalid_type(value, "an event target"));
  auto kind = value.find("kind");
  if (kind == value.end()) return std::unexpected(std::string("missing field `kind`"));
  if (!kind->is_string()) return std::unexpected(args::invalid_type(*kind, "a string"));
  const std::string& k = kind->get_ref<const std::string&>();
  // Extra fields are dropped: `Any` and `App` keep only their kind even when a label is given.
  if (k == "Any" || k == "App") return Json{{"kind", k}};
  if (!labelled(value)) {
    // `kind` is checked before `label`, so for example {kind:"Tray"} is rejected as an unknown
    // variant, not as a target missing its label.
    return std::unexpected(args::unknown_variant(k, kExpected));
  }
  auto label = value.find("label");
  if (label == value.end()) return std::unexpected(std::string("missing field `label`"));
  if (!label->is_string()) return std::unexpected(args::invalid_type(*label, "a string"));
  // For example, {kind:"Window",label:"main",x:1} becomes {kind:"Window",label:"main"}.
  return Json{{"kind", k}, {"label", *label}};
}

namespace {
GroupCommands event_commands(const std::shared_ptr<Listeners>& listeners) {
  GroupCommands commands;
  commands["listen"] = [listeners](Invoke& inv) -> Answer {
    DN_TRY(event, event_name(inv));
    DN_TRY(target, target_arg(inv));
    DN_TRY(handler, args::required<std::uint32_t>(inv, "handler"));
    // The calling document is stored, so later deliveries go to the document that listened.
    std::uint32_t id = listeners->add({event, target, inv.page(), handler});
    // The listener is registered in the page before the id is answered.
    inv.app.backend().eval_script(inv.page(), register_script(event, id, target, handler));
    return Json(id);
  };
  commands["unlisten"] = [listeners](Invoke& inv) -> Answer {
    DN_TRY(event, event_name(inv));
    DN_TRY(id, args::required<std::uint32_t>(inv, "eventId"));
    // When the registry no longer holds the listener, the unregister script still runs, in the
    // caller's document.
    PageDocument page = listeners->remove(event, id).value_or(inv.page());
    inv.app.backend().eval_script(
        page, fmt::format("window.__BRIDGE_EVENT_PLUGIN_INTERNALS__.unregisterListener({}, {})",
                          scripts::js_literal(event), id));
    return Json();
  };
  commands["emit"] = [listeners](Invoke& inv) -> Answer {
    DN_TRY(event, event_name(inv));
    DN_TRY(payload, args::optional<const Json*>(inv, "payload"));
    deliver(inv.app, *listeners, event, payload ? **payload : kNull, std::nullopt);
    return Json();
  };
  commands["emit_to"] = [listeners](Invoke& inv) -> Answer {
    // The target is read before the event, so a bad target is the error reported first.
    DN_TRY(target, target_arg(inv));
    DN_TRY(event, event_name(inv));
    DN_TRY(payload, args::optional<const Json*>(inv, "payload"));
    deliver(inv.app, *listeners, event, payload ? **payload : kNull, target);
    return Json();
  };
  return commands;
}

// The event commands, and the route of native events to the same listeners.
class EventPlugin : public TablePlugin, public EventSink {
 public:
  // The same registry backs both the command table and the native sink, so native emissions reach
  // page listeners.
  explicit EventPlugin(std::shared_ptr<Listeners> listeners)
      : TablePlugin("event", event_commands(listeners), std::string(embedded::core_script_event)),
        listeners_(std::move(listeners)) {}
  void deliver(const AppHandle& app, const std::string& event, const Json& payload,
               const std::optional<Json>& target) override {
    core::deliver(app, *listeners_, event, payload, target);
  }
  void on_new_document(const AppHandle&, const PageDocument& now) override {
    listeners_->end_before(now);
  }

 private:
  std::shared_ptr<Listeners> listeners_;
};
}  // namespace

std::shared_ptr<Plugin> make_event_plugin() {
  return std::make_shared<EventPlugin>(std::make_shared<Listeners>());
}
}  // namespace dn::core
