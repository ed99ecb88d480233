/*
 * Sets up an end-to-end run. The constructor makes a throwaway HOME and serves the given pages,
 * adding a placeholder front-end page when none is given. run() builds the real app on the GTK
 * backend with this server as its origin, runs the test body inside the event loop once the app
 * reports Ready, then quits. eval(), wait_for_page() and open_page() drive the main web view by
 * running script through the page driver and parsing the JSON it returns.
 */
#include "tests/support/page_harness.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "config/context.hpp"
#include "framework/app/backend.hpp"
#include "framework/base/error.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "src/run.hpp"
#include "tests/support/page_driver.hpp"

namespace dn::e2e {
Harness::Harness(Options options) : options_(std::move(options)) {
  char tmpl[] = "/tmp/dunmar-e2e-XXXXXX";
  home_ = mkdtemp(tmpl);
  // HOME is redirected before the app is built, so the app reads the temporary folder, which the
  // destructor removes.
  setenv("HOME", home_.c_str(), 1);
  if (!options_.pages.contains(kFrontendPath)) {
    options_.pages[kFrontendPath] =
        Page{"<!doctype html><title>front end</title><body>ready</body>"};
  }
  // Pages are registered before run(), so the first load of the front end finds its page.
  for (auto& [path, page] : options_.pages) server_.serve(path, page);
}

Harness::~Harness() {
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

void Harness::run(const std::function<void(Harness&)>& body) {
  Builder builder = desktop::make_builder();
  for (auto& p : options_.plugins) builder.plugin(p);
  if (options_.invoke_handler) builder.invoke_handler(options_.invoke_handler);
  config::Settings settings{origin(), "https://ai.invalid", "http://127.0.0.1:9/app/os/"};
  Context context = config::generated_context(AssetSource{}, settings);
  if (options_.authority) context.authority = options_.authority(origin());
  auto app = builder.build(std::move(context), gtk::make_backend());
  // A failed ASSERT returns from run() here, so the body never runs.
  ASSERT_TRUE(app.has_value()) << app.error();
  app_ = app->handle();
  invoke_key_ = app->invoke_key();
  app->run_return([&](const AppHandle& handle, RunEvent event) {
    // Only the Ready event starts the body; all other events pass through.
    if (event != RunEvent::Ready) return;
    EXPECT_TRUE(wait_for_page()) << "the front-end page did not load";
    body(*this);
    // Quitting after the body is what lets run_return come back.
    handle.backend().quit(0);
  });
}

std::expected<Json, Error> Harness::eval(const std::string& body,
                                         std::chrono::milliseconds timeout) {
  auto text = test::run_page_function(app_.backend(), "main", body, timeout);
  if (!text) return std::unexpected(text.error());
  return Json::parse(*text);
}

bool Harness::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return test::turn_loop_until(pred, timeout);
}

void Harness::wait_for(std::chrono::milliseconds duration) { test::turn_loop_for(duration); }

bool Harness::wait_for_page(const std::string& url, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        // Each probe has its own 2 s limit, so a page mid-navigation that never answers costs one
        // probe, not the whole wait.
        auto r = eval("return [location.href, document.readyState];", std::chrono::seconds(2));
        // Both values must match: a page at the right address that is still loading keeps the wait
        // going.
        return r && r->is_array() && (*r)[0] == url && (*r)[1] == "complete";
      },
      timeout);
}

bool Harness::open_page(const std::string& url) {
  // The script returns 1 at once so that eval has its answer before the navigation replaces the
  // page.
  return eval("location.href = " + Json(url).dump() + "; return 1;") && wait_for_page(url);
}

std::string Harness::other_origin() const {
  const std::string here = origin();
  return "http://localhost" + here.substr(here.rfind(':'));
}
}  // namespace dn::e2e
