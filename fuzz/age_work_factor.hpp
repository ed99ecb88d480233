#pragma once
// The scrypt work factor an age file asks for, so that targets can pass over
// files that would make every run slow.
#include <charconv>
#include <string_view>

namespace dn::fuzz {
// The number that ends the line after the first, 0 when there is none.
inline unsigned asked_work_factor(std::string_view age_file) {
  const auto first = age_file.find('\n');
  if (first == std::string_view::npos) return 0;
  std::string_view stanza = age_file.substr(first + 1);
  stanza = stanza.substr(0, stanza.find('\n'));
  const std::string_view factor = stanza.substr(stanza.rfind(' ') + 1);
  unsigned value = 0;
  std::from_chars(factor.data(), factor.data() + factor.size(), value);
  return value;
}

// Scrypt at this factor takes about a millisecond.
inline constexpr unsigned kCheapWorkFactor = 10;
}  // namespace dn::fuzz
