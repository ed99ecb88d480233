/*
 * parse_url_parts trims the text, drops tabs and newlines, and reads and lowercases the scheme. It
 * then goes one of four ways: file URLs through parse_file, other special schemes and "//" forms
 * through parse_authority, a rooted path through parse_path, or an opaque path. parse_host reads
 * bracketed IPv6, percent-encodes opaque hosts, and maps domains through ICU's IDNA, rereading
 * those that end in a number as IPv4. Paths resolve dot segments as they are split. Credentials
 * are skipped, the port is checked but not stored, and the query and fragment are cut off.
 */
#include "framework/base/file_url.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "framework/base/percent.hpp"
#include "framework/base/utf8.hpp"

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
  // Everything up to space and from DEL up is encoded: "a b" becomes "a%20b".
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
  // Both "C:" and "c|" are drive letters; only the colon form counts as normalised.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  // Encoded dots count in either case: "%2E" is a single dot, ".%2e" a double one.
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
    // A digit beyond the base fails the part: "08" and decimal "1a" are no numbers.
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Clamping keeps a long digit run from overflowing; the clamped value is still too large for
    // parse_ipv4 to take.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // already too large
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  // Empty parts are kept and there is always at least one: "a..b." splits into "a", "", "b", "".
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
  // One trailing dot is ignored, so "1.2.3.4." looks at "4"; an empty host is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  // "09" counts as a number by its digits although ipv4_number fails it, so such a host is then
  // refused by parse_ipv4.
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
    // Every number but the last must fit one byte.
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

// Code points that no host holds.
bool forbidden_in_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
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

