/*
 * Turns command names into permission records. Each command yields an allow and a deny permission
 * whose identifiers are the command with its underscores made hyphens, and a manifest's default
 * set lists the allow identifiers of chosen commands. The core manifest holds no commands of its
 * own, only a default set naming the other core groups' defaults, and the table gathers all
 * fourteen manifests under their keys.
 */
#include <algorithm>

#include "config/manifests.hpp"

namespace dn::config {
namespace {
// For prefix allow- and command set_app_theme this yields allow-set-app-theme; every other
// character is kept as it is.
std::string hyphenated(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}
}  // namespace

std::string allow_identifier(std::string_view command) { return hyphenated("allow-", command); }
std::string deny_identifier(std::string_view command) { return hyphenated("deny-", command); }

acl::Permission command_permission(std::string identifier, std::vector<std::string> allow,
                                   std::vector<std::string> deny) {
  acl::Permission p;
  p.identifier = std::move(identifier);
  p.commands_allow = std::move(allow);
  p.commands_deny = std::move(deny);
  return p;
}

acl::PermissionSet permission_set(std::string identifier, std::vector<std::string> members) {
  return {std::move(identifier), "", std::move(members)};
}

void add_command_pairs(acl::Manifest& manifest, Names commands) {
  for (std::string_view command : commands) {
    std::string name(command);
    auto allow = command_permission(allow_identifier(command), {name});
    auto deny = command_permission(deny_identifier(command), {}, {name});
    // emplace keeps the first entry for an identifier, so a repeated command name, or a permission
    // added earlier under the same identifier, is not replaced.
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
}

acl::Manifest command_manifest(Names commands, Names default_commands) {
  acl::Manifest m;
  std::vector<std::string> members;
  // Default names become allow identifiers without any check that they appear among the commands.
  for (std::string_view command : default_commands) members.push_back(allow_identifier(command));
  m.default_set = permission_set("default", std::move(members));
  add_command_pairs(m, commands);
  return m;
}

// Members take the form manifest-key:permission, such as core:path:default, naming sets that other
// table entries define.
acl::Manifest make_core_manifest() {
  acl::Manifest m;
  m.default_set = permission_set(
      "default", {"core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"});
  return m;
}

acl::ManifestTable make_manifest_table() {
  acl::ManifestTable table;
  table.emplace("core", make_core_manifest());
  table.emplace("core:app", make_core_app_manifest());
  table.emplace("core:event", make_core_event_manifest());
  table.emplace("core:image", make_core_image_manifest());
  table.emplace("core:menu", make_core_menu_manifest());
  table.emplace("core:path", make_core_path_manifest());
  table.emplace("core:resources", make_core_resources_manifest());
  table.emplace("core:tray", make_core_tray_manifest());
  table.emplace("core:webview", make_core_webview_manifest());
  table.emplace("core:window", make_core_window_manifest());
  table.emplace("dialog", make_dialog_manifest());
  table.emplace("fs", make_fs_manifest());
  table.emplace("shell", make_shell_manifest());
  table.emplace("coffer", make_coffer_manifest());
  return table;
}
}  // namespace dn::config
