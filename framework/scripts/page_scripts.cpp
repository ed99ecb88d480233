#include "framework/scripts/page_scripts.hpp"

// NOTE: placeholder; the bridge scripts come with the page-script work.
namespace dn::scripts {
std::vector<std::string> render(const PageScriptInput& input) {
  std::vector<std::string> out;
  for (const auto& s : input.plugin_scripts) {
    if (!s.empty()) out.push_back("(function () { " + s + " })();");
  }
  for (const auto& s : input.global_api_scripts) out.push_back(s);
  return out;
}
}  // namespace dn::scripts
