#pragma once
// Channels: a stream of messages from a command to one page function. The
// page sends a channel as the text "__CHANNEL__:" and its callback id; small
// messages are delivered inline, larger ones are stored and fetched by the
// page with `plugin:__BRIDGE_CHANNEL__|fetch`.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/invoke.hpp"
#include "framework/app/plugin.hpp"
#include "framework/base/error.hpp"

namespace dn::core {
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
inline constexpr std::string_view kChannelPlugin = "__BRIDGE_CHANNEL__";
inline constexpr std::string_view kChannelIdHeader = "Bridge-Channel-Id";
inline constexpr std::string_view kMissingChannelId = "missing channel id header";
inline constexpr std::string_view kChannelDataNotFound = "data not found";
// Messages of at least these sizes are stored and fetched by the page.
inline constexpr std::size_t kInlineRawLimit = 1024;
inline constexpr std::size_t kInlineJsonLimit = 8192;

// Messages waiting to be fetched, by message id, each for one document;
// one store per application.
class ChannelStore {
 public:
  // Keeps the message for the document and gives its id; none when the
  // document is no longer its web view's own.
  std::optional<std::uint32_t> put(const PageDocument& page, InvokeResponse message);
  // The message under the id, taken out, when it is for that document.
  std::optional<InvokeResponse> take(const PageDocument& page, std::uint32_t id);
  // The web view took up a new document: the messages for its earlier ones
  // are dropped, and none is kept for them any more.
  void end_before(const PageDocument& now);
  std::size_t size() const;

 private:
  struct Stored {
    PageDocument page;
    InvokeResponse message;
  };
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Stored> messages_;
  std::map<std::string, std::uint64_t> current_;  // by web view, once one is known
};

// The application's store (made on first use).
std::shared_ptr<ChannelStore> channel_store(const AppHandle& app);

class Channel {
 public:
  // The channel of the callback id in the document.
  Channel(AppHandle app, PageDocument page, std::uint32_t id);

  // The channel under the argument key of the call: a text "__CHANNEL__:"
  // followed by a callback id; otherwise the rejection text.
  static std::expected<Channel, Error> from_arg(const Invoke& invoke, std::string_view key);
  // The callback id of "__CHANNEL__:<id>"; none for any other value.
  static std::optional<std::uint32_t> parse(const Json& value);

  std::uint32_t id() const { return state_->id; }
  // Sends the next message; safe from any thread.
  void send(const Json& message) const;
  void send_raw(Bytes message) const;
  // Ends the channel: the page gets the end mark with the message count.
  void close() const;

 private:
  void deliver(std::string script) const;
  std::uint32_t next_index() const { return state_->next.fetch_add(1); }
  struct State {
    AppHandle app;
    PageDocument page;
    std::uint32_t id;
    std::atomic<std::uint32_t> next{0};
  };
  std::shared_ptr<State> state_;
};

// The plugin `__BRIDGE_CHANNEL__` with its one command, `fetch`.
std::shared_ptr<Plugin> make_channel_plugin();
}  // namespace dn::core
