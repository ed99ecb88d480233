#pragma once
// Percent-encoding and -decoding of URL text.
#include <string>
#include <string_view>

namespace dn {
// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

// Appends "%" and the byte's two upper-case hex digits.
void append_percent_encoded(std::string& out, unsigned char c);

// The text with each byte of the set percent-encoded.
std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char));

// Percent-decoded bytes; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);
}  // namespace dn
