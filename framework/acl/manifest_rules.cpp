/*
 * Builds command manifests by a fixed naming rule: each command gets an allow permission and a
 * deny permission, named by the prefix and the command with underscores turned into hyphens.
 * command_manifest gathers the allow identifiers of the marked commands into the default set.
 */
#include "framework/acl/manifest_rules.hpp"

namespace dn::acl {
namespace {
std::string hyphenated(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  // Example: "read_file" with "allow-" gives "allow-read-file".
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}
}  // namespace

std::string allow_identifier(std::string_view command) { return hyphenated("allow-", command); }
std::string deny_identifier(std::string_view command) { return hyphenated("deny-", command); }

Permission command_permission(std::string identifier, std::vector<std::string> allow,
                              std::vector<std::string> deny) {
  Permission p;
  p.identifier = std::move(identifier);
  p.commands_allow = std::move(allow);
  p.commands_deny = std::move(deny);
  return p;
}

PermissionSet permission_set(std::string identifier, std::vector<std::string> members) {
  return {std::move(identifier), "", std::move(members)};
}

void add_command_pair(Manifest& manifest, std::string_view command) {
  std::string name(command);
  auto allow = command_permission(allow_identifier(command), {name});
  auto deny = command_permission(deny_identifier(command), {}, {name});
  // emplace keeps an existing permission with the same identifier, so a repeated command leaves
  // the first pair in place.
  manifest.permissions.emplace(allow.identifier, std::move(allow));
  manifest.permissions.emplace(deny.identifier, std::move(deny));
}

Manifest command_manifest(std::span<const CommandLine> commands) {
  Manifest m;
  std::vector<std::string> members;
  for (const CommandLine& command : commands) {
    // A command that is listed and marked twice puts its allow identifier into the set twice.
    if (command.in_default) members.push_back(allow_identifier(command.name));
    add_command_pair(m, command.name);
  }
  m.default_set = permission_set("default", std::move(members));
  return m;
}
}  // namespace dn::acl
