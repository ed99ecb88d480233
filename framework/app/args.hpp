#pragma once
// The one argument reader of every command: takes a named argument out of a
// call's body and turns every misfit into the rejection text the page gets,
// "invalid args `{key}` for command `{command}`: {reason}".
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"
#include "framework/base/json.hpp"

namespace dn::args {
// How a JSON value is read as T: `read` gives the value or the reason
// ("invalid type: ..., expected ..."). Specialise it to read further types.
template <class T>
struct Value;

template <>
struct Value<std::string> {
  static std::expected<std::string, Error> read(const Json& v);
};
template <>
struct Value<bool> {
  static std::expected<bool, Error> read(const Json& v);
};
template <>
struct Value<std::uint32_t> {
  static std::expected<std::uint32_t, Error> read(const Json& v);
};
template <>
struct Value<std::uint64_t> {
  static std::expected<std::uint64_t, Error> read(const Json& v);
};
template <>
struct Value<std::int64_t> {
  static std::expected<std::int64_t, Error> read(const Json& v);
};
template <>
struct Value<double> {
  static std::expected<double, Error> read(const Json& v);
};
// Any JSON value, taken as it is (a copy).
template <>
struct Value<Json> {
  static std::expected<Json, Error> read(const Json& v) { return v; }
};
// Any JSON value, seen where it is in the call's body: no copy. The pointer
// is good while the body is.
template <>
struct Value<const Json*> {
  static std::expected<const Json*, Error> read(const Json& v) { return &v; }
};
template <class T>
struct Value<std::vector<T>> {
  static std::expected<std::vector<T>, Error> read(const Json& v);
};

// What a JSON array is called where a reason says what was expected.
inline constexpr std::string_view kSequence = "a sequence";

// What a value is, as the reasons name it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& found);
// "invalid type: {describe(found)}, expected {expected}".
std::string invalid_type(const Json& found, std::string_view expected);
// "invalid value: {describe(found)}, expected {expected}" (a number out of range).
std::string invalid_value(const Json& found, std::string_view expected);
// "invalid args `{key}` for command `{invoke.command}`: {reason}".
std::string rejection(const Invoke& invoke, std::string_view key, std::string_view reason);

// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
// "missing field `key`".
std::string missing_field(std::string_view key);
// "unknown variant `found`, expected " and the variants.
std::string unknown_variant(std::string_view found, std::string_view expected);
// The first of `fields` that came twice in the body's object reached by
// `where` (keys and array positions from the body down; "*" stands for any
// one step); none when each came at most once.
std::optional<std::string> repeated_field(const Invoke& invoke,
                                          std::initializer_list<std::string_view> where,
                                          std::initializer_list<std::string_view> fields);

namespace detail {
// The value under key; nullptr when it is absent (or the body is not an
// object) and the argument is optional; the rejection text for a raw-bytes
// body and for an absent required argument.
std::expected<const Json*, Error> find(const Invoke& invoke, std::string_view key, bool required);
}  // namespace detail

// The value of a required argument, or the rejection text.
template <class T>
std::expected<T, Error> required(const Invoke& invoke, std::string_view key) {
  auto found = detail::find(invoke, key, true);
  if (!found) return std::unexpected(std::move(found.error()));
  auto value = Value<T>::read(**found);
  if (!value) return std::unexpected(rejection(invoke, key, value.error().text));
  return std::move(*value);
}

// Absent or null: std::nullopt; otherwise the value or the rejection text.
template <class T>
std::expected<std::optional<T>, Error> optional(const Invoke& invoke, std::string_view key) {
  auto found = detail::find(invoke, key, false);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
  auto value = Value<T>::read(**found);
  if (!value) return std::unexpected(rejection(invoke, key, value.error().text));
  return std::optional<T>(std::move(*value));
}

template <class T>
std::expected<std::vector<T>, Error> Value<std::vector<T>>::read(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, kSequence));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto one = Value<T>::read(item);
    if (!one) return std::unexpected(std::move(one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}
}  // namespace dn::args
