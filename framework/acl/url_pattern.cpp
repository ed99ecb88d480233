#include "framework/acl/url_pattern.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "framework/base/error.hpp"
#include "framework/base/percent.hpp"

namespace dn::acl {
namespace {
using Failure = std::unexpected<Error>;

// "invalid {part} pattern '{text}'".
Failure invalid_pattern(std::string_view part, std::string_view text) {
  return Failure(fmt::format("invalid {} pattern '{}'", part, text));
}

// The special schemes decide the default-port clearing, the "/" or empty default path and the
// search encode set.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

bool is_special(std::string_view scheme) {
  return std::ranges::find(kSpecialSchemes, scheme) != kSpecialSchemes.end();
}

// One component: fixed pieces with a wildcard between each two of them. A
// component without wildcards has one piece.
struct Component {
  // Never empty, because split_wildcards always yields at least one piece, so front and back are
  // valid. Empty pieces stand for wildcards that are adjacent or at an edge.
  std::vector<std::string> pieces;

  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i) out += '*';
      out += pieces[i];
    }
    return out;
  }

  bool matches(std::string_view s) const {
    const std::string& first = pieces.front();
    // Without a wildcard the whole string must equal the piece.
    if (pieces.size() == 1) return s == first;
    const std::string& last = pieces.back();
    // The first and last pieces are anchored, and the size check keeps them from overlapping, so
    // "a*a" refuses "a" even though "a" starts and ends with "a".
    if (s.size() < first.size() + last.size() || !s.starts_with(first) || !s.ends_with(last)) {
      return false;
    }
    // The leftmost place for each middle piece leaves the most room for the rest.
    std::size_t pos = first.size();
    std::size_t end = s.size() - last.size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
      // Searching only before end keeps a middle piece out of the text that the last piece claims.
      auto found = s.substr(0, end).find(pieces[i], pos);
      if (found == std::string_view::npos) return false;
      pos = found + pieces[i].size();
    }
    return true;
  }
};

std::vector<std::string> split_wildcards(std::string_view text) {
  // Starting with one empty piece keeps the result non-empty; "a**b" gives "a", "", "b", and "*"
  // gives "", "".
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// Percent-encode sets of the URL standard.
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '^' || c == '|';
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Casting to unsigned char keeps std::tolower defined for bytes above 0x7f.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) { return lower(a) == lower(b); }
// Dot segments may be percent-encoded in either case, so "%2E" and ".%2e" count.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// The standard's pathname canonicalisation of one fixed piece: the URL
// parser's path state (dot segments, path percent-encoding) over the piece,
// with "/-" in front of a piece that does not begin with "/" and taken off again.
std::string canonical_path_piece(std::string_view piece) {
  // Empty pieces, as between or around wildcards, stay empty instead of becoming "/-".
  if (piece.empty()) return {};
  bool leading_slash = piece.front() == '/';
  // The "/-" prefix gives a relative piece a first segment, so a leading ".." has nothing of the
  // piece to pop; the substr at the end removes the prefix again.
  std::string modified = leading_slash ? std::string(piece) : "/-" + std::string(piece);
  std::vector<std::string> path;
  // Skips the leading slash; each turn of the loop takes one segment, up to the next slash.
  std::string_view rest = std::string_view(modified).substr(1);
  while (true) {
    auto slash = rest.find('/');
    bool at_end = slash == std::string_view::npos;
    std::string_view segment = rest.substr(0, slash);
    // A dot segment at the end leaves an empty segment so the output keeps its trailing slash:
    // "/x/.." yields one empty segment and so "/".
    if (is_double_dot(segment)) {
      if (!path.empty()) path.pop_back();
      if (at_end) path.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) path.emplace_back();
    } else {
      path.push_back(percent_encode(segment, in_path_set));
    }
    if (at_end) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto& segment : path) out += "/" + segment;
  // Example: "a/./b" becomes "/-a/./b", then segments "-a" and "b", then "/-a/b", and finally
  // "a/b".
  return leading_slash ? out : out.substr(std::min<std::size_t>(2, out.size()));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_start(char ch) {
  auto c = static_cast<unsigned char>(ch);
  // A letter, "$", "_" or any byte from 0x80 up can start a group name, so ":id" is refused while
  // ":8080" passes.
  return std::isalpha(c) || c == '$' || c == '_' || c >= 0x80;
}

// Refuses the standard's syntax beyond fixed text and `*`.
std::optional<std::string> unsupported_syntax(std::string_view text) {
  // The scan covers the whole text before it is split, so these characters are refused in every
  // component.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '(' || c == ')') return "regular expression groups are not supported";
    if (c == '{' || c == '}') return "groups in braces are not supported";
    if (c == '\\') return "escapes are not supported";
    if (c == '+') return "the modifier `+` is not supported";
    // `*?` is refused, but a lone `?` is left for split to treat as the start of the search.
    if (c == '*' && next == '?') return "the modifier `?` is not supported";
    if (c == ':' && is_name_start(next)) return "named groups are not supported";
  }
  return std::nullopt;
}

