// The core page API against the real window: window, web-view, monitor,
// path and app queries, and the platform's window events reaching the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "framework/base/paths.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
TEST(CoreApi, QueriesOfTheMainWindowAndTheDesktop) {
  Harness h;
  h.run([&](Harness& h) {
    // The script gathers every answer into one returned object, so a single eval serves all the
    // checks below. The catch on setTitle turns its rejection into a value, so the refusal text is
    // compared instead of failing the eval.
    auto r = h.eval(R"(
      const B = window.__BRIDGE__, w = B.window.getCurrentWindow();
      const size = await w.innerSize();
      const monitors = await B.window.availableMonitors();
      const cursor = await B.window.cursorPosition();
      return {
        size: [size.type, size.width, size.height],
        title: await w.title(),
        flags: [await w.isMaximizable(), await w.isClosable(), await w.isEnabled(), await w.isFullscreen()],
        theme: await w.theme(),
        windows: (await B.window.getAllWindows()).map((x) => x.label),
        webviews: (await B.webview.getAllWebviews()).map((x) => x.label),
        webviewSize: (await B.webview.getCurrentWebview().size()).width,
        monitor: [monitors.length >= 1, monitors[0].size.width, monitors[0].size.height],
        primary: (await B.window.primaryMonitor()).size.width,
        cursor: [typeof cursor.x, typeof cursor.y],
        appData: await B.path.appDataDir(),
        joined: await B.path.join('a', 'b', '..', 'c'),
        name: await B.app.getName(),
        refused: await w.setTitle('x').catch((e) => e),
      };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    // innerSize reports physical pixels, and the 1280 width matches what the web view's size
    // answers further down.
    EXPECT_EQ((*r)["size"], Json::parse(R"(["Physical",1280,820])"));
    EXPECT_EQ((*r)["title"], "Dunmar");
    EXPECT_EQ((*r)["flags"], Json::parse("[true,true,true,false]"));
    // The theme follows the desktop, so either value passes.
    EXPECT_TRUE((*r)["theme"] == "light" || (*r)["theme"] == "dark");
    EXPECT_EQ((*r)["windows"], Json::parse(R"(["main"])"));
    EXPECT_EQ((*r)["webviews"], Json::parse(R"(["main"])"));
    EXPECT_EQ((*r)["webviewSize"], 1280);
    EXPECT_EQ((*r)["monitor"], Json::parse("[true,1920,1080]"));
    EXPECT_EQ((*r)["primary"], 1920);
    // The cursor's place varies from run to run, so only the types of its coordinates are checked.
    EXPECT_EQ((*r)["cursor"], Json::parse(R"(["number","number"])"));
    // The expected folder comes from the app's own path resolver, so the check holds whatever HOME
    // is.
    EXPECT_EQ((*r)["appData"], h.app().path().app_data_dir()->string());
    // join resolves "..": a, b, then .. drops b, then c gives a/c.
    EXPECT_EQ((*r)["joined"], "a/c");
    EXPECT_EQ((*r)["name"], "Dunmar");
    // The page may not set the title, so the call is rejected with this text and the title stays
    // "Dunmar".
    EXPECT_EQ((*r)["refused"], "Command plugin:window|set_title not allowed by ACL");
  });
}

TEST(CoreApi, ResizeOfTheWindowReachesThePage) {
  Harness h;
  h.run([&](Harness& h) {
    // The listener is awaited before any resize, so no event can arrive before the page listens.
    ASSERT_TRUE(h.eval(R"(
      window.__sizes = [];
      await window.__BRIDGE__.window.getCurrentWindow().onResized((e) => window.__sizes.push([e.event, e.payload.width, e.payload.height]));
      return 1;
    )"));
    // The window is resized through GTK directly, as the desktop would, not through the bridge.
    // The caller owns the list but not the widgets in it, so only the list is freed.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(w->data)))
        gtk_window_resize(GTK_WINDOW(w->data), 1000, 700);
    }
    g_list_free(windows);
    // Resize events reach the page asynchronously, so this polls until one is recorded; a failed
    // eval counts as not yet.
    ASSERT_TRUE(h.wait_until([&] {
      auto n = h.eval("return window.__sizes.length;");
      return n && *n != 0;
    }));
    auto sizes = h.eval("return window.__sizes;");
    ASSERT_TRUE(sizes.has_value()) << sizes.error();
    // More than one resize event may arrive, so only the last is checked.
    EXPECT_EQ(sizes->back(), Json::parse(R"(["bridge://resize",1000,700])"));
  });
}
}  // namespace
}  // namespace dn::e2e
