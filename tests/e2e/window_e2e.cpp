// The main window as the user meets it: one top-level window on the hosted
// front end, with the configured title and size.
#include <gtest/gtest.h>

#include "framework/app/backend.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
TEST(MainWindow, LoadsTheFrontEndAddressItself) {
  Options options;
  options.pages[kFrontendPath] =
      Page{"<!doctype html><title>hosted</title><p id=x>hosted page</p>"};
  Harness h(options);
  h.run([](Harness& h) {
    auto text = h.eval("return document.getElementById('x').textContent;");
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "hosted page");
    // Loaded once, at the front-end address and not at .../index.html.
    auto paths = h.server().requested();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string(kFrontendPath)), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string(kFrontendPath) + "index.html"), 0);
  });
}

TEST(MainWindow, OneWindowWithTitleAndInnerSize) {
  Harness h;
  h.run([](Harness& h) {
    auto labels = h.app().backend().window_labels();
    ASSERT_EQ(labels, std::vector<std::string>{"main"});
    h.wait_until([&] {
      auto g = h.app().backend().window_geometry("main");
      return g && g->visible && g->width == 1280;
    });
    auto g = h.app().backend().window_geometry("main");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->title, "Dunmar");
    EXPECT_EQ(g->width, 1280);
    EXPECT_EQ(g->height, 820);
    auto inner = h.eval("return [window.innerWidth, window.innerHeight];");
    ASSERT_TRUE(inner.has_value()) << inner.error();
    EXPECT_EQ(*inner, Json::array({1280, 820}));
  });
}
}  // namespace
}  // namespace dn::e2e
