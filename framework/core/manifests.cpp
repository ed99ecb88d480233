/*
 * Builds the permission manifest table from the core plugin list. Each plugin except the channel
 * plugin gets a "core:<name>" manifest built from its command table. A "core" manifest's default
 * set lists each group's ":default" set in load order.
 */
#include "framework/core/manifests.hpp"

#include <string>
#include <vector>

#include "framework/acl/manifest_rules.hpp"
#include "framework/core/channel.hpp"
#include "framework/core/core.hpp"

namespace dn::core {
acl::ManifestTable core_manifests() {
  acl::ManifestTable table;
  std::vector<std::string> groups;
  for (const auto& plugin : all()) {
    // The channel plugin only hands the page what a command sent it.
    if (plugin->name() == kChannelPlugin) continue;
    const std::string key = "core:" + plugin->name();
    table.emplace(key, acl::command_manifest(plugin->command_table()));
    groups.push_back(key + ":default");
  }
  acl::Manifest core;
  core.default_set = acl::permission_set("default", std::move(groups));
  table.emplace("core", std::move(core));
  return table;
}
}  // namespace dn::core
