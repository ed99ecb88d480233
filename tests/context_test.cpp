// The compiled-in context as the rest of the program reads it.
#include <gtest/gtest.h>

#include "config/context.hpp"

namespace dn::config {
namespace {
const Settings kSettings{"https://app.example.test", "https://ai.example.test",
                         "http://localhost:5173/app/os/"};

TEST(Context, IdentityAndPackage) {
  // The empty first argument and the fixed settings keep every expected value below independent of
  // the compiled-in settings.
  Context ctx = generated_context({}, kSettings);
  EXPECT_EQ(ctx.config.product_name, "Dunmar");
  EXPECT_EQ(ctx.config.version, "0.1.0");
  EXPECT_EQ(ctx.config.identifier, "io.dunmar.app");
  EXPECT_EQ(ctx.package.name, "Dunmar");
  EXPECT_EQ(ctx.package.authors, "Dunmar");
  EXPECT_EQ(ctx.package.crate_name, "dunmar-desktop");
  // SemVer compares field by field, so the empty pre-release and build parts must match as well as
  // the three numbers.
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 0, "", ""}));
  // The description carries the hosted origin's host without its scheme, followed by the /app/os/
  // path that the frontend address also uses.
  EXPECT_EQ(ctx.package.description,
            "Dunmar. The native window around app.example.test/app/os/.");
  EXPECT_EQ(ctx.pattern, "brownfield");
  EXPECT_EQ(ctx.config.security.pattern, "brownfield");
  EXPECT_TRUE(ctx.assets.files.empty());
  EXPECT_TRUE(ctx.assets.csp_hashes.empty());
  EXPECT_TRUE(ctx.config.plugins.is_object() && ctx.config.plugins.empty());
  // ASSERT rather than EXPECT, because a null authority makes any further check on it meaningless.
  ASSERT_NE(ctx.authority, nullptr);
}

TEST(Context, MainWindow) {
  Context ctx = generated_context({}, kSettings);
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Dunmar");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 820);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  // Each of these converts to false only when it is not given, so a position or maximum size from
  // anywhere fails here.
  EXPECT_FALSE(w.x || w.y || w.max_width || w.max_height);
  EXPECT_TRUE(w.center);
  // The flags are copied into a plain list, so a failure shows only that one of them was false,
  // not which one.
  for (bool on : {w.create, w.drag_drop_enabled, w.resizable, w.maximizable, w.minimizable,
                  w.closable, w.focus, w.focusable, w.visible, w.decorations, w.shadow,
                  w.allow_link_preview, w.general_autofill_enabled}) {
    EXPECT_TRUE(on);
  }
  for (bool off : {w.fullscreen, w.transparent, w.maximized, w.always_on_bottom, w.always_on_top,
                   w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar,
                   w.hidden_title, w.accept_first_mouse, w.incognito, w.zoom_hotkeys_enabled,
                   w.browser_extensions_enabled, w.use_https_scheme, w.javascript_disabled,
                   w.disable_input_accessory_view}) {
    EXPECT_FALSE(off);
  }
  EXPECT_FALSE(w.user_agent || w.devtools || w.background_color || w.parent || w.theme);
}

TEST(Context, SecurityAndAddresses) {
  Context ctx = generated_context({}, kSettings);
  EXPECT_EQ(ctx.config.security.csp,
            "default-src 'self'; script-src 'self' https://app.example.test; "
            "style-src 'self' 'unsafe-inline' https://app.example.test; "
            "img-src 'self' data: blob: https://app.example.test; "
            "media-src 'self' blob: https://app.example.test; "
            "font-src 'self' https://app.example.test; frame-src https://app.example.test; "
            "connect-src 'self' https://ai.example.test https://app.example.test ipc: "
            "http://ipc.localhost; object-src 'none'; base-uri 'none'");
  EXPECT_FALSE(ctx.config.security.dev_csp.has_value());
  EXPECT_FALSE(ctx.config.security.freeze_prototype);
  EXPECT_FALSE(ctx.config.security.asset_protocol);
  EXPECT_EQ(ctx.config.security.capabilities, std::vector<std::string>{"default"});
  EXPECT_TRUE(ctx.config.app.with_global_api);
  EXPECT_FALSE(ctx.config.app.private_api);
  EXPECT_FALSE(ctx.config.app.tray_icon);
  // The frontend is the hosted origin with /app/os/ appended, while the development address is
  // used exactly as given.
  EXPECT_EQ(ctx.config.frontend.str(), "https://app.example.test/app/os/");
  EXPECT_EQ(ctx.config.dev_url.str(), "http://localhost:5173/app/os/");
  EXPECT_EQ(ctx.config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
}

TEST(Context, DefaultIconIsRaw32x32Rgba) {
  Context ctx = generated_context({}, kSettings);
  EXPECT_EQ(ctx.default_icon.width, 32u);
  EXPECT_EQ(ctx.default_icon.height, 32u);
  // 32 × 32 pixels × 4 bytes (RGBA) = 4096 bytes, so the icon is raw pixels and not an encoded
  // file.
  EXPECT_EQ(ctx.default_icon.rgba.size(), 4096u);
}

TEST(Context, CompiledSettingsBuildAContext) {
  // With no settings passed, the compiled settings are used, so only the derivation rule and the
  // https scheme can be checked.
  Context ctx = generated_context({});
  EXPECT_EQ(ctx.config.frontend.str(), compiled_settings().hosted_origin + "/app/os/");
  EXPECT_TRUE(ctx.config.frontend.scheme() == "https");
}

TEST(SemVerParse, AcceptsAndRefuses) {
  auto v = SemVer::parse("1.20.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (SemVer{1, 20, 3, "rc.1", "build.5"}));
  EXPECT_EQ(v->str(), "1.20.3-rc.1+build.5");
  // In order, these fail for two parts only, a leading zero, an empty pre-release, a numeric
  // pre-release with a leading zero, non-numeric parts, an empty build part, and no text at all.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "a.b.c", "1.0.0+", ""}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
}
}  // namespace
}  // namespace dn::config
