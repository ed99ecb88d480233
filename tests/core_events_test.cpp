// Page events: listeners by name and target, emission from pages and from
// native code, the event-name rule, and delivery through the page's
// delivery function.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/app/backend.hpp"
#include "tests/core_fixture.hpp"

namespace dn::test {
namespace {
// Adds a second web view labelled "other" on top of the base application, so each test can check
// which view a delivery reached and which it did not.
class EventTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it builds and starts the app that owns the headless backend
    // used just below.
    CoreTest::SetUp();
    // A second web view to tell deliveries apart.
    NewWindow new_window;
    new_window.config.label = "other";
    // ASSERT aborts the test here, so no test ever runs with only one web view.
    ASSERT_TRUE(hb->create_window(new_window, {}));
  }

  // Registers a listener from the given web view and returns the event id the command answered
  // with. On any other answer it records a failure and returns 0, so later comparisons fail
  // instead of throwing.
  std::uint32_t listen(const std::string& event, const Json& target, std::uint32_t handler,
                       const std::string& webview = "main") {
    // The same label goes to both the window and the web view of the call, so a listener made from
    // "other" belongs to that view's page.
    auto r = call("event|listen", Json{{"event", event}, {"target", target}, {"handler", handler}},
                  {}, webview);
    EXPECT_EQ(r.kind, InvokeResponse::Kind::OkJson) << r.error.dump();
    return r.kind == InvokeResponse::Kind::OkJson ? Json::parse(r.json).get<std::uint32_t>() : 0;
  }

  // The event ids delivered to the web view, by script, since the last look.
  std::vector<std::vector<std::uint32_t>> delivered(const std::string& webview) {
    // One entry per delivery script, in the order the scripts ran, and each entry lists the event
    // ids that script carried.
    std::vector<std::vector<std::uint32_t>> out;
    // take_scripts drains the view, so a second call only sees scripts run since the first.
    for (const auto& s : take_scripts(webview)) {
      auto at = s.find("deliver(");
      // Scripts without "deliver(", such as listener registration or unregistration, are not
      // deliveries and are skipped.
      if (at == std::string::npos) continue;
      // The id list is taken as the last ", [" and the next ']'. For a script ending ", [4,7])",
      // open+2 is the '[' and close-open-1 characters reach the ']', so "[4,7]" is parsed to {4,
      // 7}.
      auto open = s.rfind(", [");
      auto close = s.find(']', open);
      out.push_back(
          Json::parse(s.substr(open + 2, close - open - 1)).get<std::vector<std::uint32_t>>());
    }
    return out;
  }
};

// The target object that matches every emitter.
const Json kAny = {{"kind", "Any"}};
// Builds a labelled target such as {"kind":"Window","label":"main"}.
Json target(const char* kind, const char* label) { return {{"kind", kind}, {"label", label}}; }

// Listening injects one script that defines the listener in the page under the returned id with
// its handler id. An emit then runs one script carrying the event, its payload and that id.
TEST_F(EventTest, ListenRecordsThePageListenerAndEmitDeliversToIt) {
  std::uint32_t id = listen("saved", kAny, 77);
  auto scripts = take_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("__internal_unstable_listeners_object_id__"), std::string::npos);
  EXPECT_NE(scripts[0].find(fmt::format("Object.defineProperty(all[event], {},", id)),
            std::string::npos);
  EXPECT_NE(scripts[0].find("handlerId: 77"), std::string::npos);
  EXPECT_NE(scripts[0].find("configurable: true"), std::string::npos);

  ok("event|emit", Json{{"event", "saved"}, {"payload", {{"n", 1}}}});
  scripts = take_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(R"({"event":"saved","payload":{"n":1}})"), std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[0].find(fmt::format("[{}]", id)), std::string::npos);
  // Another event reaches nobody; no script runs at all.
  ok("event|emit", Json{{"event", "other"}});
  EXPECT_TRUE(take_scripts("main").empty());
}

// Navigating "main" replaces its document, so listeners made by the old document stop hearing
// events while "other" keeps its own.
TEST_F(EventTest, ListenersEndWithTheirDocument) {
  listen("e", kAny, 1);
  std::uint32_t other = listen("e", kAny, 2, "other");
  // Drain the registration scripts so delivered() only sees what the emits produce.
  take_scripts("main");
  take_scripts("other");
  hb->navigate("main");
  ok("event|emit", Json{{"event", "e"}});
  EXPECT_TRUE(delivered("main").empty());
  EXPECT_EQ(delivered("other"), (std::vector<std::vector<std::uint32_t>>{{other}}));
  // The new document hears only what it listens to itself.
  std::uint32_t again = listen("e", kAny, 3);
  take_scripts("main");
  ok("event|emit", Json{{"event", "e"}});
  EXPECT_EQ(delivered("main"), (std::vector<std::vector<std::uint32_t>>{{again}}));
}

TEST_F(EventTest, UnlistenStopsDeliveryAndForgetsThePageHalf) {
  std::uint32_t id = listen("saved", kAny, 5);
  take_scripts("main");
  ok("event|unlisten", Json{{"event", "saved"}, {"eventId", id}});
  auto scripts = take_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            fmt::format(
                "window.__BRIDGE_EVENT_PLUGIN_INTERNALS__.unregisterListener(\"saved\", {})", id));
  ok("event|emit", Json{{"event", "saved"}});
  EXPECT_TRUE(delivered("main").empty());
}

