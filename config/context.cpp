/*
 * Builds the whole application context from fixed product constants and the three build settings.
 * The hosted origin feeds the content-security policy, the front-end address and the permission
 * authority, while the AI origin only widens the policy's connect-src. Any address or version that
 * does not parse ends the program through fatal, so a returned context always holds parsed values.
 */
#include "config/context.hpp"

#include <fmt/format.h>

#include "config/global_api.hpp"
#include "config/permissions.hpp"
#include "framework/base/fatal.hpp"
#include "icons/default_icon.hpp"

namespace dn::config {
namespace {
constexpr const char* kProductName = "Dunmar";
constexpr const char* kVersion = "0.1.0";
constexpr const char* kIdentifier = "io.dunmar.app";
constexpr const char* kFrontendPath = "/app/os/";

Url parse_or_die(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) fatal(fmt::format("invalid address {}: {}", text, url.error()));
  return *url;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1280;
  w.height = 820;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  return w;
}
}  // namespace

// The brace order follows the Settings fields: hosted origin, then AI origin, then development
// URL.
Settings compiled_settings() { return {DUNMAR_HOSTED_ORIGIN, DUNMAR_AI_ORIGIN, DUNMAR_DEV_URL}; }

// Placeholder {0} is the hosted origin and {1} the AI origin, so the AI service is reachable only
// by connections, never as a script, style, image, font, media or frame source.
std::string content_security_policy(const std::string& hosted, const std::string& ai) {
  return fmt::format(
      "default-src 'self'; script-src 'self' {0}; style-src 'self' 'unsafe-inline' {0}; "
      "img-src 'self' data: blob: {0}; media-src 'self' blob: {0}; font-src 'self' {0}; "
      "frame-src {0}; connect-src 'self' {1} {0} ipc: http://ipc.localhost; "
      "object-src 'none'; base-uri 'none'",
      hosted, ai);
}

Context generated_context(const AssetSource& assets, const Settings& settings) {
  Context ctx;
  Config& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows = {main_window()};
  c.security.csp = content_security_policy(settings.hosted_origin, settings.ai_origin);
  c.security.capabilities = {"default"};
  c.security.pattern = "brownfield";
  c.app.with_global_api = true;
  c.frontend = parse_or_die(settings.hosted_origin + kFrontendPath);
  c.dev_url = parse_or_die(settings.dev_url);
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.plugins = Json::object();

  auto version = SemVer::parse(kVersion);
  if (!version) fatal(fmt::format("invalid version {}: {}", kVersion, version.error()));
  ctx.package.name = kProductName;
  ctx.package.version = *version;
  ctx.package.authors = kProductName;
  ctx.package.description =
      fmt::format("{}. The native window around {}.", kProductName, c.frontend.without_scheme());
  ctx.package.crate_name = "dunmar-desktop";

  ctx.default_icon = icons::default_window_icon();
  ctx.assets = assets;
  ctx.pattern = "brownfield";
  ctx.authority = make_permission_authority(settings.hosted_origin);
  ctx.global_api_scripts = global_api_scripts();
  return ctx;
}
}  // namespace dn::config
