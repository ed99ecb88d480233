/*
 * Turns the address and headers of an ipc scheme request into a Call in read_scheme_headers,
 * stopping at the first failing check with its message. read_scheme_body later fills in the body
 * in the form that the content type chose. The two steps share only the SchemeCall handed from one
 * to the next. header_text and callback_header carry each header's own failure texts, so that each
 * check reports its own message.
 */
#include "framework/bridge/scheme_request.hpp"

#include <fmt/format.h>

#include "framework/base/error.hpp"
#include "framework/base/percent.hpp"
#include "framework/base/utf8.hpp"
#include "framework/bridge/media_type.hpp"

namespace dn::bridge {
namespace {
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kJson = "application/json";

// A header that must be there and be visible ASCII, with the message of each
// of the two failures.
struct HeaderRule {
  std::string_view name;
  std::string_view missing;
  std::string_view not_text;
};

std::expected<const std::string*, Error> header_text(const Headers& headers,
                                                     const HeaderRule& rule) {
  const std::string* value = headers.find(rule.name);
  if (!value) return std::unexpected(std::string(rule.missing));
  if (!visible_ascii(*value)) return std::unexpected(std::string(rule.not_text));
  return value;
}

std::expected<std::uint32_t, Error> callback_header(const Headers& headers, const HeaderRule& rule,
                                                    std::string_view not_number) {
  auto text = header_text(headers, rule);
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = parse_callback_id(**text);
  if (!id) return std::unexpected(std::string(not_number));
  return *id;
}
}  // namespace

std::string command_from_uri(std::string_view uri) {
  std::size_t at = uri.find(':');
  at = at == std::string_view::npos ? 0 : at + 1;
  if (uri.substr(at, 2) == "//") {
    at = uri.find_first_of("/?#", at + 2);
    if (at == std::string_view::npos) at = uri.size();
  }
  std::size_t end = uri.find_first_of("?#", at);
  std::string_view path = uri.substr(at, end == std::string_view::npos ? end : end - at);
  // Only one leading slash is removed.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return utf8::lossy(percent_decode(path));
}

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
  // Only a single leading plus is taken off; "+" alone, "++1" and "-1" fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The check after each digit stops the value before it can leave 32 bits: "4294967296" fails
    // at its last digit. Leading zeros are accepted.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<SchemeCall, Error> read_scheme_headers(SchemeRequest& request) {
  SchemeCall out;
  Call& call = out.call;
  call.command = command_from_uri(request.uri);
  call.headers = Headers(std::move(request.headers));
  const Headers& headers = call.headers;

  std::string content_type(kOctetStream);
  std::string_view named = kOctetStream;
  // A missing Content-Type, or one that is not visible ASCII, counts as application/octet-stream
  // instead of failing.
  if (const std::string* value = headers.find("Content-Type"); value && visible_ascii(*value)) {
    auto essence = media_type_essence(*value);
    if (!essence) return std::unexpected(std::string("unknown content type"));
    content_type = std::move(*essence);
    // named keeps the header as it was sent, for the not-implemented message, while content_type
    // holds the lowered essence compared below.
    named = *value;
  }

  auto key = header_text(headers, {"Bridge-Invoke-Key", "missing Bridge-Invoke-Key header",
                                   "Bridge invoke key header value must be a string"});
  if (!key) return std::unexpected(std::move(key.error()));
  // The key is only copied here; the caller compares it between this step and read_scheme_body.
  call.invoke_key = **key;

  auto origin = header_text(
      headers, {"Origin", "missing Origin header", "Origin header value must be a string"});
  if (!origin) return std::unexpected(std::move(origin.error()));
  auto url = Url::parse(**origin);
  if (!url) return std::unexpected(std::string("Origin header is not a valid URL"));
  call.origin = std::move(*url);

  auto callback = callback_header(headers,
                                  {"Bridge-Callback", "missing Bridge-Callback header",
                                   "Bridge callback header value must be a string"},
                                  "Bridge callback header value must be a numeric string");
  if (!callback) return std::unexpected(std::move(callback.error()));
  call.callback = *callback;
  auto error = callback_header(
      headers,
      {"Bridge-Error", "missing Bridge-Error header", "Bridge error header value must be a string"},
      "Bridge error header value must be a numeric string");
  if (!error) return std::unexpected(std::move(error.error()));
  call.error = *error;

  // The media type was parsed above but is only matched against the two forms here, so a missing
  // key, origin or callback header is reported before an unsupported type.
  if (content_type == kOctetStream) {
    out.form = BodyForm::Bytes;
  } else if (content_type == kJson) {
    out.form = BodyForm::Json;
  } else {
    return std::unexpected(fmt::format("content type {} is not implemented", named));
  }
  return out;
}

std::expected<Call, Error> read_scheme_body(SchemeCall read, Bytes& body) {
  Call& call = read.call;
  if (read.form == BodyForm::Bytes) {
    // The Bytes form moves the body into the call; the JSON form reads the text in place and
    // leaves it in body.
    call.body = std::move(body);
  } else if (body.empty()) {
    // An empty JSON body is taken as an empty object instead of failing as unreadable.
    call.body = Json::object();
  } else {
    auto json = read_json(std::span(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!json) return std::unexpected(std::move(json.error()));
    call.body = std::move(json->value);
    call.repeated_keys = std::move(json->repeated);
  }
  return std::move(call);
}
}  // namespace dn::bridge
