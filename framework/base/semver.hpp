#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn {
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without "-"; empty when absent
  std::string build;  // without "+"; empty when absent

  static std::expected<SemVer, Error> parse(std::string_view text);
  std::string str() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
}  // namespace dn
