#pragma once
// The records of the permission model: permission manifests with their
// permissions and permission sets, path entries, grants and the resolved
// tables. Every map is ordered with text keys compared byte by byte.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/url_pattern.hpp"
#include "framework/base/glob.hpp"
#include "framework/base/json.hpp"

namespace dn::acl {
// Target platforms a permission can be restricted to.
enum class Platform { MacOS, Linux, Windows };

// The platform this build runs on.
Platform current_platform();

// An allow list and a deny list of JSON values.
struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::vector<Platform>> platforms;  // absent: every platform
  std::optional<std::uint32_t> version;
};

// A named group of permissions. A bare member names a permission or set of
// the same manifest; "manifest-key:identifier" one of another manifest.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;  // besides the default set
  std::optional<Json> global_scope_schema;
};

using ManifestTable = std::map<std::string, Manifest, std::less<>>;

// The manifest key reserved for the application's own commands.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// A path entry: {"path": pattern}.
Json path_entry(std::string_view pattern);

// One entry of the granted or refused command tables. The origin context is
// local when `remote` is empty, else remote with that address pattern.
struct Grant {
  std::optional<std::uint64_t> scope;  // key of the command scope table
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<UrlPattern> remote;

  bool is_local() const { return !remote.has_value(); }
};

using CommandTable = std::map<std::string, std::vector<Grant>, std::less<>>;

// Everything the permission authority holds.
struct Tables {
  ManifestTable manifests;
  CommandTable granted;
  CommandTable refused;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;
};
}  // namespace dn::acl
