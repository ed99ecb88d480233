/*
 * Checks a posted JSON message field by field and builds a Call from it, reporting the first
 * failure as text for the page's console. The reader's list of repeated keys is used twice: first
 * to refuse a known top-level or options field given twice, then, re-rooted at the payload, as the
 * call's repeated keys. Fields are checked in the order cmd, callback, error, payload, options,
 * key, so an earlier failure hides any later one.
 */
#include "framework/bridge/script_message.hpp"

#include <array>
#include <optional>
#include <vector>

#include "framework/app/args.hpp"
#include "framework/base/error.hpp"
#include "framework/bridge/json_text.hpp"

namespace dn::bridge {
namespace {
// The names checked for repeats at the top level; other fields may repeat freely.
constexpr std::array<std::string_view, 6> kFields = {
    "cmd", "callback", "error", "payload", "options", "__BRIDGE_INVOKE_KEY__"};
constexpr std::array<std::string_view, 2> kOptionFields = {"headers", "customProtocolIpcBlocked"};

template <std::size_t N>
bool known(const std::array<std::string_view, N>& fields, const std::string& name) {
  for (auto f : fields) {
    if (f == name) return true;
  }
  return false;
}

// The value of a field of type T, or the reader's text.
template <class T>
std::expected<T, Error> field(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(args::missing_field(name));
  return args::Value<T>::read(*it);
}

std::expected<Headers, Error> read_options(const Json& message) {
  auto it = message.find("options");
  // Missing or null options give empty headers.
  if (it == message.end() || it->is_null()) return Headers();
  if (!it->is_object()) return std::unexpected(args::invalid_type(*it, "struct RequestOptions"));
  Headers headers;
  if (auto blocked = it->find("customProtocolIpcBlocked"); blocked != it->end()) {
    // customProtocolIpcBlocked is only checked for type; its value is not kept.
    auto flag = args::Value<bool>::read(*blocked);
    if (!flag) return std::unexpected(std::move(flag.error()));
  }
  auto list = it->find("headers");
  if (list == it->end()) return headers;
  if (!list->is_object()) return std::unexpected(args::invalid_type(*list, "a map"));
  for (const auto& [name, value] : list->items()) {
    auto text = args::Value<std::string>::read(value);
    // Each header value must be a string; the first one that is not fails the whole message.
    if (!text) return std::unexpected(std::move(text.error()));
    headers.set(name, std::move(*text));
  }
  return headers;
}

// The first repeated field of the message or of its options.
std::optional<std::string> repeated_field(const std::vector<RepeatedKey>& repeated) {
  for (const RepeatedKey& r : repeated) {
    // An empty where means the key sits in the message object itself, and a one-step where of
    // "options" means inside options. {"cmd":"a","cmd":"b"} fails as a duplicate cmd, while a key
    // repeated directly inside payload has where ["payload"] and passes.
    if (r.where.empty() && known(kFields, r.key)) return r.key;
    if (r.where.size() == 1 && r.where[0] == "options" && known(kOptionFields, r.key)) return r.key;
  }
  return std::nullopt;
}

// The keys repeated inside the payload, as seen from the payload.
std::vector<RepeatedKey> payload_keys(std::vector<RepeatedKey>& repeated) {
  std::vector<RepeatedKey> out;
  for (RepeatedKey& r : repeated) {
    // Moves the matching entries out of the shared list and drops the leading "payload" step, so
    // paths start at the payload; this runs after repeated_field has finished reading the list.
    if (r.where.empty() || r.where[0] != "payload") continue;
    r.where.erase(r.where.begin());
    out.push_back(std::move(r));
  }
  return out;
}
}  // namespace

std::expected<Call, Error> read_script_message(std::string_view text, std::string_view origin) {
  auto read = read_json(text);
  if (!read) return std::unexpected(std::move(read.error()));
  Json& message = read->value;
  // Any JSON value other than an object, such as an array or a number, fails as the wrong type.
  if (!message.is_object()) return std::unexpected(args::invalid_type(message, "struct Message"));
  if (auto repeated = repeated_field(read->repeated)) {
    return std::unexpected(args::duplicate_field(*repeated));
  }

  Call call;
  auto cmd = field<std::string>(message, "cmd");
  if (!cmd) return std::unexpected(std::move(cmd.error()));
  call.command = std::move(*cmd);
  auto callback = field<std::uint32_t>(message, "callback");
  if (!callback) return std::unexpected(std::move(callback.error()));
  call.callback = *callback;
  auto error = field<std::uint32_t>(message, "error");
  if (!error) return std::unexpected(std::move(error.error()));
  call.error = *error;
  auto payload = message.find("payload");
  // payload only has to be present; any value, null included, is accepted.
  if (payload == message.end()) return std::unexpected(std::string("missing field `payload`"));
  auto headers = read_options(message);
  if (!headers) return std::unexpected(std::move(headers.error()));
  call.headers = std::move(*headers);
  auto key = field<std::string>(message, "__BRIDGE_INVOKE_KEY__");
  if (!key) return std::unexpected(std::move(key.error()));
  call.invoke_key = std::move(*key);
  // The payload iterator found above is used only here, once options and the key have passed.
  call.body = std::move(*payload);
  call.repeated_keys = payload_keys(read->repeated);

  // An origin that is no URL ("null") is an opaque one.
  if (auto url = Url::parse(origin)) call.origin = std::move(*url);
  return call;
}
}  // namespace dn::bridge
