#pragma once
// Resolution of a capability against the permission manifests into the
// granted, refused, command scope and global scope tables.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/records.hpp"
#include "framework/base/error.hpp"

namespace dn::acl {
// One permission reference of a capability: "manifest-key:identifier", with
// scope entries of its own that join those of the permissions it names.
struct PermissionReference {
  std::string identifier;
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// A capability as the build describes it; only its tables outlive resolution.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // glob patterns
  std::vector<std::string> webviews;     // glob patterns
  bool local = true;                     // grants for local pages
  std::vector<std::string> remote_urls;  // URL patterns of remote pages
  std::vector<PermissionReference> permissions;
};

// The command key of a manifest's command: "plugin:", the manifest key
// without a leading "core:", "|" and the command.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Splits "manifest-key:identifier" at its last colon; false when there is none.
bool split_reference(std::string_view reference, std::string_view& manifest_key,
                     std::string_view& identifier);

// Resolves the capabilities for the given platform. Every command that a
// named permission allows gets the capability's grants (local first, then
// one per remote pattern, each compiling its own patterns) in the granted
// table, every command it denies the same in the refused table. Scope
// entries of a permission with commands become a command scope that its
// grants refer to; those of a permission without commands join the global
// scope of its manifest. A set's members are resolved in turn. Permissions
// restricted to other platforms give nothing. An unknown manifest or
// identifier, a set that contains itself, or a pattern that does not
// compile is an error.
std::expected<Tables, Error> resolve(ManifestTable manifests,
                                     const std::vector<Capability>& capabilities,
                                     Platform platform);
}  // namespace dn::acl
