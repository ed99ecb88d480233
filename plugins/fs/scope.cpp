#include "plugins/fs/scope.hpp"

#include <fmt/format.h>

#include <system_error>

namespace dn::plugins::fs {
namespace stdfs = std::filesystem;

namespace {
constexpr std::string_view kRecursiveComponent =
    "recursive wildcards must form a single path component";
constexpr std::string_view kWildcardKinds = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kInvalidRange = "invalid range pattern";

// Code points of a text; an invalid byte becomes a value no valid text holds.
std::u32string decode(std::string_view text, bool* valid = nullptr) {
  std::u32string out;
  if (valid) *valid = true;
  std::size_t i = 0;
  auto bad = [&](unsigned char c) {
    if (valid) *valid = false;
    out.push_back(0x110000u + c);
    ++i;
  };
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > text.size()) {
      bad(c);
      continue;
    }
    char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      auto n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (n & 0x3F);
    }
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad(c);
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

char32_t fold(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
char32_t other_case(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  return c;
}

std::vector<std::u32string> split(const std::u32string& text) {
  std::vector<std::u32string> parts(1);
  for (char32_t c : text) {
    if (c == U'/') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

std::string syntax_error(std::size_t position, std::string_view reason) {
  return fmt::format("invalid glob pattern: Pattern syntax error near position {}: {}", position,
                     reason);
}
}  // namespace

struct PathGlob::Token {
  enum class Kind { Char, Any, Star, Class } kind = Kind::Char;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool matches(char32_t x) const {
    switch (kind) {
      case Kind::Char:
        return fold(c) == fold(x);
      case Kind::Any:
        return true;
      case Kind::Star:
        return true;
      case Kind::Class: {
        const char32_t alt = other_case(x);
        bool in = false;
        for (auto [lo, hi] : ranges) {
          if ((lo <= x && x <= hi) || (lo <= alt && alt <= hi)) in = true;
        }
        return in != negated;
      }
    }
    return false;
  }
  bool wildcard() const { return kind != Kind::Char; }
};

struct PathGlob::Component {
  bool recursive = false;
  std::vector<Token> tokens;

  bool matches(const std::u32string& s, bool dot_rule) const {
    const std::size_t n = s.size(), m = tokens.size();
    std::size_t p = 0, i = 0, star_p = m, star_i = 0;
    auto dot_blocked = [&](std::size_t at) { return dot_rule && at == 0 && s[0] == U'.'; };
    while (i < n) {
      if (p < m && tokens[p].kind == Token::Kind::Star) {
        star_p = p++;
        star_i = i;
        continue;
      }
      if (p < m && tokens[p].matches(s[i]) && !(tokens[p].wildcard() && dot_blocked(i))) {
        ++p;
        ++i;
        continue;
      }
      if (star_p < m && !dot_blocked(star_i)) {
        i = ++star_i;
        p = star_p + 1;
        continue;
      }
      return false;
    }
    while (p < m && tokens[p].kind == Token::Kind::Star) ++p;
    return p == m;
  }
};

std::expected<PathGlob, std::string> PathGlob::compile(std::string_view text) {
  const std::u32string chars = decode(text);
  auto components = std::make_shared<std::vector<Component>>();
  std::size_t start = 0;  // position of the component's first character
  for (const std::u32string& part : split(chars)) {
    Component comp;
    if (part == U"**") {
      comp.recursive = true;
      components->push_back(std::move(comp));
      start += part.size() + 1;
      continue;
    }
    for (std::size_t i = 0; i < part.size();) {
      const char32_t c = part[i];
      if (c == U'*') {
        std::size_t run = 0;
        while (i + run < part.size() && part[i + run] == U'*') ++run;
        if (run >= 3) return std::unexpected(syntax_error(start + i + 2, kWildcardKinds));
        if (run == 2) return std::unexpected(syntax_error(start + i, kRecursiveComponent));
        comp.tokens.push_back({Token::Kind::Star, 0, false, {}});
        ++i;
      } else if (c == U'?') {
        comp.tokens.push_back({Token::Kind::Any, 0, false, {}});
        ++i;
      } else if (c == U'[') {
        Token token{Token::Kind::Class, 0, false, {}};
        std::size_t j = i + 1;
        if (j < part.size() && part[j] == U'!') {
          token.negated = true;
          ++j;
        }
        bool first = true, closed = false;
        while (j < part.size()) {
          if (part[j] == U']' && !first) {
            closed = true;
            break;
          }
          first = false;
          char32_t lo = part[j];
          if (j + 2 < part.size() && part[j + 1] == U'-' && part[j + 2] != U']') {
            char32_t hi = part[j + 2];
            if (hi < lo) return std::unexpected(syntax_error(start + i, kInvalidRange));
            token.ranges.emplace_back(lo, hi);
            j += 3;
          } else {
            token.ranges.emplace_back(lo, lo);
            ++j;
          }
        }
        if (!closed) return std::unexpected(syntax_error(start + i, kInvalidRange));
        comp.tokens.push_back(std::move(token));
        i = j + 1;
      } else {
        comp.tokens.push_back({Token::Kind::Char, c, false, {}});
        ++i;
      }
    }
    components->push_back(std::move(comp));
    start += part.size() + 1;
  }
  PathGlob glob;
  glob.text_ = std::string(text);
  glob.components_ = std::move(components);
  return glob;
}

namespace {
// Whether pattern components from `p` match path components from `s`.
template <class Component>
bool match_from(const std::vector<Component>& pat, std::size_t p,
                const std::vector<std::u32string>& path, std::size_t s, bool dot_rule) {
  if (p == pat.size()) return s == path.size();
  const Component& comp = pat[p];
  if (!comp.recursive) {
    return s < path.size() && comp.matches(path[s], dot_rule) &&
           match_from(pat, p + 1, path, s + 1, dot_rule);
  }
  // A trailing "**" stands for at least one component: F/** is not F.
  const bool last = p + 1 == pat.size();
  for (std::size_t k = s;; ++k) {
    if ((!last || k > s) && match_from(pat, p + 1, path, k, dot_rule)) return true;
    if (k == path.size()) return false;
    if (dot_rule && !path[k].empty() && path[k][0] == U'.') return false;
  }
}
}  // namespace

bool PathGlob::matches(std::string_view path, bool literal_leading_dot) const {
  bool valid = true;
  const std::u32string chars = decode(path, &valid);
  if (!valid) return false;
  return match_from(*components_, 0, split(chars), 0, literal_leading_dot);
}

std::string escape_glob(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '?' || c == '*' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

stdfs::path normalise(const stdfs::path& path) {
  const std::string& text = path.native();
  std::string out;
  if (!text.empty() && text[0] == '/') out = "/";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string_view part(text.data() + i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

std::optional<stdfs::path> canonical_form(const stdfs::path& path) {
  std::vector<stdfs::path> parts(path.begin(), path.end());
  for (std::size_t k = parts.size(); k > 0; --k) {
    stdfs::path head;
    for (std::size_t i = 0; i < k; ++i) head /= parts[i];
    std::error_code ec;
    if (!stdfs::exists(head, ec)) continue;
    stdfs::path canon = stdfs::canonical(head, ec);
    if (ec) continue;
    for (std::size_t i = k; i < parts.size(); ++i) canon /= parts[i];
    return canon;
  }
  return std::nullopt;
}

void PatternSet::insert(PathGlob glob) {
  for (const PathGlob& held : globs_) {
    if (held.text() == glob.text()) return;
  }
  globs_.push_back(std::move(glob));
}

bool PatternSet::matches(const stdfs::path& path, bool literal_leading_dot) const {
  if (globs_.empty()) return false;
  stdfs::path p = path;
  std::error_code ec;
  if (stdfs::is_symlink(stdfs::symlink_status(p, ec))) {
    stdfs::path target = stdfs::read_symlink(p, ec);
    if (ec) return false;
    // A relative target is relative to the link's own folder, as the system
    // reads it, not to the current folder.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  if (stdfs::exists(p, ec)) {
    p = stdfs::canonical(p, ec);
    if (ec) return false;
  }
  const std::string text = normalise(p).native();
  for (const PathGlob& glob : globs_) {
    if (glob.matches(text, literal_leading_dot)) return true;
  }
  return false;
}

void RuntimeScope::add_exact(std::string_view text, std::string_view suffix) {
  std::vector<PathGlob> globs;
  auto add = [&](const std::string& pattern) {
    if (auto glob = PathGlob::compile(pattern)) globs.push_back(std::move(*glob));
  };
  const std::string escaped = escape_glob(text);
  add(escaped);
  if (!suffix.empty()) add(escaped + std::string(suffix));
  if (auto canon = canonical_form(stdfs::path(std::string(text)))) {
    const std::string escaped_canon = escape_glob(canon->native());
    add(escaped_canon);
    if (!suffix.empty()) add(escaped_canon + std::string(suffix));
  }
  std::lock_guard lock(allow_mutex_);
  for (PathGlob& glob : globs) allow_.insert(std::move(glob));
}

void RuntimeScope::allow_file(const stdfs::path& path) { add_exact(path.native(), ""); }

void RuntimeScope::allow_folder(const stdfs::path& path, bool recursive) {
  const std::string& text = path.native();
  const bool slash = !text.empty() && text.back() == '/';
  // The suffix is added to the escaped text; its canonical form never ends
  // with a separator except for the root.
  std::string_view suffix = recursive ? "/**" : "/*";
  if (slash) suffix.remove_prefix(1);
  add_exact(text, suffix);
}

bool RuntimeScope::is_denied(const stdfs::path& path, bool literal_leading_dot) const {
  std::lock_guard lock(deny_mutex_);
  return deny_.matches(path, literal_leading_dot);
}

bool RuntimeScope::is_allowed(const stdfs::path& path, bool literal_leading_dot) const {
  if (is_denied(path, literal_leading_dot)) return false;
  std::lock_guard lock(allow_mutex_);
  return allow_.matches(path, true);
}

std::expected<ResolvedEntry, std::string> resolve_entry(const Json& entry,
                                                        const PathResolver& resolver) {
  const Json* text = nullptr;
  if (entry.is_string()) {
    text = &entry;
  } else if (entry.is_object() && entry.size() == 1 && entry.contains("path") &&
             entry["path"].is_string()) {
    text = &entry["path"];
  } else {
    return std::unexpected(
        fmt::format("invalid path entry: expected a path or an object with the one key `path`, "
                    "found {}",
                    entry.dump()));
  }
  const stdfs::path written(text->get<std::string>());
  stdfs::path out;
  bool first = true;
  for (const stdfs::path& part : written) {
    if (first) {
      first = false;
      if (auto dir = base_directory_from_variable(part.native())) {
        auto folder = resolver.resolve(*dir);
        if (!folder) {
          if (folder.error() == kUnknownPath) return ResolvedEntry{};
          return std::unexpected(folder.error());
        }
        out = *folder;
        continue;
      }
    } else if (part == "..") {
      continue;
    }
    out /= part;
  }
  return ResolvedEntry{std::move(out)};
}

std::expected<CapabilityScope, std::string> CapabilityScope::build(const ResolvedScope& entries) {
  CapabilityScope scope;
  auto compile_into = [](const std::vector<ResolvedEntry>& from,
                         PatternSet& into) -> std::expected<void, std::string> {
    for (const ResolvedEntry& entry : from) {
      if (!entry.path) continue;
      const stdfs::path normal = normalise(*entry.path);
      auto glob = PathGlob::compile(normal.native());
      if (!glob) return std::unexpected(glob.error());
      into.insert(std::move(*glob));
      if (auto canon = canonical_form(normal)) {
        auto second = PathGlob::compile(canon->native());
        if (!second) return std::unexpected(second.error());
        into.insert(std::move(*second));
      }
    }
    return {};
  };
  if (auto ok = compile_into(entries.allow, scope.allow_); !ok) return std::unexpected(ok.error());
  if (auto ok = compile_into(entries.deny, scope.deny_); !ok) return std::unexpected(ok.error());
  return scope;
}

bool CapabilityScope::is_denied(const stdfs::path& path, bool literal_leading_dot) const {
  return deny_.matches(path, literal_leading_dot);
}

bool CapabilityScope::is_allowed(const stdfs::path& path, bool literal_leading_dot) const {
  return !is_denied(path, literal_leading_dot) && allow_.matches(path, literal_leading_dot);
}

std::string forbidden_path(const stdfs::path& path) { return "forbidden path: " + path.native(); }

std::expected<void, std::string> check_scope(const RuntimeScope& runtime,
                                             const ResolvedScope& entries, const stdfs::path& path,
                                             bool literal_leading_dot) {
  auto capability = CapabilityScope::build(entries);
  if (!capability) return std::unexpected(capability.error());
  if (runtime.is_denied(path, literal_leading_dot) ||
      capability->is_denied(path, literal_leading_dot)) {
    return std::unexpected(forbidden_path(path));
  }
  if (runtime.is_allowed(path, literal_leading_dot) ||
      capability->is_allowed(path, literal_leading_dot)) {
    return {};
  }
  return std::unexpected(forbidden_path(path));
}
}  // namespace dn::plugins::fs
