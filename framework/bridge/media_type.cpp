/*
 * Checks a Content-Type value against the media type grammar in one left-to-right pass over a
 * shared index, and returns the lower-cased type/subtype only when the whole text fits. token
 * measures from the index, while skip_ows and quoted_string move it forward.
 */
#include "framework/bridge/media_type.hpp"

#include <cctype>
#include <cstring>

namespace dn::bridge {
namespace {
bool is_tchar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}
bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Reads a token at `at`; its length (0 when none).
std::size_t token(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] != '\0' && is_tchar(text[end])) ++end;
  return end - at;
}

void skip_ows(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_ows(text[at])) ++at;
}

// Reads a quoted string at `at` (which holds the opening quote); false when
// it does not close.
bool quoted_string(std::string_view text, std::size_t& at) {
  for (++at; at < text.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '"') {
      ++at;
      return true;
    }
    if (c == '\\') {
      // A backslash escapes the next byte, whatever it is; a backslash as the last byte leaves the
      // string unclosed.
      if (++at >= text.size()) return false;
      continue;
    }
    // Inside the quotes, control bytes other than tab are refused, and so is DEL.
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7f) return false;
  }
  return false;
}
}  // namespace

std::optional<std::string> media_type_essence(std::string_view text) {
  std::size_t at = 0;
  skip_ows(text, at);
  std::size_t type = token(text, at);
  if (type == 0) return std::nullopt;
  std::size_t type_at = at;
  at += type;
  if (at >= text.size() || text[at] != '/') return std::nullopt;
  ++at;
  std::size_t subtype = token(text, at);
  if (subtype == 0) return std::nullopt;
  // The essence is copied before the parameters are checked, from the type's start through the
  // subtype: for " Text/HTML ; charset=utf-8" it is "Text/HTML", lowered to "text/html" at the
  // end.
  std::string essence(text.substr(type_at, at + subtype - type_at));
  at += subtype;
  while (true) {
    skip_ows(text, at);
    if (at == text.size()) break;
    if (text[at] != ';') return std::nullopt;
    ++at;
    skip_ows(text, at);
    // Empty parameters are let through: "a/b;;" and "a/b;" both read as valid.
    if (at == text.size() || text[at] == ';') continue;
    std::size_t name = token(text, at);
    if (name == 0) return std::nullopt;
    at += name;
    // No whitespace is allowed before or after "=", since a token of length 0 fails.
    if (at >= text.size() || text[at] != '=') return std::nullopt;
    ++at;
    if (at < text.size() && text[at] == '"') {
      if (!quoted_string(text, at)) return std::nullopt;
    } else {
      std::size_t value = token(text, at);
      if (value == 0) return std::nullopt;
      at += value;
    }
  }
  for (char& c : essence) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return essence;
}
}  // namespace dn::bridge
