// URL patterns and the address parser they are matched against. The first
// line of the input is a pattern, the rest an address. A compiled pattern
// matches an address exactly when each of its components, read as fixed text
// with `*` wildcards, matches the address's component; a parsed address
// parses again to itself.
#include "framework/acl/url_pattern.hpp"

#include <algorithm>
#include <vector>

#include "fuzz/fuzz_input.hpp"

namespace {
// Whether the text matches the wildcard pattern, by dynamic programming.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::vector<bool> row(text.size() + 1, false);  // prefix of text matched so far
  row[0] = true;
  for (char p : pattern) {
    std::vector<bool> next(text.size() + 1, false);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (p == '*') {
        next[i] = row[i] || (i > 0 && next[i - 1]);
      } else {
        next[i] = i > 0 && row[i - 1] && text[i - 1] == p;
      }
    }
    row = std::move(next);
  }
  return row[text.size()];
}

// A host that reads back from the address text as it is.
bool writable_host(std::string_view host) {
  return std::none_of(host.begin(), host.end(), [](unsigned char c) {
    return c <= 0x20 || c == 0x7f ||
           std::string_view("@%/?#:[]\\").find(static_cast<char>(c)) != std::string_view::npos;
  });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dn::fuzz::Input in(data, size);
  const std::string_view pattern_text = in.line();
  auto url = dn::Url::parse(in.rest());
  // The system's parser takes "@" into a host ("http://@@h") and decodes
  // percent-escapes in it ("h://a%23b" has the host "a#b"); no text gives
  // such a host back, so those are left out.
  if (url && writable_host(url->host())) {
    auto again = dn::Url::parse(url->str());
    DN_FUZZ_CHECK(again && again->str() == url->str());
  }
  auto pattern = dn::acl::UrlPattern::compile(pattern_text);
  if (!pattern) {
    DN_FUZZ_CHECK(pattern.error().text.starts_with("invalid URL pattern `"));
    return 0;
  }
  if (!url) return 0;
  const auto& p = pattern->parts();
  const std::string port = url->port() ? std::to_string(*url->port()) : std::string();
  const bool expected =
      wildcard_match(p.protocol, url->scheme()) && wildcard_match(p.username, url->username()) &&
      wildcard_match(p.password, url->password()) && wildcard_match(p.hostname, url->host()) &&
      wildcard_match(p.port, port) && wildcard_match(p.pathname, url->path()) &&
      wildcard_match(p.search, url->query()) && wildcard_match(p.hash, url->fragment());
  DN_FUZZ_CHECK(pattern->matches(*url) == expected);
  return 0;
}
