#pragma once
// Absolute URLs: parsing, the parts the program compares, serialisation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn {
class Url {
 public:
  // Parses an absolute URL; an error text when it is not one.
  static std::expected<Url, Error> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }      // lower case for http(s)
  // The port written in the address; absent when none was given or when it
  // is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's known default (http 80, https 443, ws 80, wss 443).
  std::optional<std::uint16_t> port_or_default() const;
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }  // without "?"; empty when absent
  const std::string& username() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& fragment() const { return fragment_; }
  // The serialised address.
  const std::string& str() const { return text_; }
  // The address without "scheme://".
  std::string without_scheme() const;

  // Scheme, host and port (with defaults) equal.
  bool same_origin(const Url& other) const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  std::string scheme_, host_, path_, query_, user_, password_, fragment_, text_;
  std::optional<std::uint16_t> port_;
};

std::optional<std::uint16_t> default_port(std::string_view scheme);
}  // namespace dn
