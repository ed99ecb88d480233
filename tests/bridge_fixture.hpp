#pragma once
// A headless application for the bridge tests: the hosted origin
// https://os.dunmar.test, app commands of a test handler and a test plugin.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "config/context.hpp"
#include "framework/app/args.hpp"
#include "framework/app/invoke.hpp"
#include "framework/bridge/invoke_key.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"

namespace dn::test {
inline const std::string kHosted = "https://os.dunmar.test";
inline const std::string kPage = kHosted + "/app/os/index.html";

// A plugin under a name of the permission tables: "exists" and "fetch"
// answer their body, "read_dir" fails, "mkdir" answers from the worker
// pool; every other command is unknown to it.
class EchoPlugin : public Plugin {
 public:
  explicit EchoPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool handle(Invoke& invoke) override {
    last = invoke;
    // The plugin belongs to the app: holding the app (or an answer path that
    // holds it) would keep it alive.
    last->app = AppHandle();
    last->reply = CallAnswer();
    if (invoke.command == "exists" || invoke.command == "fetch") {
      invoke.reply.resolve(std::get<Json>(invoke.body));
    } else if (invoke.command == "read_dir") {
      invoke.reply.reject(std::string("it failed"));
    } else if (invoke.command == "mkdir") {
      invoke.app.spawn([reply = invoke.reply] { reply.resolve(Json("later")); });
    } else {
      return false;
    }
    return true;
  }
  std::optional<Invoke> last;  // the last call handed in

 private:
  std::string name_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(std::shared_ptr<Plugin> plugin = nullptr) {
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    Builder b;
    if (plugin) b.plugin(plugin);
    b.invoke_handler([this](Invoke& invoke) { return app_command(invoke); });
    config::Settings settings{kHosted, "https://ai.dunmar.test", "http://localhost:5173/app/os/"};
    auto built = b.build(config::generated_context({}, settings), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    app->run_return(nullptr);
  }

  // The app commands of the test: "echo" answers its body, "bytes" raw
  // bytes, "fail" a failure, "url" reads a required text argument,
  // "later" answers from another thread, "bad_text" a text that is not UTF-8,
  // "throws" throws from inside the command.
  bool app_command(Invoke& invoke) {
    handled.push_back(invoke.command);
    if (invoke.command == "echo") {
      if (auto* raw = std::get_if<Bytes>(&invoke.body)) {
        invoke.reply.resolve_raw(*raw);
      } else {
        invoke.reply.resolve(std::get<Json>(invoke.body));
      }
    } else if (invoke.command == "bad_text") {
      invoke.reply.resolve(Json("a\xFF"));
    } else if (invoke.command == "bytes") {
      invoke.reply.resolve_raw(Bytes{0, 7, 255});
    } else if (invoke.command == "fail") {
      invoke.reply.reject(std::string("it failed"));
    } else if (invoke.command == "url") {
      auto url = args::required<std::string>(invoke, "url");
      if (!url) {
        invoke.reply.reject(url.error());
      } else {
        invoke.reply.resolve(*url);
      }
    } else if (invoke.command == "throws") {
      (void)std::get<Json>(invoke.body).at("missing");
    } else if (invoke.command == "later") {
      std::thread([reply = invoke.reply] { reply.resolve(Json("done")); }).detach();
    } else {
      return false;
    }
    return true;
  }

  std::string key() const { return app->invoke_key(); }

  // A POST of the command that passes every check.
  SchemeRequest post(const std::string& path, const std::string& body = "{}") const {
    SchemeRequest r;
    r.method = "POST";
    r.uri = "ipc://localhost/" + path;
    r.headers = {{"Content-Type", "application/json"},
                 {"Bridge-Invoke-Key", key()},
                 {"Origin", kHosted},
                 {"Bridge-Callback", "11"},
                 {"Bridge-Error", "12"}};
    r.read_body = body_of(Bytes(body.begin(), body.end()));
    return r;
  }

  // A script message of the command that reads.
  std::string message(const std::string& cmd, const Json& payload = Json::object()) const {
    return Json{{"cmd", cmd},
                {"callback", 21},
                {"error", 22},
                {"payload", payload},
                {"__BRIDGE_INVOKE_KEY__", key()}}
        .dump();
  }

  std::optional<SchemeResponse> send(SchemeRequest r,
                                     std::chrono::milliseconds wait = kHangDeadline) {
    return hb->request("main", std::move(r), wait);
  }

  const std::vector<std::string>& evaluated() { return hb->window("main")->evaluated; }

  static std::string header(const SchemeResponse& r, std::string_view name) {
    Headers h(r.headers);
    const std::string* v = h.find(name);
    return v ? *v : "<none>";
  }
  static std::string body(const SchemeResponse& r) {
    return std::string(r.body.begin(), r.body.end());
  }

  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
  std::vector<std::string> handled;
};
}  // namespace dn::test
