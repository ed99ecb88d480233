#pragma once
// The `fs` plugin, its command table and its manifest.
#include <memory>
#include <string_view>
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
// The plugin's namespace of the global page API, installed when the
// global API is on.
std::string_view global_api_script();
}  // namespace dn::plugins::fs
