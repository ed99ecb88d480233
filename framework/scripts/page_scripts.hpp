#pragma once
// Renders the scripts that every web view gets at document start, main frame
// only, in their order: the ipc object, the bridge object, the invoke script
// with the key, the metadata, the initialisation bundle, the plugins' scripts
// and the global API scripts.
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/json.hpp"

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

// A JSON value as a JavaScript expression: ASCII only, invalid UTF-8
// replaced, so it can be placed into any script.
std::string js_literal(const Json& value);
// Puts each (marker, text) into the template, each /*@marker@*/ replaced by
// the text; every marker must stand in the template.
std::string fill(std::string_view tmpl,
                 const std::vector<std::pair<std::string_view, std::string>>& values);
}  // namespace dn::scripts
