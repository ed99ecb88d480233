#pragma once
// Reading UTF-8 one character at a time, strictly: over-long forms,
// surrogates and code points past U+10FFFF are not well-formed.
#include <cstddef>
#include <string>
#include <string_view>

namespace dn::utf8 {
struct Character {
  char32_t code_point = 0;  // U+FFFD where not well-formed
  std::size_t length = 1;   // bytes taken; for a bad sequence, its longest well-formed start
  bool valid = true;
};

// The character that starts at text[pos] (pos < text.size()).
Character decode_at(std::string_view text, std::size_t pos);

// Whether the whole text is well-formed UTF-8.
bool is_valid(std::string_view text);

// The text with each sequence that is not well-formed replaced by U+FFFD.
std::string lossy(std::string_view bytes);
}  // namespace dn::utf8
