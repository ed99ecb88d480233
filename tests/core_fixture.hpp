#pragma once
// A headless application whose core plugins are called directly, past the
// bridge: each call gets the answer it produced and the scripts the pages
// were made to run.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/context.hpp"
#include "framework/app/invoke.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"

namespace dn::test {
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    auto built = Builder().build(config::generated_context({}), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    app->run_return(nullptr);
  }

  // Calls "plugin|command" with the body (and headers) from the web view.
  InvokeResponse call(const std::string& key, InvokeBody body = Json::object(),
                      Headers headers = {}, const std::string& webview = "main") {
    auto bar = key.find('|');
    auto plugin = app->handle().plugin(key.substr(0, bar));
    if (!plugin) return InvokeResponse::err(Json("no plugin " + key));
    auto answer = std::make_shared<std::optional<InvokeResponse>>();
    Invoke invoke;
    invoke.command = key.substr(bar + 1);
    invoke.body = std::move(body);
    invoke.headers = std::move(headers);
    invoke.app = app->handle();
    invoke.window_label = webview;
    invoke.webview_label = webview;
    invoke.document = hb->page(webview).document;
    invoke.reply = CallAnswer([answer](InvokeResponse r) { *answer = std::move(r); });
    if (!plugin->handle(invoke)) return InvokeResponse::err(Json("unknown " + key));
    hb->pump_until([&] { return answer->has_value(); });
    hb->pump();
    return answer->value_or(InvokeResponse::err(Json("no answer")));
  }

  // The JSON answer of a successful call (fails the test otherwise).
  Json ok(const std::string& key, InvokeBody body = Json::object()) {
    InvokeResponse r = call(key, std::move(body));
    EXPECT_EQ(r.kind, InvokeResponse::Kind::OkJson) << key << ": " << r.error.dump();
    return r.kind == InvokeResponse::Kind::OkJson ? Json::parse(r.json) : Json();
  }
  // The error text of a failed call.
  std::string err(const std::string& key, InvokeBody body = Json::object()) {
    InvokeResponse r = call(key, std::move(body));
    EXPECT_EQ(r.kind, InvokeResponse::Kind::Err) << key << " answered " << r.json;
    return r.error.is_string() ? r.error.get<std::string>() : r.error.dump();
  }

  // Scripts run in the web view since the last call of this.
  std::vector<std::string> take_scripts(const std::string& webview = "main") {
    hb->pump();
    auto* w = hb->window(webview);
    if (!w) return {};
    auto out = std::move(w->evaluated);
    w->evaluated.clear();
    return out;
  }

  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
};
}  // namespace dn::test
