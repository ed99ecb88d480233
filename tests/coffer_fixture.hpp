#pragma once
// A headless application with only the coffer plugin, its salt file in a
// fresh temporary folder, and a way to call the store's commands and wait
// for their answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/context.hpp"
#include "framework/app/invoke.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/coffer/coffer_plugin.hpp"

namespace dn::test {
class CofferTest : public ::testing::Test {
 protected:
  // Only catches a hang: key derivations are slow under the sanitizers.
  static constexpr std::chrono::minutes kAnswerDeadline{3};

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dn-coffer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    snapshot = (root / "store" / "a.snapshot").string();
    start();
  }
  void TearDown() override {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // A new application, as in a new process: nothing open.
  void start() {
    app.reset();
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    auto built = Builder()
                     .plugin(plugins::coffer::make(root / "salt.txt"))
                     .build(config::generated_context({}), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    app->run_return(nullptr);
  }

  // The JSON answer, or the error text prefixed with "error: ".
  std::string call(const std::string& command, Json body) {
    auto answer = std::make_shared<std::optional<InvokeResponse>>();
    Invoke invoke;
    invoke.command = command;
    invoke.body = std::move(body);
    invoke.app = app->handle();
    invoke.window_label = invoke.webview_label = "main";
    HeadlessBackend* loop = hb;
    invoke.reply = CallAnswer([answer, loop](InvokeResponse r) {
      loop->post([answer, r = std::move(r)] { *answer = r; });
    });
    EXPECT_TRUE(app->handle().plugin("coffer")->handle(invoke)) << command;
    hb->pump_until([&] { return answer->has_value(); }, kAnswerDeadline);
    const auto& r = answer->value_or(InvokeResponse::err(Json("no answer")));
    if (r.kind == InvokeResponse::Kind::Err) return "error: " + r.error.get<std::string>();
    return r.json;
  }
  std::string open(const std::string& password) {
    return call("initialize", {{"snapshotPath", snapshot}, {"password", password}});
  }
  std::string client(const std::string& command, Json name) {
    return call(command, {{"snapshotPath", snapshot}, {"client", name}});
  }

  std::filesystem::path root;
  std::string snapshot;
  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
};
}  // namespace dn::test
