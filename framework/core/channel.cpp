/*
 * Lets native code send a stream of messages to a page-side callback. Small messages are delivered
 * inline by a script run on the main thread; large ones are kept in a shared ChannelStore, and the
 * page is told to fetch them back through the channel plugin's fetch command. The store keys
 * messages by a process-wide id and ties each to the document that should receive it.
 * ChannelPlugin creates the store at initialize, serves fetch by taking a message out of the
 * store, and on each new document drops what the documents it ends left behind.
 */
#include "framework/core/channel.hpp"

#include <fmt/format.h>

#include <charconv>

#include "framework/app/args.hpp"
#include "framework/app/backend.hpp"
#include "framework/base/error.hpp"
#include "framework/scripts/page_scripts.hpp"

namespace dn::core {
namespace {
// One counter for the whole process; being unsigned, it wraps to 0 after 2^32 - 1.
std::atomic<std::uint32_t> g_next_message_id{0};

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::optional<std::uint32_t> decimal_u32(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty()) return std::nullopt;
  // from_chars refuses a sign, leading spaces and any value above 2^32 - 1, and the end check
  // refuses trailing bytes, so "42x" fails.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The page half of a stored message: fetch it, then hand it on. Raw bytes
// arrive as an ArrayBuffer on the scheme road and as numbers otherwise.
std::string fetch_script(std::uint32_t channel, std::uint32_t index, std::uint32_t message,
                         bool raw) {
  // The page fetches with the message id in the Bridge-Channel-Id header, then runs the channel's
  // callback with the fetched message and its index.
  return fmt::format(
      "window.__BRIDGE_INTERNALS__.invoke('plugin:__BRIDGE_CHANNEL__|fetch', null, "
      "{{ headers: {{ 'Bridge-Channel-Id': '{}' }} }}).then((m) => "
      "window.__BRIDGE_INTERNALS__.runCallback({}, {{ message: {}, index: {} }}))"
      ".catch(console.error)",
      message, channel, raw ? "m instanceof ArrayBuffer ? m : new Uint8Array(m).buffer" : "m",
      index);
}
}  // namespace

std::optional<std::uint32_t> ChannelStore::put(const PageDocument& page, InvokeResponse message) {
  std::lock_guard lock(mutex_);
  auto current = current_.find(page.webview);
  // A put is refused when the document that end_before last recorded for this web view ends the
  // sending page.
  if (current != current_.end() && page.ended_by({page.webview, current->second}))
    return std::nullopt;
  std::uint32_t id = g_next_message_id.fetch_add(1);
  messages_[id] = Stored{page, std::move(message)};
  return id;
}

std::optional<InvokeResponse> ChannelStore::take(const PageDocument& page, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(id);
  // A message can be taken only by the document it was stored for, and only once, since taking
  // erases it.
  if (it == messages_.end() || it->second.page != page) return std::nullopt;
  InvokeResponse out = std::move(it->second.message);
  messages_.erase(it);
  return out;
}

void ChannelStore::end_before(const PageDocument& now) {
  std::lock_guard lock(mutex_);
  // The web view's current document is recorded before the sweep, so puts that come later for the
  // documents it ends are refused too.
  current_[now.webview] = now.document;
  std::erase_if(messages_, [&](const auto& entry) { return entry.second.page.ended_by(now); });
}

std::size_t ChannelStore::size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::shared_ptr<ChannelStore> channel_store(const AppHandle& app) {
  app.manage(std::make_shared<ChannelStore>());
  return app.state<ChannelStore>();
}

Channel::Channel(AppHandle app, PageDocument page, std::uint32_t id)
    : state_(std::make_shared<State>()) {
  state_->app = std::move(app);
  state_->page = std::move(page);
  state_->id = id;
}

std::optional<std::uint32_t> Channel::parse(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  // The text after kChannelPrefix must be a plain decimal number; anything else gives none.
  return decimal_u32(text);
}

std::expected<Channel, Error> Channel::from_arg(const Invoke& invoke, std::string_view key) {
  auto value = args::required<const Json*>(invoke, key);
  if (!value) return std::unexpected(value.error());
  auto id = parse(**value);
  if (!id) {
    return std::unexpected(args::rejection(
        invoke, key,
        args::invalid_value(**value, "a string in the format `__CHANNEL__:<callback id>`")));
  }
  return Channel(invoke.app, invoke.page(), *id);
}

void Channel::deliver(std::string script) const {
  auto state = state_;
  // The task holds its own copy of the state pointer, so the app and page stay alive until the
  // script has run on the main thread.
  state->app.run_on_main_thread([state, script = std::move(script)] {
    state->app.backend().eval_script(state->page, script);
  });
}

void Channel::send(const Json& message) const {
  std::uint32_t index = next_index();
  // The size check uses the dumped text with invalid UTF-8 replaced; the inline path writes the
  // message again through js_literal.
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() < kInlineJsonLimit) {
    deliver(fmt::format("window.__BRIDGE_INTERNALS__.runCallback({}, {{ message: {}, index: {} }})",
                        id(), scripts::js_literal(message), index));
    return;
  }
  auto stored =
      channel_store(state_->app)->put(state_->page, InvokeResponse::ok_json(std::move(text)));
  // When the store refuses the message because its document has ended, nothing is sent.
  if (stored) deliver(fetch_script(id(), index, *stored, false));
}