std::expected<Component, Error> protocol_component(std::string_view text) {
  // The scheme is compared in lower case. Each non-empty piece must start with a letter and hold
  // only letters, digits, "-" and ".".
  Component comp{split_wildcards(lower(text))};
  for (const auto& piece : comp.pieces) {
    if (piece.empty()) continue;
    bool ok = std::isalpha(static_cast<unsigned char>(piece.front()));
    for (char c : piece)
      ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.');
    if (!ok) return invalid_pattern("protocol", text);
  }
  return comp;
}

std::expected<Component, Error> hostname_component(std::string_view text) {
  Component comp{split_wildcards(lower(text))};
  for (const auto& piece : comp.pieces) {
    for (char ch : piece) {
      auto c = static_cast<unsigned char>(ch);
      // These cases are checked before the general one so they get their own messages.
      if (c >= 0x80) return Failure("hostnames outside ASCII are not supported");
      if (c == '[' || c == ']') return Failure("IPv6 hostnames are not supported");
      // Control bytes, space, DEL and the listed delimiters are refused anywhere in the host.
      if (c <= 0x20 || c == 0x7f ||
          std::string_view("#%/:<>?@\\^|").find(ch) != std::string_view::npos) {
        return invalid_pattern("hostname", text);
      }
    }
  }
  // A host whose last label is a number is an IPv4 address; only its plain
  // dotted-decimal form is taken as written.
  if (comp.pieces.size() == 1) {
    std::string_view host = comp.pieces[0];
    std::string_view last = host.substr(host.rfind('.') + 1);  // npos + 1 is 0
    bool numeric = !last.empty() && (std::ranges::all_of(last, is_digit) || last.starts_with("0x"));
    if (numeric) {
      std::vector<std::string_view> labels;
      for (std::size_t start = 0;;) {
        auto dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
      }
      bool ok = labels.size() == 4 && std::ranges::all_of(labels, [](std::string_view label) {
                  // The three-digit limit also keeps std::stoi within range.
                  return !label.empty() && label.size() <= 3 &&
                         std::ranges::all_of(label, is_digit) &&
                         (label.size() == 1 || label.front() != '0') &&
                         std::stoi(std::string(label)) <= 255;
                });
      if (!ok) return Failure("IPv4 addresses other than four decimal numbers are not supported");
    }
  }
  return comp;
}

std::expected<Component, Error> port_component(std::string_view text) {
  Component comp{split_wildcards(text)};
  for (const auto& piece : comp.pieces) {
    // Pieces may hold only digits. An empty port, as left after the default is cleared, is one
    // empty piece and matches only a URL without a port.
    if (!std::ranges::all_of(piece, is_digit)) return invalid_pattern("port", text);
  }
  // The length check comes first so std::stoul never sees an oversized number; a port with a
  // wildcard skips the range check.
  if (comp.pieces.size() == 1 && !text.empty() &&
      (text.size() > 5 || std::stoul(std::string(text)) > 65535)) {
    return invalid_pattern("port", text);
  }
  return comp;
}

Component pathname_component(std::string_view text) {
  Component comp{split_wildcards(text)};
  for (std::size_t i = 0; i < comp.pieces.size(); ++i) {
    std::string& piece = comp.pieces[i];
    // The "/" right before a wildcard is the wildcard's prefix and is
    // canonicalised apart from the fixed text in front of it.
    bool prefix = i + 1 < comp.pieces.size() && piece.ends_with('/');
    if (prefix) piece.pop_back();
    // Each fixed piece is canonicalised on its own, so dot segments never cancel across a
    // wildcard.
    piece = canonical_path_piece(piece);
    if (prefix) piece += '/';
  }
  return comp;
}

std::expected<Component, Error> encoded_component(std::string_view text, std::string_view name,
                                                  bool (*in_set)(unsigned char)) {
  // Any `?` still present is refused; the search holds only the text after the first `?`.
  if (text.find('?') != std::string_view::npos) {
    return invalid_pattern(name, text);
  }
  Component comp{split_wildcards(text)};
  // Each fixed piece is encoded with the component's set, and the `*` separators come back only
  // through text().
  for (auto& piece : comp.pieces) piece = percent_encode(piece, in_set);
  return comp;
}

// The components of an absolute constructor string, before canonicalisation;
// std::nullopt where the string leaves a component out.
struct RawParts {
  std::string protocol;
  std::optional<std::string> username, password;
  std::string hostname, port;
  std::optional<std::string> pathname, search, hash;
};

