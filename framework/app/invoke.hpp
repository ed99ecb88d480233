#pragma once
// A page call as plugins and the app-command handler receive it, and the
// one-shot answer path.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/acl/authority.hpp"
#include "framework/app/handle.hpp"
#include "framework/app/page_document.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn {
// The body of a call: a JSON value or raw bytes.
using InvokeBody = std::variant<Json, Bytes>;

// The value of the first of the headers with that name, in any ASCII case;
// none where there is none.
const std::string* find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view name);

// Request headers by name as sent; look-ups ignore ASCII case.
class Headers {
 public:
  Headers() = default;
  explicit Headers(std::vector<std::pair<std::string, std::string>> entries)
      : entries_(std::move(entries)) {}
  const std::string* find(std::string_view name) const;
  void set(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The answer of a call.
struct InvokeResponse {
  enum class Kind { OkJson, OkRaw, Err };
  Kind kind = Kind::OkJson;
  std::string json;  // OkJson: the JSON text
  Bytes raw;         // OkRaw
  Json error;        // Err: the failure value (an error text is a JSON string)

  static InvokeResponse ok_json(std::string text) {
    return {Kind::OkJson, std::move(text), {}, {}};
  }
  // Invalid UTF-8 in texts of the value (file names, say) is replaced.
  static InvokeResponse ok_value(const Json& value) {
    return ok_json(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  static InvokeResponse ok_raw(Bytes bytes) { return {Kind::OkRaw, {}, std::move(bytes), {}}; }
  static InvokeResponse err(Json value) { return {Kind::Err, {}, {}, std::move(value)}; }
  // A failure answers with its text.
  static InvokeResponse failure(const Error& error) { return err(Json(error.text)); }
};

// What a call hears when every copy of its answer path is dropped unanswered.
inline constexpr std::string_view kNoAnswer = "the command gave no answer";

// The one-shot answer path of a call. Copies share one slot: the first answer
// is delivered, later ones are dropped. When the last copy goes unanswered,
// the call fails with kNoAnswer, so no page waits for good. Safe to call from
// any thread; the sink decides on which thread the answer is finished.
class CallAnswer {
 public:
  using Sink = std::function<void(InvokeResponse)>;
  CallAnswer() = default;
  explicit CallAnswer(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

  void respond(InvokeResponse response) const;
  void resolve_json(std::string text) const { respond(InvokeResponse::ok_json(std::move(text))); }
  void resolve(const Json& value) const { respond(InvokeResponse::ok_value(value)); }
  void resolve_raw(Bytes bytes) const { respond(InvokeResponse::ok_raw(std::move(bytes))); }
  void reject(Json value) const { respond(InvokeResponse::err(std::move(value))); }
  void reject(const std::string& text) const { respond(InvokeResponse::err(Json(text))); }
  void reject(const Error& error) const { respond(InvokeResponse::failure(error)); }
  bool answered() const { return slot_ && slot_->done.load(); }
  // Closes the call without any answer (a request the bridge drops).
  void withhold() const {
    if (slot_) slot_->done.store(true);
  }

 private:
  struct Slot {
    explicit Slot(Sink s) : sink(std::move(s)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();
    std::atomic<bool> done{false};
    Sink sink;
  };
  std::shared_ptr<Slot> slot_;
};

// The failure answer of the exception being handled: its text, or "the
// command failed" when it carries none. Call it only inside a catch block.
InvokeResponse thrown_answer();

// Runs task on the worker pool; when it throws, the call is answered with
// the exception's text (once: an answer given before the throw stays).
void run_on_worker(const AppHandle& app, CallAnswer reply, std::function<void()> task);

struct Invoke;
// Runs a command's body on the worker pool and answers with its result, or
// with the text of what it threw. The worker lets go of the call before the
// page hears back.
void answer_on_worker(Invoke& invoke, std::function<InvokeResponse(Invoke&)> body);

// A key that came twice in one object of the body (the last value is the
// one kept): the keys and array positions from the body down to that
// object, and the key.
struct RepeatedKey {
  std::vector<std::string> where;
  std::string key;
};

struct Invoke {
  std::string command;  // the plugin's command piece, or the whole app-command name
  InvokeBody body = Json::object();
  Headers headers;
  AppHandle app;
  std::string window_label;
  std::string webview_label;
  std::uint64_t document = 0;              // of the web view, the one that made the call
  std::vector<acl::Grant> grants;          // the grants the look-up found (empty when not checked)
  std::vector<RepeatedKey> repeated_keys;  // in the order the body gave them
  CallAnswer reply;

  // Where what the call leaves for later (listeners, channels) is delivered.
  PageDocument page() const { return {webview_label, document}; }
};
}  // namespace dn
