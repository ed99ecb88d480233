#pragma once
// The forms in which answers return to the page: scheme responses, and
// scripts that the page is made to run.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app/backend.hpp"
#include "framework/app/invoke.hpp"

namespace dn::bridge {
// 200 with an empty body, for a preflight.
SchemeResponse preflight_response();
// A failed check: the status with the message as plain text.
SchemeResponse failure_response(int status, std::string_view message);
// The answer of an admitted call: 200 with `Bridge-Response` "ok" or "error".
SchemeResponse answer_response(InvokeResponse answer);

// The JSON text of a failure value (invalid UTF-8 in texts replaced).
std::string json_text(const Json& value);
// A text as a double-quoted JavaScript string literal.
std::string js_string_literal(std::string_view text);
// A JSON text as a JavaScript expression of the same value: the text itself,
// or, for an object or array longer than 10,240 bytes, a call of the page's
// JSON parser on the text as a single-quoted string.
std::string js_value(std::string_view json);
// "window.__BRIDGE_INTERNALS__.runCallback(id, value)" for the answer: the
// success id for a success, the error id for a failure.
std::string callback_script(const InvokeResponse& answer, std::uint32_t callback,
                            std::uint32_t error);
// "console.error(literal)".
std::string console_error_script(std::string_view message);
}  // namespace dn::bridge