// Each case emits to one target and expects, per view, one delivery script listing the ids in
// registration order. A listener whose own target is Any, like the one on "other", hears every
// emit_to. An AnyLabel target reaches both the Window and Webview listeners labelled "main". A
// label nobody uses reaches only that Any listener.
TEST_F(EventTest, EmitToReachesTheMatchingTargetsOnly) {
  std::uint32_t any = listen("e", kAny, 1, "other");
  std::uint32_t main_window = listen("e", target("Window", "main"), 2);
  std::uint32_t main_webview = listen("e", target("Webview", "main"), 3);
  std::uint32_t other_window = listen("e", target("Window", "other"), 4, "other");
  std::uint32_t app_listener = listen("e", Json{{"kind", "App"}}, 5);
  take_scripts("main");
  take_scripts("other");

  struct Case {
    Json to;
    std::vector<std::vector<std::uint32_t>> main, other;
  } cases[] = {
      {kAny, {{main_window, main_webview, app_listener}}, {{any, other_window}}},
      {target("Window", "main"), {{main_window}}, {{any}}},
      {target("AnyLabel", "main"), {{main_window, main_webview}}, {{any}}},
      {target("WebviewWindow", "nobody"), {}, {{any}}},
      {Json{{"kind", "App"}}, {{app_listener}}, {{any}}},
  };
  // delivered() drains both views on every pass, so each case sees only its own emit.
  for (const auto& c : cases) {
    ok("event|emit_to", Json{{"target", c.to}, {"event", "e"}, {"payload", 1}});
    EXPECT_EQ(delivered("main"), c.main) << c.to.dump();
    EXPECT_EQ(delivered("other"), c.other) << c.to.dump();
  }
  // Plain emit reaches every listener whatever its target.
  ok("event|emit", Json{{"event", "e"}});
  EXPECT_EQ(delivered("main"),
            (std::vector<std::vector<std::uint32_t>>{{main_window, main_webview, app_listener}}));
  EXPECT_EQ(delivered("other"), (std::vector<std::vector<std::uint32_t>>{{any, other_window}}));
}

TEST_F(EventTest, EventNamesOutsideTheRuleAreRefused) {
  const std::string rule = "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";
  // A space, '!', a non-ASCII letter and '.' each break the rule, and all four commands answer
  // with the rule text followed by the name.
  for (const char* name : {"a b", "bad!", "é", "x.y"}) {
    EXPECT_NE(err("event|emit", Json{{"event", name}}).find(rule + name), std::string::npos)
        << name;
    EXPECT_NE(err("event|listen", Json{{"event", name}, {"target", kAny}, {"handler", 1}})
                  .find(rule + name),
              std::string::npos);
    EXPECT_NE(err("event|unlisten", Json{{"event", name}, {"eventId", 1}}).find(rule + name),
              std::string::npos);
    EXPECT_NE(err("event|emit_to", Json{{"target", kAny}, {"event", name}}).find(rule + name),
              std::string::npos);
  }
  for (const char* name : {"bridge://resize", "a-b_c/d:e", "Z9"})
    ok("event|emit", Json{{"event", name}});
  // The names are valid but nobody listens, so no script runs.
  EXPECT_TRUE(take_scripts("main").empty());
}

// Exact texts for an unknown target kind, a target without its label, a missing handler, and a
// bytes body where JSON keys were expected.
TEST_F(EventTest, BadTargetsAndArgumentsAreRefused) {
  EXPECT_EQ(err("event|emit_to", Json{{"target", {{"kind", "Moon"}}}, {"event", "e"}}),
            "invalid args `target` for command `emit_to`: unknown variant `Moon`, expected one of "
            "`Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
  EXPECT_EQ(
      err("event|listen", Json{{"event", "e"}, {"target", {{"kind", "Window"}}}, {"handler", 1}}),
      "invalid args `target` for command `listen`: missing field `label`");
  EXPECT_EQ(
      err("event|listen", Json{{"event", "e"}, {"target", kAny}}),
      "invalid args `handler` for command `listen`: command listen missing required key handler");
  EXPECT_EQ(
      err("event|emit", Bytes{1, 2}),
      "invalid args `event` for command `emit`: command emit expected a value for key event but "
      "the IPC call used a bytes payload");
}

// Emission from native code goes through the app handle, and window events come through the
// window's hooks. Both reach page listeners through the same delivery scripts.
TEST_F(EventTest, NativeAndWindowEventsReachThePages) {
  std::uint32_t any = listen("ready", kAny, 1);
  std::uint32_t resize = listen("bridge://resize", target("Window", "main"), 2);
  std::uint32_t elsewhere = listen("bridge://resize", target("Window", "other"), 3, "other");
  take_scripts("main");
  take_scripts("other");

  app->handle().emit("ready", Json{{"ok", true}});
  EXPECT_EQ(delivered("main"), (std::vector<std::vector<std::uint32_t>>{{any}}));

  hb->window("main")->hooks.window_event("main", "bridge://resize",
                                         Json{{"width", 10}, {"height", 20}});
  auto scripts = take_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  // The payload is built with width first, but the delivered text lists height first.
  EXPECT_NE(scripts[0].find(R"({"event":"bridge://resize","payload":{"height":20,"width":10}})"),
            std::string::npos);
  EXPECT_NE(scripts[0].find(fmt::format("[{}]", resize)), std::string::npos);
  // The listener on "other" targets Window "other", so it does not hear a resize raised for
  // "main".
  EXPECT_TRUE(delivered("other").empty());
  (void)elsewhere;
}
}  // namespace
}  // namespace dn::test
