/*
 * Parses a URL with GLib in encoded mode and keeps the parts. The scheme, and for a few known
 * schemes the host, are lower-cased, and a port equal to the scheme's default is dropped. A
 * serialised text is then rebuilt from the parts; equality and without_scheme work on that text
 * alone.
 */
#include "framework/base/url.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "framework/base/error.hpp"
#include "framework/base/glib_owned.hpp"

namespace dn {
namespace {
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}
std::string str_or_empty(const char* s) { return s ? s : ""; }
}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::expected<Url, Error> Url::parse(std::string_view text) {
  std::string input(text);
  GError* error = nullptr;
  // In encoded mode, percent escapes stay as written, so every stored part holds encoded text. The
  // GOwned wrapper unrefs the GUri when parse returns.
  const GOwned<GUri, g_uri_unref> owned(
      g_uri_parse(input.c_str(),
                  static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD |
                                         G_URI_FLAGS_SCHEME_NORMALIZE),
                  &error));
  GUri* uri = owned.get();
  if (!uri) return std::unexpected(message_of(GErrorOwned(error), "invalid URL"));
  Url url;
  url.scheme_ = lower(str_or_empty(g_uri_get_scheme(uri)));
  url.host_ = str_or_empty(g_uri_get_host(uri));
  if (url.scheme_ == "http" || url.scheme_ == "https" || url.scheme_ == "ws" ||
      url.scheme_ == "wss" || url.scheme_ == "ftp" || url.scheme_ == "file") {
    url.host_ = lower(url.host_);
    if (url.scheme_ != "file" && url.host_.empty()) return std::unexpected("empty host");
  }
  int port = g_uri_get_port(uri);
  if (port >= 0 && default_port(url.scheme_) != static_cast<std::uint16_t>(port)) {
    url.port_ = static_cast<std::uint16_t>(port);
  }
  url.path_ = str_or_empty(g_uri_get_path(uri));
  if (url.path_.empty() && default_port(url.scheme_)) url.path_ = "/";
  url.query_ = str_or_empty(g_uri_get_query(uri));
  url.user_ = str_or_empty(g_uri_get_user(uri));
  url.password_ = str_or_empty(g_uri_get_password(uri));
  url.fragment_ = str_or_empty(g_uri_get_fragment(uri));

  std::string out = url.scheme_ + ":";
  const bool has_user = !url.user_.empty() || !url.password_.empty();
  // A path that does not begin with "/" cannot follow a host ("file:x").
  const bool rooted = url.path_.empty() || url.path_.starts_with('/');
  if (!url.host_.empty() || has_user || url.port_ ||
      (rooted && (url.scheme_ == "file" || default_port(url.scheme_)))) {
    out += "//";
    if (has_user) {
      out += url.user_;
      if (!url.password_.empty()) out += ":" + url.password_;
      out += "@";
    }
    out += url.host_;
    if (url.port_) out += ":" + std::to_string(*url.port_);
  } else if (url.path_.starts_with("//")) {
    // Without a host, a path that begins with "//" would read back as one.
    out += "/.";
  }
  out += url.path_;
  if (!url.query_.empty()) out += "?" + url.query_;
  if (!url.fragment_.empty()) out += "#" + url.fragment_;
  url.text_ = std::move(out);
  return url;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::without_scheme() const {
  std::string_view t = text_;
  // text_ is built in parse to begin with scheme_ and ":", which is why this prefix length
  // applies.
  t.remove_prefix(scheme_.size() + 1);
  if (t.starts_with("//")) t.remove_prefix(2);
  return std::string(t);
}

bool Url::same_origin(const Url& other) const {
  // User, path, query and fragment are ignored. Two URLs of a scheme with no default and no port
  // compare both ports as none, and so match.
  return scheme_ == other.scheme_ && host_ == other.host_ &&
         port_or_default() == other.port_or_default();
}
}  // namespace dn
