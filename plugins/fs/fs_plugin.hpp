#pragma once
// The `fs` plugin, its command table and its manifest.
#include <memory>
#include <vector>

#include "framework/acl/manifest_rules.hpp"
#include "framework/app/plugin.hpp"

namespace dn::plugins::fs {
std::shared_ptr<Plugin> make();
// The plugin's command table, as the manifest reads it.
std::vector<acl::CommandLine> command_lines();
// Command permissions, group permissions, path permissions per base folder
// and the permission sets over them.
acl::Manifest manifest();
}  // namespace dn::plugins::fs
