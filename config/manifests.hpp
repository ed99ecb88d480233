#pragma once
// The fourteen permission manifests and the rules they are built by.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/records.hpp"

namespace dn::config {
using Names = std::initializer_list<std::string_view>;

// "allow-" or "deny-" and the command with every underscore turned into a hyphen.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

acl::Permission command_permission(std::string identifier, std::vector<std::string> allow,
                                   std::vector<std::string> deny = {});
acl::PermissionSet permission_set(std::string identifier, std::vector<std::string> members);

// Inserts the allow and deny permissions of each command, by the rule.
void add_command_pairs(acl::Manifest& manifest, Names commands);
// A manifest of a pair for each command, whose default set is made of the
// allow permissions of `default_commands`, in that order.
acl::Manifest command_manifest(Names commands, Names default_commands);

acl::Manifest make_core_manifest();
acl::Manifest make_core_app_manifest();
acl::Manifest make_core_event_manifest();
acl::Manifest make_core_image_manifest();
acl::Manifest make_core_menu_manifest();
acl::Manifest make_core_path_manifest();
acl::Manifest make_core_resources_manifest();
acl::Manifest make_core_tray_manifest();
acl::Manifest make_core_webview_manifest();
acl::Manifest make_core_window_manifest();
acl::Manifest make_dialog_manifest();
acl::Manifest make_fs_manifest();
acl::Manifest make_shell_manifest();
acl::Manifest make_coffer_manifest();

// All fourteen under their keys.
acl::ManifestTable make_manifest_table();
}  // namespace dn::config
