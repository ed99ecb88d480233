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
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

#include "framework/base/error.hpp"
#include "framework/base/unique_fd.hpp"

namespace dn::plugins::fs {
namespace stdfs = std::filesystem;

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
    // A link that leads round in a loop names nothing: like a missing
    // component, it and the rest stay as written.
    if (::stat(here.c_str(), &st) != 0 && errno == ELOOP) {
      while (!pending.empty()) {
        resolved.push_back(std::move(pending.back()));
        pending.pop_back();
      }
      break;
    }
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
  // The deepest folder: the leading parts in turn, from the start, up to the
  // first that is no folder. One buffer serves every part, cut short by a NUL
  // in place of its separator, and no part longer than the system reads is
  // tried, so the cost grows with the path's length alone.
  std::string text = path.native();
  std::size_t found = 0;  // length of the deepest folder found; 0 for none
  for (std::size_t end = 0; end < text.size();) {
    end = std::min(text.find('/', end + 1), text.size());
    if (end >= PATH_MAX) break;
    const char kept = end < text.size() ? std::exchange(text[end], '\0') : '\0';
    struct stat st {};
    const bool folder = ::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (end < text.size()) text[end] = kept;
    if (!folder) break;
    found = end;
  }
  std::string dir;
  if (found > 0) {
    dir = text.substr(0, found);
  } else {
    dir = path.is_absolute() ? "/" : ".";
  }
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) == 0 &&
      (fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == EXFAT_SUPER_MAGIC)) {
    return true;
  }
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  long flags = 0;
  return ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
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

void PatternSet::insert(Glob glob) {
  for (const Glob& held : globs_) {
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
  for (const Glob& glob : globs_) {
    if (glob.matches(path.path.native(), {literal_leading_dot, path.fold_case})) return true;
  }
  return false;
}

void RuntimeScope::add_exact(std::string_view text, std::string_view suffix) {
  std::vector<Glob> globs;
  auto add = [&](const std::string& pattern) {
    if (auto glob = compile_path_glob(pattern)) globs.push_back(std::move(*glob));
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
  for (Glob& glob : globs) allow_.insert(std::move(glob));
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

std::expected<ResolvedEntry, Error> resolve_entry(const Json& entry, const PathResolver& resolver) {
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
          if (folder.error().is(ErrorKind::NotFound)) return ResolvedEntry{};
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
  auto patterns = std::make_shared<const EntryPatterns>(out);
  return ResolvedEntry{std::move(out), std::move(patterns)};
}

EntryPatterns::EntryPatterns(const stdfs::path& path)
    : normal_(normalise(path)), own_(compile_path_glob(normal_.native())) {}

std::optional<std::expected<Glob, Error>> EntryPatterns::canonical() const {
  auto canon = canonical_form(normal_);
  if (!canon) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!canonical_ || canonical_text_ != canon->native()) {
    canonical_ = compile_path_glob(canon->native());
    canonical_text_ = canon->native();
  }
  return *canonical_;
}

std::expected<CapabilityScope, Error> CapabilityScope::build(const ResolvedScope& entries) {
  CapabilityScope scope;
  auto compile_into = [](const std::vector<ResolvedEntry>& from,
                         PatternSet& into) -> std::expected<void, Error> {
    for (const ResolvedEntry& entry : from) {
      if (!entry.patterns) continue;  // inert
      const EntryPatterns& patterns = *entry.patterns;
      if (!patterns.own()) return std::unexpected(patterns.own().error());
      into.insert(*patterns.own());
      if (auto canon = patterns.canonical()) {
        if (!*canon) return std::unexpected(canon->error());
        into.insert(std::move(**canon));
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

std::expected<stdfs::path, Error> check_scope(const RuntimeScope& runtime,
                                              const ResolvedScope& entries, const stdfs::path& path,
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
