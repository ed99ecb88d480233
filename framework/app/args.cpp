/*
 * Turns command arguments from a call's JSON body into C++ values and builds the texts that
 * explain each refusal. `detail::find` locates a key in the body, and a `Value<T>::read`
 * specialisation then converts what it found. Integer reads share one range-checked template.
 * `describe` names the offending value; `invalid_type` and `invalid_value` wrap that name, and
 * `rejection` adds the key and the command in front of the whole reason.
 */
#include "framework/app/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "framework/base/error.hpp"

namespace dn::args {
namespace {
// A text as a quoted literal with its special characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string floating(double d) {
  std::string text = fmt::format("{}", d);
  // fmt prints 2.0 as "2", which would read like an integer, so ".0" is added to give "2.0". A
  // text that already has a point, an exponent, or the letters of "inf" or "nan" is left alone.
  if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
  return text;
}
}  // namespace

std::string describe(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", found.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", found.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", found.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", floating(found.get<double>()));
    case Json::value_t::string:
      return "string " + quoted(found.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    // A discarded value, like any type not listed, is described as "nothing".
    case Json::value_t::discarded:
      break;
  }
  return "nothing";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string rejection(const Invoke& invoke, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, invoke.command, reason);
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string unknown_variant(std::string_view found, std::string_view expected) {
  return fmt::format("unknown variant `{}`, expected {}", found, expected);
}

std::optional<std::string> repeated_field(const Invoke& invoke,
                                          std::initializer_list<std::string_view> where,
                                          std::initializer_list<std::string_view> fields) {
  // A record matches only when its path has exactly as many steps as `where` and each step is
  // equal or the wanted step is "*".
  auto at = [&](const RepeatedKey& r) {
    return std::ranges::equal(r.where, where, [](const std::string& step, std::string_view want) {
      return want == "*" || step == want;
    });
  };
  // The answer is the first matching record in the order the body's repeated keys were recorded,
  // not the first name in `fields`.
  for (const RepeatedKey& r : invoke.repeated_keys) {
    if (at(r) && std::ranges::find(fields, r.key) != fields.end()) return r.key;
  }
  return std::nullopt;
}

namespace detail {
std::expected<const Json*, Error> find(const Invoke& invoke, std::string_view key, bool required) {
  // A bytes payload is refused even for an optional key, since no key can be looked up in it.
  if (std::holds_alternative<Bytes>(invoke.body)) {
    return std::unexpected(rejection(
        invoke, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    invoke.command, key)));
  }
  const Json& body = std::get<Json>(invoke.body);
  // A body that is not an object, such as an array or null, counts as having no such key.
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) return &*it;
  }
  if (!required) return nullptr;
  return std::unexpected(rejection(
      invoke, key, fmt::format("command {} missing required key {}", invoke.command, key)));
}
}  // namespace detail

namespace {
// Integers of type T from any JSON integer in its range.
template <class T>
std::expected<T, Error> integer(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // The cast widens T's maximum so the comparison is done in 64 bits; 4294967296 read as u32
    // gives "invalid value: integer `4294967296`, expected u32".
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      return static_cast<T>(n);
    } else {
      // Negatives cannot fit an unsigned T, so -1 read as u32 gives "invalid value: integer `-1`,
      // expected u32".
      if (n < 0) return std::unexpected(invalid_value(v, name));
      return static_cast<T>(n);
    }
  }
  // Floats are refused even when whole, so 2.0 read as u64 gives "invalid type: floating point
  // `2.0`, expected u64".
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

std::expected<std::string, Error> Value<std::string>::read(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, Error> Value<bool>::read(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::uint32_t, Error> Value<std::uint32_t>::read(const Json& v) {
  return integer<std::uint32_t>(v, "u32");
}

std::expected<std::uint64_t, Error> Value<std::uint64_t>::read(const Json& v) {
  return integer<std::uint64_t>(v, "u64");
}

std::expected<std::int64_t, Error> Value<std::int64_t>::read(const Json& v) {
  return integer<std::int64_t>(v, "i64");
}

std::expected<double, Error> Value<double>::read(const Json& v) {
  // Any JSON number passes, and an integer is converted to the nearest double.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}
}  // namespace dn::args
