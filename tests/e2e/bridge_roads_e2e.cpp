// A plugin's answers in real WebKitGTK are the same whichever road the call
// takes: the ipc scheme on a page that allows it, script messages on a page
// of the same origin whose policy blocks the scheme.
#include <gtest/gtest.h>

#include "framework/app/args.hpp"
#include "framework/app/invoke.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
constexpr const char* kBlockedPath = "/app/os/blocked";

// Serves the granted `exists`: answers its path back, or fails for "/fail".
// Knows no other command, so the granted `mkdir` is not found.
struct PathEcho : Plugin {
  struct Seen {
    std::string command;
    Json body;
    bool by_scheme;
  };
  std::vector<Seen> seen;

  std::string name() const override { return "fs"; }
  bool handle(Invoke& invoke) override {
    if (invoke.command != "exists") return false;
    const Json* body = std::get_if<Json>(&invoke.body);
    seen.push_back({invoke.command, body ? *body : Json("bytes"),
                    invoke.headers.find("Bridge-Invoke-Key") != nullptr});
    auto path = args::required<std::string>(invoke, "path");
    if (!path) {
      invoke.reply.reject(path.error());
    } else if (*path == "/fail") {
      invoke.reply.reject(std::string("it failed at ") + *path);
    } else {
      invoke.reply.resolve(Json{{"path", *path}, {"list", {1, "two", nullptr}}});
    }
    return true;
  }
};

// The same calls on whichever road the page uses, each settled as {ok} or {err}.
constexpr const char* kCalls = R"(
  const I = window.__BRIDGE_INTERNALS__;
  const calls = [
    ['plugin:fs|exists', { path: '/a/ü b' }],
    ['plugin:fs|exists', { path: '/fail' }],
    ['plugin:fs|exists', {}],
    ['plugin:fs|exists', new Map([['path', '/from/map']])],
    ['plugin:fs|mkdir', { path: '/a' }],
    ['plugin:fs|remove', { path: '/a' }],
    ['plugin:nobody|exists', {}],
  ];
  const out = [];
  for (const [cmd, payload] of calls) {
    out.push(await I.invoke(cmd, payload).then((v) => ({ ok: v }), (e) => ({ err: e })));
  }
  return out;
)";

TEST(BridgeRoads, PluginAnswersTheSameOnBothRoads) {
  auto plugin = std::make_shared<PathEcho>();
  Options options;
  options.plugins = {plugin};
  Page blocked{"<!doctype html><body>blocked</body>"};
  blocked.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
  options.pages[kBlockedPath] = blocked;
  Harness h(options);
  h.run(
      [&](Harness& h) {
        auto by_scheme = h.eval(kCalls);
        ASSERT_TRUE(by_scheme.has_value()) << by_scheme.error();
        auto seen_by_scheme = plugin->seen;
        plugin->seen.clear();

        ASSERT_TRUE(h.eval("location.href = '" + std::string(kBlockedPath) + "'; return 1;"));
        ASSERT_TRUE(h.wait_until([&] {
          auto r =
              h.eval("return [location.pathname, document.readyState];", std::chrono::seconds(2));
          return r && *r == Json::array({kBlockedPath, "complete"});
        }));
        auto by_message = h.eval(kCalls);
        ASSERT_TRUE(by_message.has_value()) << by_message.error();

        EXPECT_EQ(*by_scheme, Json::parse(R"([
      {"ok": {"path": "/a/ü b", "list": [1, "two", null]}},
      {"err": "it failed at /fail"},
      {"err": "invalid args `path` for command `exists`: command exists missing required key path"},
      {"ok": {"path": "/from/map", "list": [1, "two", null]}},
      {"err": "Command mkdir not found"},
      {"err": "Command plugin:fs|remove not allowed by ACL"},
      {"err": "Command plugin:nobody|exists not allowed by ACL"}
    ])")) << by_scheme->dump();
        EXPECT_EQ(*by_message, *by_scheme);

        // Both roads handed the plugin the same calls; each came by its own road.
        ASSERT_EQ(seen_by_scheme.size(), 4u);
        ASSERT_EQ(plugin->seen.size(), seen_by_scheme.size());
        for (std::size_t i = 0; i < seen_by_scheme.size(); ++i) {
          EXPECT_EQ(plugin->seen[i].command, seen_by_scheme[i].command);
          EXPECT_EQ(plugin->seen[i].body, seen_by_scheme[i].body);
          EXPECT_TRUE(seen_by_scheme[i].by_scheme);
          EXPECT_FALSE(plugin->seen[i].by_scheme);
        }
      });
}
}  // namespace
}  // namespace dn::e2e