void Channel::send_raw(Bytes message) const {
  std::uint32_t index = next_index();
  // Small byte messages go inline as a JSON array of numbers turned into an ArrayBuffer; larger
  // ones are stored, and the fetch script is built for raw, so it handles either form the fetch
  // returns.
  if (message.size() < kInlineRawLimit) {
    deliver(fmt::format(
        "window.__BRIDGE_INTERNALS__.runCallback({}, {{ message: new Uint8Array({}).buffer, "
        "index: {} }})",
        id(), Json(message).dump(), index));
    return;
  }
  auto stored =
      channel_store(state_->app)->put(state_->page, InvokeResponse::ok_raw(std::move(message)));
  if (stored) deliver(fetch_script(id(), index, *stored, true));
}

void Channel::close() const {
  // The end marker carries the index that the next message would take, read without moving the
  // counter.
  deliver(fmt::format("window.__BRIDGE_INTERNALS__.runCallback({}, {{ end: true, index: {} }})",
                      id(), state_->next.load()));
}

namespace {
class ChannelPlugin : public Plugin {
  static constexpr std::string_view kFetch = "fetch";

 public:
  std::string name() const override { return std::string(kChannelPlugin); }
  std::expected<void, Error> initialize(const AppHandle& app, const Json&) override {
    channel_store(app);
    return {};
  }
  std::vector<acl::CommandLine> command_table() const override {
    return {{std::string(kFetch), false, true}};
  }
  bool handle(Invoke& invoke) override {
    // Any command other than fetch returns false and is left to other handlers.
    if (invoke.command != kFetch) return false;
    const std::string* header = invoke.headers.find(kChannelIdHeader);
    std::optional<std::uint32_t> id;
    // A header that is missing, not visible ASCII or not a plain decimal number is all rejected as
    // a missing channel id.
    if (header && visible_ascii(*header)) id = decimal_u32(*header);
    if (!id) {
      invoke.reply.reject(std::string(kMissingChannelId));
      return true;
    }
    // The lookup finds only the requesting document's own message, and a second fetch of the same
    // id is rejected as not found.
    auto message = channel_store(invoke.app)->take(invoke.page(), *id);
    if (!message) {
      invoke.reply.reject(std::string(kChannelDataNotFound));
      return true;
    }
    invoke.reply.respond(std::move(*message));
    return true;
  }
  void on_new_document(const AppHandle& app, const PageDocument& now) override {
    channel_store(app)->end_before(now);
  }
};
}  // namespace

std::shared_ptr<Plugin> make_channel_plugin() { return std::make_shared<ChannelPlugin>(); }
}  // namespace dn::core
