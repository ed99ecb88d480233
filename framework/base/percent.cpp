/*
 * Percent-encodes the bytes that a caller's predicate selects, writing each as "%" and two
 * upper-case hex digits, and decodes "%XX" escapes back to raw bytes. Decoding is lenient: any "%"
 * not followed by two hex digits is copied through unchanged.
 */
#include "framework/base/percent.hpp"

namespace dn {
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_encoded(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // The high nibble comes first, then the low one; for example, 0x2F becomes "%2F".
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      append_percent_encoded(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // This needs two characters after the "%". For "%41" (size 3, i = 0), 2 < 3 holds and the
    // result is 'A'. For "%4", the test fails and the "%" is copied as it is.
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      // Any byte value can come out here, so "%00" yields a zero byte inside the result.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
}  // namespace dn
