/*
 * Renders the page scripts from the embedded templates. fill writes each marker's text, already
 * made a JSON literal, into a template. render lists the fixed scripts in a set order, then the
 * non-empty plugin scripts each wrapped in its own function, then the global API scripts.
 */
#include "framework/scripts/page_scripts.hpp"

#include "framework/base/fatal.hpp"

namespace dn::embedded {
extern const std::string_view script_ipc;
extern const std::string_view script_bridge_host;
extern const std::string_view script_invoke;
extern const std::string_view script_metadata;
extern const std::string_view script_init;
}  // namespace dn::embedded

namespace dn::scripts {
std::string js_literal(const Json& value) {
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string fill(std::string_view tmpl,
                 const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out(tmpl);
  for (const auto& [marker, text] : values) {
    const std::string needle = "/*@" + std::string(marker) + "@*/";
    auto at = out.find(needle);
    // A template without the marker is fatal rather than left unfilled.
    if (at == std::string::npos) fatal("page script template lacks " + needle);
    // The next search starts after the inserted text, so text that itself contains the marker is
    // not replaced again and the loop cannot run forever.
    for (; at != std::string::npos; at = out.find(needle, at + text.size())) {
      out.replace(at, needle.size(), text);
    }
  }
  return out;
}

std::vector<std::string> render(const PageScriptInput& input) {
  std::vector<std::string> out;
  out.emplace_back(embedded::script_ipc);
  out.emplace_back(embedded::script_bridge_host);
  out.push_back(fill(embedded::script_invoke, {{"INVOKE_KEY", js_literal(input.invoke_key)}}));
  out.push_back(fill(embedded::script_metadata, {{"WINDOW_LABEL", js_literal(input.window_label)},
                                                 {"WEBVIEW_LABEL", js_literal(input.webview_label)}}));
  out.push_back(fill(embedded::script_init, {{"PATTERN", js_literal(input.pattern)}}));
  for (const auto& s : input.plugin_scripts) {
    // The wrapper keeps a plugin's top-level names local to it. Empty scripts are left out.
    if (!s.empty()) out.push_back("(function () { " + s + " })();");
  }
  for (const auto& s : input.global_api_scripts) out.push_back(s);
  return out;
}
}  // namespace dn::scripts
