#pragma once
// Percent-decoding of URL text.
#include <string>
#include <string_view>

namespace dn {
// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

// Percent-decoded bytes; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);
}  // namespace dn
