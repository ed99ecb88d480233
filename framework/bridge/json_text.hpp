#pragma once
// Reading JSON text that comes from a page: one value, nested at most
// kMaxJsonDepth arrays and objects deep, with the keys that came twice in an
// object noted (the last value stays, as with any JSON reader).
#include <cstddef>
#include <exception>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn::bridge {
// Deeper text is refused: values are copied, compared and written out by
// functions that recurse.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct ReadJson {
  Json value;
  std::vector<RepeatedKey> repeated;  // in the order of the text
};

// The value, or the reader's error text.
std::expected<ReadJson, Error> read_json(std::span<const char> text);

// The JSON reader's error text without the library's bracketed tag.
std::string json_error_text(const std::exception& error);
}  // namespace dn::bridge