// Code points that no domain holds: those, the other controls, "%" and DEL.
bool forbidden_in_domain(unsigned char c) {
  return forbidden_in_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Controls and bytes outside ASCII, which opaque hosts and paths encode.
bool outside_visible_ascii(unsigned char c) { return c < 0x20 || c > 0x7E; }

// An IPv6 address between the brackets, serialised in its shortest form.
std::optional<std::string> parse_ipv6(std::string_view s) {
  // Eight 16-bit pieces; compress holds the piece index just past where "::" stood.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == ':') {
    if (i + 1 >= n || s[i + 1] != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (i < n) {
    if (piece == 8) return std::nullopt;
    if (s[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth leaves a digit at s[i], which is refused below.
    while (length < 4 && i < n && hex_digit_value(s[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(s[i]));
      ++i;
      ++length;
    }
    if (i < n && s[i] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // Steps back over the digits just read so that they are read again as the first decimal
      // number.
      i -= length;
      // The dotted form needs the last two pieces free, so it can start no later than piece 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (i < n) {
        if (numbers_seen > 0) {
          if (s[i] != '.' || numbers_seen >= 4) return std::nullopt;
          ++i;
        }
        if (i >= n || !is_digit(s[i])) return std::nullopt;
        int part = -1;
        while (i < n && is_digit(s[i])) {
          // part is 0 only after a lone leading 0, so "01" is refused while "0" passes.
          if (part == 0) return std::nullopt;  // a leading zero
          part = (part < 0 ? 0 : part * 10) + (s[i] - '0');
          if (part > 255) return std::nullopt;
          ++i;
        }
        // Two numbers fill one piece, high byte first: "1.2" gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (i < n && s[i] == ':') {
      ++i;
      // A colon at the very end is refused.
      if (i >= n) return std::nullopt;
    } else if (i < n) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The pieces after "::" move to the end. For "1::2": address[0] = 1, compress = 2, address[2]
    // = 2 and piece = 3, so one swap puts 2 in address[7] and leaves 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    for (std::size_t at = 7; at != 0 && swaps > 0; --at, --swaps) {
      std::swap(address[at], address[*compress + swaps - 1]);
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> run_start;
  std::size_t run_length = 1;
  for (std::size_t at = 0; at < 8;) {
    std::size_t end = at;
    while (end < 8 && address[end] == 0) ++end;
    // A strict comparison keeps the first of equal runs: 1:0:0:2:0:0:3:4 gives "[1::2:0:0:3:4]".
    if (end - at > run_length) {
      run_start = at;
      run_length = end - at;
    }
    at = end == at ? at + 1 : end;
  }
  std::string out = "[";
  for (std::size_t at = 0; at < 8; ++at) {
    if (run_start && at == *run_start) {
      // The piece before the run already ended with ":", so one more makes "::"; at index 0 both
      // colons are written here.
      out += at == 0 ? "::" : ":";
      at += run_length - 1;
      continue;
    }
    out += fmt::format("{:x}", address[at]);
    if (at != 7) out += ':';
  }
  out += ']';
  return out;
}

// The IDNA mapping of a domain to ASCII, lenient as browsers are: hyphens
// anywhere and labels of any length, empty ones included. None when the
// domain holds a character that no domain may hold or maps to nothing.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  // An ASCII domain with no "xn--" label is only lowercased, without ICU; its characters are
  // checked by the caller.
  if (plain) {
    bool punycode = false;
    for (std::string_view label : split_dots(domain)) {
      punycode = punycode || (label.size() >= 4 && iequals(label.substr(0, 4), "xn--"));
    }
    if (!punycode) {
      std::string out = domain;
      for (char& c : out) c = lower(c);
      return out;
    }
  }
  // Made once on first use; when ICU cannot make it, every domain that needs it is refused.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (!idna) return std::nullopt;
  // Errors of label and domain length, empty labels and hyphen placement are let through; any
  // other error refuses the domain.
  constexpr std::uint32_t kTolerated =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // The first buffer is a guess; on overflow ICU reports the length it needs and the second
  // attempt uses exactly that.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kTolerated) != 0 || length <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// A host as the scheme reads it: special schemes take a domain or an IP
// address, the others an opaque host kept as written, its controls and
// characters outside ASCII percent-encoded.
std::optional<std::string> parse_host(std::string_view buffer, bool special) {
  if (buffer.starts_with('[')) {
    // A "[" without a closing "]" is refused; the text inside must be IPv6.
    if (!buffer.ends_with(']')) return std::nullopt;
    return parse_ipv6(buffer.substr(1, buffer.size() - 2));
  }
  if (!special) {
    for (unsigned char c : buffer) {
      if (forbidden_in_host(c)) return std::nullopt;
    }
    // "%" is not forbidden here, so escapes already in an opaque host stay as written.
    return percent_encode(buffer, outside_visible_ascii);
  }
  // Bytes that are not UTF-8 decode to U+FFFD, which no domain may hold.
  const std::string domain = percent_decode(buffer);
  // Decoding comes first, so "ex%41mple.com" is mapped as "exAmple.com" and comes out
  // "example.com".
  if (!utf8::is_valid(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (forbidden_in_domain(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::unexpected<Error> not_a_url(std::string_view why) {
  // Every parse failure is ErrorKind::Invalid with a short reason.
  return std::unexpected(Error(ErrorKind::Invalid, std::string(why)));
}

// The path from rest[i] on, to the query or the fragment: segments behind
// "/" (or "\" in a special scheme), dot segments resolved. `segments`
// may already hold a file URL's drive letter.
std::string parse_path(std::string_view rest, std::size_t i, bool special, bool file,
                       std::string buffer = {}) {
  auto separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string> segments;
  auto shorten = [&] {
    if (file && segments.size() == 1 && is_normalized_drive_letter(segments[0])) return;
    if (!segments.empty()) segments.pop_back();
  };
  for (;; ++i) {
    const bool end = i >= rest.size() || rest[i] == '?' || rest[i] == '#';
    if (!end && !separator(rest[i])) {
      const auto c = static_cast<unsigned char>(rest[i]);
      if (encoded_in_path(c)) {
        append_percent_encoded(buffer, c);
      } else {
        buffer += static_cast<char>(c);
      }
      continue;
    }
    if (double_dot(buffer)) {
      shorten();
      // A dot segment at the end leaves an empty last segment, so "/a/b/.." becomes "/a/" and not
      // "/a".
      if (end) segments.emplace_back();
    } else if (single_dot(buffer)) {
      if (end) segments.emplace_back();
    } else {
      // Only the first segment of a file path is taken as a drive letter, and "c|" is written
      // "c:".
      if (file && segments.empty() && is_drive_letter(buffer)) buffer[1] = ':';
      segments.push_back(buffer);
    }
    buffer.clear();
    if (end) break;
  }
  std::string path;
  for (const std::string& segment : segments) {
    path += '/';
    path += segment;
  }
  return path;
}

// After "file:": a host when two separators follow, then the path.
std::expected<UrlParts, Error> parse_file(std::string_view rest) {
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  auto ends_path = [&](char c) { return slash(c) || c == '?' || c == '#'; };
  UrlParts url{"file", std::string(), {}, false};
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
      auto host = parse_host(written, true);
      if (!host) return not_a_url("invalid host in a file URL");
      if (*host != "localhost") url.host = std::move(*host);
    }
    i = j;
    // The separator after the host is skipped, or parse_path would take the empty text before it
    // as a first segment and give "//p".
    if (buffer.empty() && i < rest.size() && slash(rest[i])) ++i;
  } else if (!rest.empty() && slash(rest[0])) {
    i = 1;
  }
  url.path = parse_path(rest, i, true, true, std::move(buffer));
  if (url.path.empty()) url.path.push_back('/');
  return url;
}

// After the "//" (or, in a special scheme, any run of separators): the
// authority, whose host follows the last "@" and ends at a ":" outside
// brackets, then the path.
std::expected<UrlParts, Error> parse_authority(UrlParts url, std::string_view rest, bool special) {
  std::size_t end = 0;
  // The authority ends at the path, query or fragment; a backslash ends it only in a special
  // scheme.
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\')) {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  // Everything up to the last "@" is dropped: "a@b@h" leaves "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return not_a_url("credentials without a host");
  }
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // Only a colon outside brackets starts the port, so "[::1]:80" splits after "]".
  for (std::size_t k = 0; k < authority.size() && colon == std::string_view::npos; ++k) {
    if (authority[k] == '[') in_brackets = true;
    if (authority[k] == ']') in_brackets = false;
    if (authority[k] == ':' && !in_brackets) colon = k;
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty() && (special || colon != std::string_view::npos)) {
    return not_a_url("missing host");
  }
  auto parsed = parse_host(host, special);
  if (!parsed) return not_a_url("invalid host");
  url.host = std::move(*parsed);
  if (colon != std::string_view::npos) {
    std::uint32_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      if (!is_digit(c)) return not_a_url("invalid port");
      // Capping at 65536 keeps long digit runs from overflowing and still fails the range check;
      // an empty port passes.
      port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
    }
    if (port > 65535) return not_a_url("port out of range");
  }
  std::size_t i = end;
  if (special) {
    // One separator after the authority is consumed so that the path does not start with an empty
    // segment.
    if (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
    url.path = parse_path(rest, i, true, false);
  } else if (i < rest.size() && rest[i] == '/') {
    url.path = parse_path(rest, i + 1, false, false);
  }
  return url;
}
}  // namespace

// Leading and trailing controls and spaces are trimmed and tabs and newlines removed anywhere, so
// a newline typed inside "http" is simply dropped.
std::expected<UrlParts, Error> parse_url_parts(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  // The scheme: a letter, then letters, digits, "+", "-" and ".", then ":".
  if (input.empty() || !is_alpha(input[0])) return not_a_url("no scheme");
  // The scheme must end in ":": "svn+ssh:x" has one, while "1http:" and a bare "http" have none.
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return not_a_url("no scheme");
  UrlParts url;
  for (std::size_t k = 0; k < colon; ++k) url.scheme += lower(input[k]);
  const std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(url.scheme);
  // file is special too but has its own host and drive-letter rules, so it is handled before the
  // other special schemes.
  if (url.scheme == "file") return parse_file(rest);
  if (special) {
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
    return parse_authority(std::move(url), rest.substr(i), true);
  }
  // A non-special scheme has an authority only when "//" follows the colon.
  if (rest.starts_with("//")) return parse_authority(std::move(url), rest.substr(2), false);
  if (rest.starts_with('/')) {
    url.path = parse_path(rest, 1, false, false);
    return url;
  }
  // An opaque path, its controls and characters outside ASCII encoded.
  url.opaque_path = true;
  // The opaque path ends at the query or fragment: "mailto:x@y?s" gives the path "x@y".
  url.path = percent_encode(rest.substr(0, rest.find_first_of("?#")), outside_visible_ascii);
  return url;
}
}  // namespace dn
