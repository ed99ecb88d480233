#pragma once
// The rules that command manifests are built by: an allow and a deny
// permission for each command, and a default set of some allow permissions.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/records.hpp"

namespace dn::acl {
// One line of a plugin's command table as its manifest reads it: the
// command, whether the manifest's default set allows it, and whether this
// program serves it (a manifest may name commands it does not).
struct CommandLine {
  std::string name;
  bool in_default = false;
  bool served = false;
};

// "allow-" or "deny-" and the command with every underscore turned into a hyphen.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

Permission command_permission(std::string identifier, std::vector<std::string> allow,
                              std::vector<std::string> deny = {});
PermissionSet permission_set(std::string identifier, std::vector<std::string> members);

// Inserts the allow and deny permissions of a command, by the rule.
void add_command_pair(Manifest& manifest, std::string_view command);

// A manifest of a pair for each command, whose default set is made of the
// allow permissions of the commands marked for it, in the table's order.
Manifest command_manifest(std::span<const CommandLine> commands);
}  // namespace dn::acl
