/*
 * Checks the resolved tables of the compiled-in permission authority and the resolve rules that
 * produce them. authority() builds the authority once for the hosted origin, and granted() asks it
 * whether a command key is allowed for a window label and an origin. The first tests fix which
 * keys are granted, to which window and origins, and the global fs scope. The AclResolve tests
 * build small demo manifests and capabilities, run resolve for a chosen platform, and check
 * refusal by origin, where scopes go, platform filtering and the error texts.
 */
#include <gtest/gtest.h>

#include "config/context.hpp"
#include "config/permissions.hpp"
#include "framework/acl/resolve.hpp"

namespace dn::acl {
namespace {
constexpr const char* kHosted = "https://app.dunmar.io";

const PermissionAuthority& authority() {
  static const auto a = config::make_permission_authority(kHosted);
  return *a;
}

// Records a failure naming the address when it does not parse as a URL.
Origin remote(const char* address) {
  auto url = Url::parse(address);
  EXPECT_TRUE(url) << address;
  return Origin::make_remote(*url);
}

// Uses the same label for the window and the web view, and the local origin by default; true when
// resolve_access returns any grant list.
bool granted(std::string_view key, std::string_view window = "main",
             const Origin& origin = Origin::make_local()) {
  return authority().resolve_access(key, window, window, origin).has_value();
}

// Builds each key as "plugin:<plugin>|<command>" from the per-plugin lists, then sorts them so the
// result can be compared with the granted map's iteration order.
std::vector<std::string> expected_keys() {
  const std::pair<const char*, std::vector<const char*>> groups[] = {
      {"app",
       {"bridge_version", "bundle_type", "identifier", "name", "register_listener",
        "remove_listener", "supports_multiple_windows", "version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"exists", "mkdir", "read_dir", "read_text_file", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"coffer",
       {"create_client", "execute_procedure", "get_store_record", "initialize", "load_client",
        "save", "save_secret", "save_store_record"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::vector<std::string> keys;
  for (const auto& [plugin, commands] : groups) {
    for (const char* c : commands) keys.push_back(std::string("plugin:") + plugin + "|" + c);
  }
  std::ranges::sort(keys);
  return keys;
}

// Every granted key has exactly one local grant followed by one remote grant, both limited to the
// "main" window, with no web-view pattern and no scope.
TEST(AclTables, ExactlyTheGrantedKeysWithTwoGrantsEach) {
  const Tables& t = authority().tables();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : t.granted) {
    keys.push_back(key);
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 2u);
    for (const Grant& g : grants) {
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].text(), "main");
      EXPECT_TRUE(g.webviews.empty());
      EXPECT_FALSE(g.scope);
    }
    EXPECT_TRUE(grants[0].is_local());
    ASSERT_FALSE(grants[1].is_local());
    EXPECT_EQ(grants[1].remote->text(), "https://app.dunmar.io/*");
  }
  EXPECT_EQ(keys.size(), 107u);
  EXPECT_EQ(keys, expected_keys());  // the map's order is byte order
  // With no refused keys and no command scopes, a lookup of scope id 1 finds nothing.
  EXPECT_TRUE(t.refused.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_FALSE(authority().has_app_manifest());
  EXPECT_FALSE(authority().command_scope(1));
}

TEST(AclTables, GlobalScopeHoldsTheTwoFoldersOnly) {
  ASSERT_EQ(authority().tables().global_scopes.size(), 1u);
  auto fs = authority().global_scope("fs");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->allow, (std::vector<Json>{{{"path", "$APPDATA/dunmar"}},
                                          {{"path", "$APPDATA/dunmar/**"}},
                                          {{"path", "$HOME/Dunmar"}},
                                          {{"path", "$HOME/Dunmar/**"}}}));
  EXPECT_TRUE(fs->deny.empty());
  // Only fs has a global scope; other keys, including the app manifest key, give none.
  EXPECT_FALSE(authority().global_scope("__app-acl__"));
  EXPECT_FALSE(authority().global_scope("dialog"));
}

TEST(AclTables, CommandsOutsideTheCapabilityAreNotGranted) {
  // Commands of the same plugins that the capability leaves out, the app's own commands, a
  // permission identifier used as a command, and a key carrying the "core:" manifest prefix are
  // each refused for both the local and the hosted origin.
  for (const char* key : {"plugin:dialog|message",
                          "plugin:dialog|save",
                          "plugin:fs|read_file",
                          "plugin:fs|remove",
                          "plugin:fs|size",
                          "plugin:fs|copy_file",
                          "plugin:fs|open",
                          "plugin:shell|execute",
                          "plugin:coffer|destroy",
                          "plugin:coffer|remove_secret",
                          "plugin:webview|print",
                          "plugin:app|app_hide",
                          "plugin:app|set_app_theme",
                          "plugin:window|close",
                          "plugin:window|create",
                          "plugin:window|set_title",
                          "plugin:window|set_icon",
                          "plugin:window|start_dragging",
                          "plugin:window|toggle_maximize",
                          "plugin:window|set_enabled",
                          "worker_status",
                          "open_url",
                          "plugin:window|allow-title",
                          "plugin:core:window|title"}) {
    EXPECT_FALSE(granted(key)) << key;
    EXPECT_FALSE(granted(key, "main", remote("https://app.dunmar.io/app/os/"))) << key;
  }
}

// Identifiers repeated across manifests allow only their own manifest's command.
TEST(AclTables, RepeatedIdentifiersAllowTheirOwnManifestsCommand) {
  // For example, plugin:menu|new is granted through menu's own allow-new even though image and
  // tray define an identifier of the same name.
  for (const char* key :
       {"plugin:image|new", "plugin:menu|new", "plugin:tray|new", "plugin:menu|set_icon",
        "plugin:tray|set_icon", "plugin:resources|close", "plugin:tray|set_title",
        "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:window|is_enabled",
        "plugin:menu|remove", "plugin:image|size", "plugin:dialog|open", "plugin:shell|open",
        "plugin:coffer|save", "plugin:menu|remove_at", "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(granted(key)) << key;
  }
}

TEST(AclTables, WindowLabelMustBeExactlyMain) {
  EXPECT_TRUE(granted("plugin:window|title", "main"));
  // The label must match exactly: case differs, extra characters, empty and padded labels all
  // fail.
  for (const char* window : {"Main", "MAIN", "main2", "settings", "", " main"}) {
    EXPECT_FALSE(granted("plugin:window|title", window)) << window;
  }
  // No web-view pattern is granted: the window label alone decides.
  EXPECT_TRUE(
      authority().resolve_access("plugin:window|title", "main", "other", Origin::make_local()));
  EXPECT_FALSE(
      authority().resolve_access("plugin:window|title", "other", "main", Origin::make_local()));
}

TEST(AclTables, OriginPicksTheMatchingGrant) {
  // A local request gets back exactly the one local grant, not the remote one.
  auto local = authority().resolve_access("plugin:fs|exists", "main", "main", Origin::make_local());
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 1u);
  EXPECT_TRUE((*local)[0].is_local());

  // Any path, a query or fragment, an uppercase host and the explicit default port 443 all match
  // the remote grant.
  for (const char* address :
       {"https://app.dunmar.io/", "https://app.dunmar.io/app/os/",
        "https://app.dunmar.io/a/b/c?x=1#y", "https://APP.dunmar.io/elsewhere",
        "https://app.dunmar.io:443/app/os/"}) {
    auto r = authority().resolve_access("plugin:fs|exists", "main", "main", remote(address));
    ASSERT_TRUE(r) << address;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_FALSE((*r)[0].is_local());
  }
  // A different host, the http scheme, a non-default port, a host with an added suffix and a
  // subdomain all fail to match.
  for (const char* address : {"https://evil.example/app/os/", "http://app.dunmar.io/app/os/",
                              "https://app.dunmar.io:8443/", "https://app.dunmar.io.evil.example/",
                              "https://sub.app.dunmar.io/"}) {
    EXPECT_FALSE(granted("plugin:fs|exists", "main", remote(address))) << address;
  }
  // A remote request without an address matches no remote grant.
  EXPECT_FALSE(granted("plugin:fs|exists", "main", Origin{false, std::nullopt}));
}

TEST(AclTables, GeneratedContextCarriesTheAuthority) {
  // The generated context, built here from an empty asset source, carries the same authority; the
  // hosted origin comes from the compiled settings.
  Context ctx = config::generated_context(AssetSource{});
  ASSERT_TRUE(ctx.authority);
  EXPECT_EQ(ctx.authority->tables().granted.size(), 107u);
  EXPECT_EQ(ctx.authority->tables().manifests.size(), 14u);
  EXPECT_TRUE(ctx.authority->resolve_access(
      "plugin:app|version", "main", "main",
      remote((config::compiled_settings().hosted_origin + "/app/os/").c_str())));
}

// Small manifests for the resolution rules that the compiled-in capability
// does not exercise.
ManifestTable demo_manifests() {
  // The demo manifest holds ping and pong permissions, a pong permission with a path scope, a
  // Windows-only deny scope, a set "loop" that names itself, and a default set of allow-ping and
  // allow-pong.
  Manifest demo;
  auto command = [](std::string id, std::vector<std::string> allow, std::vector<std::string> deny) {
    Permission p;
    p.identifier = std::move(id);
    p.commands_allow = std::move(allow);
    p.commands_deny = std::move(deny);
    return p;
  };
  for (auto p : {command("allow-ping", {"ping"}, {}), command("deny-ping", {}, {"ping"}),
                 command("allow-pong", {"pong"}, {})}) {
    demo.permissions.emplace(p.identifier, p);
  }
  Permission scoped = command("allow-pong-here", {"pong"}, {});
  scoped.scope_allow = std::vector{path_entry("$HOME/here")};
  demo.permissions.emplace(scoped.identifier, scoped);
  Permission windows_only;
  windows_only.identifier = "deny-windows-data";
  windows_only.platforms = std::vector{Platform::Windows};
  windows_only.scope_deny = std::vector{path_entry("$APPLOCALDATA/EBWebView/**")};
  demo.permissions.emplace(windows_only.identifier, windows_only);
  demo.sets.emplace("loop", PermissionSet{"loop", "", {"allow-ping", "loop"}});
  demo.default_set = PermissionSet{"default", "", {"allow-ping", "allow-pong"}};
  return {{"demo", demo}};
}

// References take the form "manifest:identifier"; the capability always targets the "main" window.
Capability demo_capability(std::vector<std::string> refs, bool local = true,
                           std::vector<std::string> remote_urls = {}) {
  Capability c{"demo", {"main"}, {}, local, std::move(remote_urls), {}};
  for (auto& r : refs) c.permissions.push_back({std::move(r), {}, {}});
  return c;
}

TEST(AclResolve, RefusedKeyRefusesOnlyMatchingOrigins) {
  // The first capability grants ping and pong locally and remotely through the default set; the
  // second, remote only, denies ping.
  auto tables = resolve(demo_manifests(),
                        {demo_capability({"demo:default"}, true, {"https://app.dunmar.io/*"}),
                         demo_capability({"demo:deny-ping"}, false, {"https://app.dunmar.io/*"})},
                        Platform::Linux);
  ASSERT_TRUE(tables) << tables.error();
  PermissionAuthority a(std::move(*tables));
  // The refusal is recorded once and applies only to remote requests from the matching pattern;
  // pong stays granted.
  EXPECT_EQ(a.tables().refused.at("plugin:demo|ping").size(), 1u);
  EXPECT_TRUE(a.resolve_access("plugin:demo|ping", "main", "main", Origin::make_local()));
  EXPECT_FALSE(
      a.resolve_access("plugin:demo|ping", "main", "main", remote("https://app.dunmar.io/")));
  EXPECT_TRUE(
      a.resolve_access("plugin:demo|pong", "main", "main", remote("https://app.dunmar.io/")));
}

TEST(AclResolve, ScopesGoToTheCommandOrTheManifest) {
  auto tables = resolve(demo_manifests(),
                        {demo_capability({"demo:allow-pong-here", "demo:deny-windows-data"})},
                        Platform::Windows);
  ASSERT_TRUE(tables) << tables.error();
  PermissionAuthority a(std::move(*tables));
  // The grant carries the id of the command scope from allow-pong-here, and command_scope looks it
  // up; deny-windows-data names no command, so its scope lands in the manifest's global scope.
  auto grants = a.resolve_access("plugin:demo|pong", "main", "main", Origin::make_local());
  ASSERT_TRUE(grants && (*grants)[0].scope);
  auto scope = a.command_scope(*(*grants)[0].scope);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->allow, std::vector{path_entry("$HOME/here")});
  EXPECT_EQ(a.global_scope("demo")->deny, std::vector{path_entry("$APPLOCALDATA/EBWebView/**")});

