#pragma once
// The file-system scope: glob patterns over path texts, the runtime scope
// that picks and drops grow, and the capability scope built for one call
// from the path entries of its grant.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/error.hpp"
#include "framework/base/glob.hpp"
#include "framework/base/json.hpp"
#include "framework/base/paths.hpp"

namespace dn::plugins::fs {
// The scope's patterns are globs under path rules: no wildcard matches "/",
// "**" stands for whole components, and the match may keep a leading "."
// literal and ignore the case of ASCII letters.
inline std::expected<Glob, Error> compile_path_glob(std::string_view text) {
  return Glob::compile(text, GlobRules::Path);
}
// The longest leading part that exists in canonical form (absolute, links
// resolved, a dangling link by its target), the rest appended; none when no
// leading part exists or the links do not resolve.
std::optional<std::filesystem::path> canonical_form(const std::filesystem::path& path);

// Whether the file system holding the path (its deepest existing folder)
// folds the case of names: FAT and exFAT volumes, and folders marked for
// case folding.
bool folds_case(const std::filesystem::path& path);

// A path as the patterns see it: a link read one level, then its canonical
// form, normalised; and whether names compare without regard to case there.
struct PreparedPath {
  std::filesystem::path path;
  bool fold_case = false;
};
// None when the link cannot be read or its links do not resolve.
std::optional<PreparedPath> prepare_for_matching(const std::filesystem::path& path);

// A set of patterns, each held once.
class PatternSet {
 public:
  void insert(Glob glob);
  // True when the path, prepared for matching (a link read one level, the
  // canonical form when it exists, normalised), matches a pattern; false when
  // it cannot be prepared or is not UTF-8.
  bool matches(const std::filesystem::path& path, bool literal_leading_dot) const;
  bool matches(const PreparedPath& path, bool literal_leading_dot) const;
  bool empty() const { return globs_.empty(); }
  std::size_t size() const { return globs_.size(); }

 private:
  std::vector<Glob> globs_;
};

// One process-wide scope: what the user picked or dropped. Grows only.
class RuntimeScope {
 public:
  // The path as an exact pattern, and its canonical form.
  void allow_file(const std::filesystem::path& path);
  // The folder itself and everything below it (recursive) or directly in it.
  void allow_folder(const std::filesystem::path& path, bool recursive);

  bool is_denied(const std::filesystem::path& path, bool literal_leading_dot) const;
  // No deny pattern matches and an allow pattern does.
  bool is_allowed(const std::filesystem::path& path, bool literal_leading_dot) const;
  bool is_denied(const PreparedPath& path, bool literal_leading_dot) const;
  bool is_allowed(const PreparedPath& path, bool literal_leading_dot) const;

 private:
  void add_exact(std::string_view text, std::string_view suffix);
  mutable std::mutex allow_mutex_;
  PatternSet allow_;
  mutable std::mutex deny_mutex_;
  PatternSet deny_;
};

// The patterns of one entry's path: its own, compiled once, and that of its
// canonical form, which is looked up on every test, since links and folders
// may change in between, and compiled again only when it differs from the
// one compiled last.
class EntryPatterns {
 public:
  explicit EntryPatterns(const std::filesystem::path& path);
  // The pattern of the normalised path, or why it does not compile.
  const std::expected<Glob, Error>& own() const { return own_; }
  // The pattern of the canonical form as it is now; none without one.
  std::optional<std::expected<Glob, Error>> canonical() const;

 private:
  std::filesystem::path normal_;
  std::expected<Glob, Error> own_;
  mutable std::mutex mutex_;
  mutable std::string canonical_text_;
  mutable std::optional<std::expected<Glob, Error>> canonical_;
};

// A path entry with its base-folder variable replaced; inert when the
// variable has no folder here.
struct ResolvedEntry {
  std::optional<std::filesystem::path> path;
  // Compiled when the entry is resolved and shared by its copies; none for
  // an inert entry.
  std::shared_ptr<const EntryPatterns> patterns;
};

// Reads an entry (a text, or {"path": text}) and resolves its variable;
// later ".." components are dropped.
std::expected<ResolvedEntry, Error> resolve_entry(const Json& entry, const PathResolver& resolver);

struct ResolvedScope {
  std::vector<ResolvedEntry> allow;
  std::vector<ResolvedEntry> deny;
};

// The scope of one call, compiled from its resolved entries.
class CapabilityScope {
 public:
  static std::expected<CapabilityScope, Error> build(const ResolvedScope& entries);
  bool is_denied(const std::filesystem::path& path, bool literal_leading_dot) const;
  bool is_allowed(const std::filesystem::path& path, bool literal_leading_dot) const;
  bool is_denied(const PreparedPath& path, bool literal_leading_dot) const;
  bool is_allowed(const PreparedPath& path, bool literal_leading_dot) const;

 private:
  PatternSet allow_;
  PatternSet deny_;
};

// "forbidden path: " and the path.
std::string forbidden_path(const std::filesystem::path& path);

// The scope test, deny first: the path as it was tested (prepared for
// matching), which is the one the command must work on, or the refusal text.
std::expected<std::filesystem::path, Error> check_scope(const RuntimeScope& runtime,
                                                        const ResolvedScope& entries,
                                                        const std::filesystem::path& path,
                                                        bool literal_leading_dot);
}  // namespace dn::plugins::fs
