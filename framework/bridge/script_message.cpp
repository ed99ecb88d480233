#include "framework/bridge/script_message.hpp"

#include <fmt/format.h>

#include <array>
#include <set>

#include "framework/app/args.hpp"
#include "framework/bridge/scheme_request.hpp"

namespace dn::bridge {
namespace {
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
std::expected<T, std::string> field(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", name));
  return args::Value<T>::read(*it);
}

std::expected<Headers, std::string> read_options(const Json& message) {
  auto it = message.find("options");
  if (it == message.end() || it->is_null()) return Headers();
  if (!it->is_object()) return std::unexpected(args::invalid_type(*it, "struct RequestOptions"));
  Headers headers;
  if (auto blocked = it->find("customProtocolIpcBlocked"); blocked != it->end()) {
    auto flag = args::Value<bool>::read(*blocked);
    if (!flag) return std::unexpected(std::move(flag.error()));
  }
  auto list = it->find("headers");
  if (list == it->end()) return headers;
  if (!list->is_object()) return std::unexpected(args::invalid_type(*list, "a map"));
  for (const auto& [name, value] : list->items()) {
    auto text = args::Value<std::string>::read(value);
    if (!text) return std::unexpected(std::move(text.error()));
    headers.set(name, std::move(*text));
  }
  return headers;
}
}  // namespace

std::expected<Call, std::string> read_script_message(std::string_view text,
                                                     std::string_view page_url) {
  // The reader keeps the last of repeated keys; the callback notes the first
  // repeated field of the message and of its options.
  std::set<std::string> seen, seen_options;
  std::string current, repeated;
  Json::parser_callback_t note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event != Json::parse_event_t::key || !repeated.empty()) return true;
    const auto& name = parsed.get_ref<const std::string&>();
    if (depth == 1) {
      current = name;
      if (known(kFields, name) && !seen.insert(name).second) repeated = name;
    } else if (depth == 2 && current == "options") {
      if (known(kOptionFields, name) && !seen_options.insert(name).second) repeated = name;
    }
    return true;
  };
  Json message;
  try {
    message = Json::parse(text, note);
  } catch (const Json::exception& e) {
    return std::unexpected(json_error_text(e));
  }
  if (!message.is_object()) return std::unexpected(args::invalid_type(message, "struct Message"));
  if (!repeated.empty()) return std::unexpected(fmt::format("duplicate field `{}`", repeated));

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
  if (payload == message.end()) return std::unexpected(std::string("missing field `payload`"));
  auto headers = read_options(message);
  if (!headers) return std::unexpected(std::move(headers.error()));
  call.headers = std::move(*headers);
  auto key = field<std::string>(message, "__BRIDGE_INVOKE_KEY__");
  if (!key) return std::unexpected(std::move(key.error()));
  call.invoke_key = std::move(*key);
  call.body = std::move(*payload);

  auto origin = Url::parse(page_url);
  if (!origin) return std::unexpected(fmt::format("the page address {} is not a valid URL", page_url));
  call.origin = std::move(*origin);
  return call;
}
}  // namespace dn::bridge
