/*
 * Copies the core page API script and the dialog, fs, shell and coffer plugin scripts into owned
 * strings, returned in that fixed order for injection.
 */
#include "config/global_api.hpp"

#include "framework/core/core.hpp"
#include "plugins/coffer/commands.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/shell/shell_plugin.hpp"

namespace dn::config {
std::vector<std::string> global_api_scripts() {
  return {std::string(core::global_api_script()), std::string(plugins::dialog::global_api_script()),
          std::string(plugins::fs::global_api_script()),
          std::string(plugins::shell::global_api_script()),
          std::string(plugins::coffer::global_api_script())};
}
}  // namespace dn::config
