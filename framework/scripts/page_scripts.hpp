#pragma once
// Renders the scripts that every web view gets at document start, main frame
// only, in their order.
#include <string>
#include <vector>

namespace dn::scripts {
struct PageScriptInput {
  std::string invoke_key;
  std::string window_label = "main";
  std::string webview_label = "main";
  std::string pattern = "brownfield";
  std::vector<std::string> plugin_scripts;     // in plugin order, unwrapped
  std::vector<std::string> global_api_scripts;  // in order
};

std::vector<std::string> render(const PageScriptInput& input);
}  // namespace dn::scripts
