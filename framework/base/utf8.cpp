/*
 * Decodes one UTF-8 character at a time, applying strict limits to the first continuation byte.
 * is_valid and lossy both walk the text by each result's length. lossy copies each well-formed
 * sequence and writes one U+FFFD for each bad one.
 */
#include "framework/base/utf8.hpp"

namespace dn::utf8 {
Character decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  // The bytes that follow, and the range the first of them must lie in.
  std::size_t follow = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // Bytes 80–BF, C0, C1 and F5–FF leave follow at 0, so they are taken as one bad byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    follow = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    follow = 2;
    if (lead == 0xE0) lo = 0xA0;  // over-long
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    follow = 3;
    if (lead == 0xF0) lo = 0x90;  // over-long
    if (lead == 0xF4) hi = 0x8F;  // past U+10FFFF
  }
  if (follow == 0) return {0xFFFD, 1, false};
  // The mask keeps 5, 4 or 3 payload bits. For E2 82 AC: 2, then (2<<6)|0x02 = 0x82, then
  // (0x82<<6)|0x2C = 0x20AC.
  char32_t cp = lead & (0x3F >> follow);
  std::size_t length = 1;
  for (std::size_t k = 0; k < follow; ++k, ++length) {
    const std::size_t at = pos + length;
    if (at >= text.size()) return {0xFFFD, length, false};
    const unsigned char b = byte(at);
    // On a bad byte, length counts the lead byte plus the good continuation bytes so far. For E2
    // 82 41, length is 2, so the next decode starts at 0x41.
    if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) return {0xFFFD, length, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, length, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Character c = decode_at(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Character c = decode_at(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.length;
  }
  return out;
}
}  // namespace dn::utf8
