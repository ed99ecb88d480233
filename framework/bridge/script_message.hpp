#pragma once
// Reading a text posted to the `ipc` script message handler into a call.
#include <expected>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"
#include "framework/bridge/call.hpp"

namespace dn::bridge {
// The text must be a JSON object with `cmd` (string), `callback` and `error`
// (unsigned 32-bit), `payload` (any value), `options` (optional object with
// `headers`, an object of texts, and `customProtocolIpcBlocked`, a boolean)
// and `__BRIDGE_INVOKE_KEY__` (string); other fields are ignored, a field
// given twice is an error. The origin is the posting document's own, as
// serialised ("null", or any other text that is no URL, for an opaque one).
// The error is the reader's text, for the page's console.
std::expected<Call, Error> read_script_message(std::string_view text, std::string_view origin);
}  // namespace dn::bridge
