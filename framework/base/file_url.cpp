#include "framework/base/file_url.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "framework/base/percent.hpp"

namespace dn {
namespace {
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Bytes written as %XX in a path: controls, space, the characters that
// would end or confuse the path, and every byte outside ASCII.
bool encoded_in_path(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// One IPv4 part: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    base = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    const int d = hex_digit_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // already too large
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = s.find('.', i);
    if (j == std::string_view::npos) {
      parts.push_back(s.substr(i));
      return parts;
    }
    parts.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t free_bytes = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * free_bytes))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// The host of a file URL. Only whether it is local matters to the callers,
// so a name outside ASCII is kept as written instead of being mapped.
std::optional<std::string> parse_host(std::string_view buffer) {
  if (buffer.starts_with('[')) {
    if (!buffer.ends_with(']')) return std::nullopt;
    std::string out;
    for (char c : buffer) out += lower(c);
    return out;
  }
  std::string host = percent_decode(buffer);
  bool ascii = true;
  for (char& c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    c = lower(c);
  }
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host) {
    if (forbidden_in_domain(c)) return std::nullopt;
  }
  if (!ascii) {
    // Compatibility forms such as full-width letters map to ASCII; only
    // whether the name becomes "localhost" matters.
    utf8proc_uint8_t* mapped = nullptr;
    const auto n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(host.data()),
                     static_cast<utf8proc_ssize_t>(host.size()), &mapped,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT |
                                                    UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    const bool local = n > 0 && std::string_view(reinterpret_cast<char*>(mapped),
                                                 static_cast<std::size_t>(n)) == "localhost";
    std::free(mapped);
    if (local) return std::string();
    return host;
  }
  if (ends_in_number(host)) return parse_ipv4(host);
  if (host == "localhost") return std::string();
  return host;
}
}  // namespace

std::expected<FileUrl, Error> parse_file_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  if (input.size() < 5 || !iequals(std::string_view(input).substr(0, 5), "file:")) {
    return std::unexpected(Error(ErrorKind::Unsupported, "not a file URL"));
  }
  const std::string_view rest = std::string_view(input).substr(5);
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  auto ends_path = [&](char c) { return slash(c) || c == '?' || c == '#'; };

  FileUrl url;
  std::size_t i = 0;
  std::string buffer;
  if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
    // The host runs to the next separator, query or fragment.
    std::size_t j = 2;
    while (j < rest.size() && !ends_path(rest[j])) ++j;
    const std::string_view written = rest.substr(2, j - 2);
    if (is_drive_letter(written)) {
      buffer = std::string(written);  // a drive letter begins the path instead
    } else if (!written.empty()) {
      auto host = parse_host(written);
      if (!host) return std::unexpected(Error(ErrorKind::Invalid, "invalid host in a file URL"));
      url.host = std::move(*host);
    }
    i = j;
    if (buffer.empty() && i < rest.size() && slash(rest[i])) ++i;
  } else if (!rest.empty() && slash(rest[0])) {
    i = 1;
  }

  std::vector<std::string> segments;
  auto shorten = [&] {
    if (segments.size() == 1 && is_normalized_drive_letter(segments[0])) return;
    if (!segments.empty()) segments.pop_back();
  };
  for (;; ++i) {
    const bool end = i >= rest.size() || rest[i] == '?' || rest[i] == '#';
    if (!end && !slash(rest[i])) {
      const auto c = static_cast<unsigned char>(rest[i]);
      if (encoded_in_path(c)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        buffer += '%';
        buffer += kHex[c >> 4];
        buffer += kHex[c & 15];
      } else {
        buffer += static_cast<char>(c);
      }
      continue;
    }
    if (double_dot(buffer)) {
      shorten();
      if (end) segments.emplace_back();
    } else if (single_dot(buffer)) {
      if (end) segments.emplace_back();
    } else {
      if (segments.empty() && is_drive_letter(buffer)) buffer[1] = ':';
      segments.push_back(buffer);
    }
    buffer.clear();
    if (end) break;
  }
  for (const std::string& segment : segments) {
    url.path += '/';
    url.path += segment;
  }
  if (url.path.empty()) url.path.push_back('/');
  return url;
}
}  // namespace dn
