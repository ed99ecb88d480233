#pragma once
// The application context handed to the builder: the configuration record,
// package information, default icon, asset source, IPC pattern, permission
// authority and global API scripts.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl/authority.hpp"
#include "framework/base/json.hpp"
#include "framework/base/semver.hpp"
#include "framework/base/url.hpp"

namespace dn {
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // an app page, joined onto the front-end address
  std::string title;
  double width = 800, height = 600;
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  bool center = false;

  bool create = true, drag_drop_enabled = true, resizable = true, maximizable = true,
       minimizable = true, closable = true, focus = true, focusable = true, visible = true,
       decorations = true, shadow = true, allow_link_preview = true,
       general_autofill_enabled = true;
  bool fullscreen = false, transparent = false, maximized = false, always_on_bottom = false,
       always_on_top = false, visible_on_all_workspaces = false, content_protected = false,
       skip_taskbar = false, hidden_title = false, accept_first_mouse = false, incognito = false,
       zoom_hotkeys_enabled = false, browser_extensions_enabled = false,
       use_https_scheme = false, javascript_disabled = false,
       disable_input_accessory_view = false;
  std::optional<std::string> user_agent, window_classname, theme, tabbing_identifier,
      additional_browser_args, parent, proxy_url, background_color, data_directory,
      activity_name, created_by_activity_name, requested_by_scene_identifier;
  std::optional<bool> prevent_overflow, devtools, background_throttling;
  std::string title_bar_style = "Visible";
  std::string scroll_bar_style = "Default";
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;  // capability references by identifier
  std::string pattern = "brownfield";
  bool asset_protocol = false;
};

struct AppSwitches {
  bool with_global_api = false;
  bool private_api = false;
  bool tray_icon = false;
};

struct BundleConfig {
  std::vector<std::string> icons;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  AppSwitches app;
  Url frontend;  // the front-end address
  Url dev_url;   // the development address (never loaded by this build)
  BundleConfig bundle;
  Json plugins = Json::object();
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;  // width * height * 4 bytes, rows top to bottom
};

// Embedded front-end files by path; empty in this program.
struct AssetSource {
  std::map<std::string, Bytes> files;
  std::vector<std::string> csp_hashes;
};

struct Context {
  Config config;
  PackageInfo package;
  Icon default_icon;
  AssetSource assets;
  std::string pattern = "brownfield";
  std::shared_ptr<acl::PermissionAuthority> authority;
  std::vector<std::string> global_api_scripts;
};
}  // namespace dn
