#include "plugins/fs/scope.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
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

  bool matches(char32_t x, bool fold_case) const {
    switch (kind) {
      case Kind::Char:
        return fold_case ? fold(c) == fold(x) : c == x;
      case Kind::Any:
        return true;
      case Kind::Star:
        return true;
      case Kind::Class: {
        const char32_t alt = fold_case ? other_case(x) : x;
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

  bool matches(const std::u32string& s, bool dot_rule, bool fold_case) const {
    const std::size_t n = s.size(), m = tokens.size();
    std::size_t p = 0, i = 0, star_p = m, star_i = 0;
    auto dot_blocked = [&](std::size_t at) { return dot_rule && at == 0 && s[0] == U'.'; };
    while (i < n) {
      if (p < m && tokens[p].kind == Token::Kind::Star) {
        star_p = p++;
        star_i = i;
        continue;
      }
      if (p < m && tokens[p].matches(s[i], fold_case) &&
          !(tokens[p].wildcard() && dot_blocked(i))) {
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
                const std::vector<std::u32string>& path, std::size_t s, bool dot_rule,
                bool fold_case) {
  if (p == pat.size()) return s == path.size();
  const Component& comp = pat[p];
  if (!comp.recursive) {
    return s < path.size() && comp.matches(path[s], dot_rule, fold_case) &&
           match_from(pat, p + 1, path, s + 1, dot_rule, fold_case);
  }
  // A trailing "**" stands for at least one component: F/** is not F.
  const bool last = p + 1 == pat.size();
  for (std::size_t k = s;; ++k) {
    if ((!last || k > s) && match_from(pat, p + 1, path, k, dot_rule, fold_case)) return true;
    if (k == path.size()) return false;
    if (dot_rule && !path[k].empty() && path[k][0] == U'.') return false;
  }
}
}  // namespace

bool PathGlob::matches(std::string_view path, bool literal_leading_dot, bool fold_case) const {
  bool valid = true;
  const std::u32string chars = decode(path, &valid);
  if (!valid) return false;
  return match_from(*components_, 0, split(chars), 0, literal_leading_dot, fold_case);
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


namespace {
constexpr int kMaxLinks = 40;

// Components of a path text, empty and "." ones left out.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find('/', i);
    if (j == std::string::npos) j = text.size();
    std::string part = text.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}
}  // namespace

std::optional<stdfs::path> canonical_form(const stdfs::path& path) {
  std::vector<std::string> resolved;  // the canonical folders walked so far
  std::vector<std::string> pending = components(path.native());
  std::reverse(pending.begin(), pending.end());  // next component at the back
  if (path.is_relative()) {
    // A relative path has a canonical form only when its first component
    // exists beside the current folder.
    struct stat st {};
    if (pending.empty() || ::lstat(pending.back().c_str(), &st) != 0) return std::nullopt;
    std::error_code ec;
    const stdfs::path cwd = stdfs::canonical(stdfs::current_path(ec), ec);
    if (ec) return std::nullopt;
    resolved = components(cwd.native());
  }
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    const std::string here = joined(resolved);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      // The first missing component: it and the rest are appended as written.
      while (!pending.empty()) {
        resolved.push_back(std::move(pending.back()));
        pending.pop_back();
      }
      break;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > kMaxLinks) return std::nullopt;
    std::error_code ec;
    const stdfs::path target = stdfs::read_symlink(here, ec);
    if (ec) return std::nullopt;
    resolved.pop_back();
    if (target.is_absolute()) resolved.clear();
    auto more = components(target.native());
    for (auto it = more.rbegin(); it != more.rend(); ++it) pending.push_back(std::move(*it));
  }
  return stdfs::path(joined(resolved));
}

bool folds_case(const stdfs::path& path) {
  stdfs::path dir = path.empty() ? stdfs::path(".") : path;
  struct stat st {};
  while (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (!dir.has_parent_path() || dir.parent_path() == dir) {
      if (path.is_absolute()) return false;
      dir = ".";
      break;
    }
    dir = dir.parent_path();
  }
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) == 0 &&
      (fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == EXFAT_SUPER_MAGIC)) {
    return true;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  long flags = 0;
  const bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  ::close(fd);
  return folded;
}

std::optional<PreparedPath> prepare_for_matching(const stdfs::path& path) {
  stdfs::path p = path;
  std::error_code ec;
  if (stdfs::is_symlink(stdfs::symlink_status(p, ec))) {
    stdfs::path target = stdfs::read_symlink(p, ec);
    if (ec) return std::nullopt;
    // A relative target is relative to the link's own folder, as the system
    // reads it, not to the current folder.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  // A path that does not exist yet is judged where it would be made: below
  // the canonical form of the part that exists, so a linked folder on the
  // way counts by its target.
  if (auto canon = canonical_form(p)) {
    p = std::move(*canon);
  } else if (!p.is_relative()) {
    return std::nullopt;
  }
  PreparedPath out{normalise(p), false};
  out.fold_case = folds_case(out.path);
  return out;
}

void PatternSet::insert(PathGlob glob) {
  for (const PathGlob& held : globs_) {
    if (held.text() == glob.text()) return;
  }
  globs_.push_back(std::move(glob));
}

bool PatternSet::matches(const stdfs::path& path, bool literal_leading_dot) const {
  if (globs_.empty()) return false;
  auto prepared = prepare_for_matching(path);
  return prepared && matches(*prepared, literal_leading_dot);
}

bool PatternSet::matches(const PreparedPath& path, bool literal_leading_dot) const {
  for (const PathGlob& glob : globs_) {
    if (glob.matches(path.path.native(), literal_leading_dot, path.fold_case)) return true;
  }
  return false;
}

void RuntimeScope::add_exact(std::string_view text, std::string_view suffix) {
  std::vector<PathGlob> globs;
  auto add = [&](const std::string& pattern) {
    if (auto glob = PathGlob::compile(pattern)) globs.push_back(std::move(*glob));
  };
  // A folder's wildcard goes after a separator, which each form gets
  // unless it already ends with one.
  auto add_both = [&](const std::string& form) {
    const std::string escaped = escape_glob(form);
    add(escaped);
    if (suffix.empty()) return;
    add(escaped + (escaped.ends_with('/') ? "" : "/") + std::string(suffix));
  };
  add_both(std::string(text));
  if (auto canon = canonical_form(stdfs::path(std::string(text)))) add_both(canon->native());
  std::lock_guard lock(allow_mutex_);
  for (PathGlob& glob : globs) allow_.insert(std::move(glob));
}

void RuntimeScope::allow_file(const stdfs::path& path) { add_exact(path.native(), ""); }

void RuntimeScope::allow_folder(const stdfs::path& path, bool recursive) {
  add_exact(path.native(), recursive ? "**" : "*");
}

bool RuntimeScope::is_denied(const stdfs::path& path, bool literal_leading_dot) const {
  std::lock_guard lock(deny_mutex_);
  return deny_.matches(path, literal_leading_dot);
}

bool RuntimeScope::is_allowed(const stdfs::path& path, bool literal_leading_dot) const {
  auto prepared = prepare_for_matching(path);
  return prepared && is_allowed(*prepared, literal_leading_dot);
}

bool RuntimeScope::is_denied(const PreparedPath& path, bool literal_leading_dot) const {
  std::lock_guard lock(deny_mutex_);
  return deny_.matches(path, literal_leading_dot);
}

bool RuntimeScope::is_allowed(const PreparedPath& path, bool literal_leading_dot) const {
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
  auto prepared = prepare_for_matching(path);
  return prepared && is_allowed(*prepared, literal_leading_dot);
}

bool CapabilityScope::is_denied(const PreparedPath& path, bool literal_leading_dot) const {
  return deny_.matches(path, literal_leading_dot);
}

bool CapabilityScope::is_allowed(const PreparedPath& path, bool literal_leading_dot) const {
  return !is_denied(path, literal_leading_dot) && allow_.matches(path, literal_leading_dot);
}

std::string forbidden_path(const stdfs::path& path) { return "forbidden path: " + path.native(); }

std::expected<stdfs::path, std::string> check_scope(const RuntimeScope& runtime,
                                                    const ResolvedScope& entries,
                                                    const stdfs::path& path,
                                                    bool literal_leading_dot) {
  auto capability = CapabilityScope::build(entries);
  if (!capability) return std::unexpected(capability.error());
  // Prepared once, so every test and then the command see the same path.
  const auto prepared = prepare_for_matching(path);
  if (!prepared) return std::unexpected(forbidden_path(path));
  if (runtime.is_denied(*prepared, literal_leading_dot) ||
      capability->is_denied(*prepared, literal_leading_dot)) {
    return std::unexpected(forbidden_path(path));
  }
  if (runtime.is_allowed(*prepared, literal_leading_dot) ||
      capability->is_allowed(*prepared, literal_leading_dot)) {
    return prepared->path;
  }
  return std::unexpected(forbidden_path(path));
}
}  // namespace dn::plugins::fs
