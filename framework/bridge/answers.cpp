/*
 * Builds what carries a command's answer back to the page. There are two routes: a scheme
 * response, whose Bridge-Response header says "ok" or "error", or a runCallback script. Every
 * scheme response starts with the same two CORS headers. Scripts embed JSON text with the line
 * separators escaped, and large objects or arrays are wrapped in JSON.parse.
 */
#include "framework/bridge/answers.hpp"

#include <fmt/format.h>

namespace dn::bridge {
namespace {
// JSON above this many bytes is wrapped in JSON.parse, but only when it is an object or array.
constexpr std::size_t kLiteralLimit = 10240;

// The two headers of every answer, with room for two more.
HeaderList cors_headers() {
  HeaderList headers;
  headers.reserve(4);
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", "Bridge-Response");
  return headers;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Appends text with U+2028 and U+2029 written as escapes, which JavaScript
// and JSON read as the same characters; `quote` and the other line
// terminators are escaped too when given.
void append_escaped(std::string& out, std::string_view text, bool single_quoted) {
  // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    // This mode makes the text fit inside '...'. Backslash, quote, LF and CR are escaped; every
    // other byte is copied as it is.
    if (single_quoted) {
      switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\'': out += "\\'"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
      }
    }
    out += c;
  }
}
}  // namespace

SchemeResponse preflight_response() {
  SchemeResponse r;
  r.status = 200;
  r.headers = cors_headers();
  r.headers.emplace_back("Access-Control-Allow-Headers", "*");
  return r;
}

SchemeResponse failure_response(int status, std::string_view message) {
  SchemeResponse r;
  r.status = status;
  r.headers = cors_headers();
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = to_bytes(message);
  return r;
}

SchemeResponse answer_response(InvokeResponse answer) {
  SchemeResponse r;
  r.status = 200;
  r.headers = cors_headers();
  switch (answer.kind) {
    case InvokeResponse::Kind::OkJson:
      r.headers.emplace_back("Bridge-Response", "ok");
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = to_bytes(answer.json);
      break;
    case InvokeResponse::Kind::OkRaw:
      r.headers.emplace_back("Bridge-Response", "ok");
      r.headers.emplace_back("Content-Type", "application/octet-stream");
      r.body = std::move(answer.raw);
      break;
    case InvokeResponse::Kind::Err:
      r.headers.emplace_back("Bridge-Response", "error");
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = to_bytes(json_text(answer.error));
      break;
  }
  return r;
}

std::string json_text(const Json& value) {
  // The output is compact with no indent, and non-ASCII is kept as UTF-8. Bytes that are not valid
  // UTF-8 are replaced instead of failing the dump.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  // Dumping a JSON string gives a quoted, escaped literal. Escaping U+2028 and U+2029 as well lets
  // it sit in a script.
  append_escaped(out, json_text(Json(std::string(text))), false);
  return out;
}

std::string js_value(std::string_view json) {
  std::string out;
  // A 20000-byte "[...]" becomes JSON.parse('[...]'). Smaller JSON and any scalar go in as a
  // literal. The extra 16 bytes reserved cover the 14 wrapper characters.
  if (json.size() > kLiteralLimit && (json.front() == '{' || json.front() == '[')) {
    out.reserve(json.size() + 16);
    out += "JSON.parse('";
    append_escaped(out, json, true);
    out += "')";
  } else {
    out.reserve(json.size());
    append_escaped(out, json, false);
  }
  return out;
}

std::string callback_script(const InvokeResponse& answer, std::uint32_t callback,
                            std::uint32_t error) {
  std::string value;
  std::uint32_t id = callback;
  switch (answer.kind) {
    case InvokeResponse::Kind::OkJson: value = js_value(answer.json); break;
    // Raw bytes are first turned into a JSON value, since a script can carry only text.
    case InvokeResponse::Kind::OkRaw: value = js_value(json_text(Json(answer.raw))); break;
    case InvokeResponse::Kind::Err:
      // An error goes to the error callback id, not the success one.
      id = error;
      value = js_value(json_text(answer.error));
      break;
  }
  return fmt::format("window.__BRIDGE_INTERNALS__.runCallback({}, {})", id, value);
}

std::string console_error_script(std::string_view message) {
  // The message is passed as a JSON string literal, so any quotes and line separators in it stay
  // inside the string.
  return fmt::format("console.error({})", js_string_literal(message));
}
}  // namespace dn::bridge