std::expected<RawParts, Error> split(std::string_view text) {
  RawParts raw;
  auto colon = text.find(':');
  // The scheme must be non-empty and be followed directly by "//", so "mailto:x" and "/path" are
  // refused.
  if (colon == std::string_view::npos || colon == 0 || text.substr(colon + 1, 2) != "//") {
    return Failure(
        "a relative pattern needs a base address; only scheme://host patterns are supported");
  }
  raw.protocol = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  // The authority ends at the first "/", "?" or "#", and the rest holds path, search and hash in
  // that order.
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  if (auto at = authority.find('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // A second "@" after the userinfo is refused as a hostname error.
    if (authority.find('@') != std::string_view::npos) {
      return invalid_pattern("hostname", authority);
    }
    auto sep = userinfo.find(':');
    // A userinfo without ":" sets only the user name; the password stays left out and later
    // matches anything.
    raw.username = std::string(userinfo.substr(0, sep));
    if (sep != std::string_view::npos) raw.password = std::string(userinfo.substr(sep + 1));
  }
  // The first ":" of what remains of the authority starts the port, which stays empty when there
  // is none.
  auto port_sep = authority.find(':');
  raw.hostname = std::string(authority.substr(0, port_sep));
  if (port_sep != std::string_view::npos) raw.port = std::string(authority.substr(port_sep + 1));

  if (!rest.empty() && rest.front() == '/') {
    auto end = rest.find_first_of("?#");
    raw.pathname = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!rest.empty() && rest.front() == '?') {
    auto end = rest.find('#');
    // Takes the text after "?" up to "#"; end - 1 is its length because the search starts one byte
    // in.
    raw.search = std::string(rest.substr(1, end == std::string_view::npos ? rest.npos : end - 1));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (!rest.empty() && rest.front() == '#') raw.hash = std::string(rest.substr(1));
  return raw;
}
}  // namespace

// parts keeps the canonical text of each component beside its matcher.
struct UrlPattern::Compiled {
  std::string text;
  UrlPatternParts parts;
  Component protocol, username, password, hostname, port, pathname, search, hash;
};

std::expected<UrlPattern, Error> UrlPattern::compile(std::string_view text) {
  // Every failure is reported with the whole pattern text in front of its reason.
  auto fail = [&](const Error& reason) {
    return std::unexpected(fmt::format("invalid URL pattern `{}`: {}", text, reason));
  };
  if (auto reason = unsupported_syntax(text)) return fail(*reason);
  auto raw = split(text);
  if (!raw) return fail(raw.error());

  auto compiled = std::make_shared<Compiled>();
  compiled->text = std::string(text);
  auto protocol = protocol_component(raw->protocol);
  if (!protocol) return fail(protocol.error());
  compiled->protocol = std::move(*protocol);
  // A wildcard protocol such as "*" or "http*" matches a special scheme and so counts as special
  // for the path default and the search encoding.
  bool special = std::ranges::any_of(
      kSpecialSchemes, [&](std::string_view s) { return compiled->protocol.matches(s); });

  // The default port is compared with the protocol as written, before it is
  // canonicalised, as the standard does.
  if (is_special(raw->protocol) && default_port(raw->protocol) &&
      raw->port == std::to_string(*default_port(raw->protocol))) {
    raw->port.clear();
  }
  // Left out: user name, password, search and hash match anything; the path
  // is "/" (or empty for other schemes) when a search or hash follows, else
  // anything; the search is empty when a hash follows.
  if (!raw->pathname) {
    raw->pathname = (raw->search || raw->hash) ? (special ? "/" : "") : "*";
  }
  if (!raw->search) raw->search = raw->hash ? "" : "*";

  auto username = encoded_component(raw->username.value_or("*"), "username", in_userinfo_set);
  auto password = encoded_component(raw->password.value_or("*"), "password", in_userinfo_set);
  auto hostname = hostname_component(raw->hostname);
  auto port = port_component(raw->port);
  auto search =
      encoded_component(*raw->search, "search", special ? in_special_query_set : in_query_set);
  auto hash = encoded_component(raw->hash.value_or("*"), "hash", in_fragment_set);
  // Errors are checked in this fixed order, so the first failing component is reported; the
  // pathname cannot fail and is built afterwards.
  for (const auto* result : {&username, &password, &hostname, &port, &search, &hash}) {
    if (!*result) return fail(result->error());
  }
  compiled->username = std::move(*username);
  compiled->password = std::move(*password);
  compiled->hostname = std::move(*hostname);
  compiled->port = std::move(*port);
  compiled->pathname = pathname_component(*raw->pathname);
  compiled->search = std::move(*search);
  compiled->hash = std::move(*hash);

  auto& c = *compiled;
  // parts is filled from the canonical components, not from the raw text.
  c.parts = {c.protocol.text(), c.username.text(), c.password.text(), c.hostname.text(),
             c.port.text(),     c.pathname.text(), c.search.text(),   c.hash.text()};
  return UrlPattern(std::move(compiled));
}

bool UrlPattern::matches(const Url& url) const {
  const Compiled& c = *compiled_;
  // A URL without a port is compared as the empty string, which an emptied default port matches.
  std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  // The && chain stops at the first component that does not match.
  return c.protocol.matches(url.scheme()) && c.hostname.matches(url.host()) &&
         c.port.matches(port) && c.pathname.matches(url.path()) &&
         c.username.matches(url.username()) && c.password.matches(url.password()) &&
         c.search.matches(url.query()) && c.hash.matches(url.fragment());
}

const std::string& UrlPattern::text() const { return compiled_->text; }
const UrlPatternParts& UrlPattern::parts() const { return compiled_->parts; }
}  // namespace dn::acl
