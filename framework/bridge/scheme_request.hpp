#pragma once
// Reading a request of the `ipc` scheme into a call: the command from the
// path, then the content type, invoke key, origin, callback ids and body, in
// that order; the first that fails gives the plain-text failure message.
// The body is read apart from the rest, so that the caller can compare the
// key in between and never read the body of a request without the right one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/backend.hpp"
#include "framework/base/error.hpp"
#include "framework/bridge/call.hpp"
#include "framework/bridge/json_text.hpp"

namespace dn::bridge {
// The command named by a request address: its path without the leading "/",
// percent-decoded, invalid UTF-8 replaced by U+FFFD; the query is not used.
std::string command_from_uri(std::string_view uri);

// Every byte a tab or between 0x20 and 0x7E.
bool visible_ascii(std::string_view text);

// A decimal unsigned 32-bit number with an optional leading "+".
std::optional<std::uint32_t> parse_callback_id(std::string_view text);

// How the content type has the body read.
enum class BodyForm { Bytes, Json };

// A call read from everything but the body, and how its body is to be read.
struct SchemeCall {
  Call call;
  BodyForm form = BodyForm::Bytes;
};

// Everything after the method and web-view checks up to the body: the
// headers, and the content type's part of the body check (a media type
// other than the two fails here). Takes the request's headers.
std::expected<SchemeCall, Error> read_scheme_headers(SchemeRequest& request);

// The body check: the body in the call's form. Raw bytes are taken; a JSON
// body is read and left in `body` (to be wiped by the caller).
std::expected<Call, Error> read_scheme_body(SchemeCall call, Bytes& body);
}  // namespace dn::bridge
