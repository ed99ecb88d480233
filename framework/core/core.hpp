#pragma once
// The framework's core plugins, in the order their page scripts run: path,
// event, window, webview, app, image, resources, menu, tray, then the
// channel plugin.
#include <memory>
#include <string_view>
#include <vector>

#include "framework/app/plugin.hpp"

namespace dn::core {
// The version of the framework, answered by `plugin:app|bridge_version`.
std::string_view framework_version();

std::shared_ptr<Plugin> make_app_plugin();
std::shared_ptr<Plugin> make_path_plugin();
std::shared_ptr<Plugin> make_window_plugin();
std::shared_ptr<Plugin> make_webview_plugin();
// image, resources, menu and tray: groups this program has nothing behind.
std::vector<std::shared_ptr<Plugin>> make_unavailable_plugins();

std::vector<std::shared_ptr<Plugin>> all();
// The core page API that becomes __BRIDGE__, installed when the global API
// is on.
std::string_view global_api_script();
}  // namespace dn::core