  // Restricted to another platform, the permission gives nothing.
  auto on_linux =
      resolve(demo_manifests(), {demo_capability({"demo:deny-windows-data"})}, Platform::Linux);
  ASSERT_TRUE(on_linux);
  EXPECT_TRUE(on_linux->global_scopes.empty());
}

TEST(AclResolve, BadReferencesAndPatternsAreErrors) {
  struct Case {
    Capability capability;
    const char* says;
  };
  Capability bad_window = demo_capability({"demo:allow-ping"});
  // An unclosed bracket in the window label makes an invalid glob pattern.
  bad_window.windows = {"main["};
  const Case cases[] = {
      {demo_capability({"nowhere:allow-ping"}), "unknown permission manifest `nowhere`"},
      {demo_capability({"demo:allow-nothing"}),
       "permission `allow-nothing` not found in manifest `demo`"},
      {demo_capability({"allow-ping"}), "names no manifest"},
      {demo_capability({"demo:loop"}), "permission set `demo:loop` contains itself"},
      {demo_capability({"demo:allow-ping"}, true, {"https://app.dunmar.io/:path"}),
       "invalid URL pattern"},
      {bad_window, "invalid glob pattern"},
  };
  // Each case must fail to resolve, and its error text must contain the expected phrase as a
  // substring.
  for (const auto& c : cases) {
    auto tables = resolve(demo_manifests(), {c.capability}, Platform::Linux);
    ASSERT_FALSE(tables) << c.says;
    EXPECT_NE(tables.error().text.find(c.says), std::string::npos) << tables.error().text;
  }
}
}  // namespace
}  // namespace dn::acl
