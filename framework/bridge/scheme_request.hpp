#pragma once
// Reading a request of the `ipc` scheme into a call: the command from the
// path, then the content type, invoke key, origin, callback ids and body, in
// that order; the first that fails gives the plain-text failure message.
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

// Everything after the method and web-view checks. Consumes the request;
// a JSON body is read and left in the request (to be wiped by the caller).
std::expected<Call, Error> read_scheme_call(SchemeRequest& request);
}  // namespace dn::bridge
