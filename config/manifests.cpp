/*
 * Starts from the framework's core manifest table and adds the dialog, fs, shell and coffer
 * manifests that each plugin supplies; emplace leaves any key already present unchanged.
 */
#include "config/manifests.hpp"

#include "framework/core/manifests.hpp"
#include "plugins/coffer/commands.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/shell/shell_plugin.hpp"

namespace dn::config {
acl::ManifestTable make_manifest_table() {
  acl::ManifestTable table = core::core_manifests();
  table.emplace("dialog", plugins::dialog::manifest());
  table.emplace("fs", plugins::fs::manifest());
  table.emplace("shell", plugins::shell::manifest());
  table.emplace("coffer", plugins::coffer::manifest());
  return table;
}
}  // namespace dn::config
