/*
 * Parses "major.minor.patch[-pre][+build]" by peeling parts off from the right. The build metadata
 * goes first, after the first "+"; then the pre-release after the first "-" of what remains; then
 * the three numbers. str() joins the same parts back together, leaving out any that are empty.
 */
#include "framework/base/semver.hpp"

#include <charconv>

#include "framework/base/error.hpp"

namespace dn {
namespace {
// Only ASCII letters, digits and "-" may appear in an identifier.
bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros
// when numeric_rule is set (pre-release).
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    // In a pre-release, "01" is refused but "0" and "0a" pass. Build metadata skips this rule, so
    // "01" is allowed there.
    if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::expected<std::uint64_t, Error> number(std::string_view s, std::string_view what) {
  if (s.empty())
    return std::unexpected(std::string("empty ") + std::string(what) + " version number");
  // A leading zero is refused, so "00" and "07" fail, while "0" alone passes.
  if (s.size() > 1 && s[0] == '0')
    return std::unexpected(std::string("invalid leading zero in ") + std::string(what) +
                           " version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // This catches trailing characters, as in "1x". It also catches values too large for 64 bits,
  // which from_chars reports as out of range.
  if (ec != std::errc() || p != s.data() + s.size())
    return std::unexpected(std::string("invalid ") + std::string(what) + " version number");
  return v;
}

constexpr std::string_view kThreeNumbers = "expected three version numbers";
}  // namespace

std::expected<SemVer, Error> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The "+" split must come before the "-" split, because build metadata may itself hold "-". For
  // "1.0.0+a-b", the build is "a-b" and the rest "1.0.0" has no dash.
  if (auto plus = rest.find('+'); plus != rest.npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return std::unexpected("invalid build metadata");
    rest = rest.substr(0, plus);
  }
  // Only the first "-" splits, so "1.0.0-rc-1" gives the pre-release "rc-1".
  if (auto dash = rest.find('-'); dash != rest.npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return std::unexpected("invalid pre-release identifier");
    rest = rest.substr(0, dash);
  }
  auto d1 = rest.find('.');
  if (d1 == rest.npos) return std::unexpected(kThreeNumbers);
  auto d2 = rest.find('.', d1 + 1);
  if (d2 == rest.npos) return std::unexpected(kThreeNumbers);
  auto major = number(rest.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = number(rest.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = number(rest.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}
}  // namespace dn
