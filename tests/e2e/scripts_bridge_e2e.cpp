// The bridge scripts in real WebKitGTK: both call roads with their payload
// and answer forms, the switch to script messages when a page policy blocks
// the scheme, events, channels, and a reload while a call is outstanding.
#include <gtest/gtest.h>

#include <optional>

#include "framework/app/invoke.hpp"
#include "framework/core/channel.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
// App commands of the tests (no grant needed from local pages).
struct Commands {
  std::vector<std::string> seen;   // command names as they arrived
  std::vector<bool> by_scheme;     // whether each came with the scheme's headers
  std::optional<CallAnswer> held;  // the answer path of "hold"

  bool handle(Invoke& invoke) {
    seen.push_back(invoke.command);
    by_scheme.push_back(invoke.headers.find("Bridge-Invoke-Key") != nullptr);
    if (invoke.command.starts_with("echo")) {
      if (auto* raw = std::get_if<Bytes>(&invoke.body)) {
        invoke.reply.resolve_raw(*raw);
      } else {
        invoke.reply.resolve(std::get<Json>(invoke.body));
      }
    } else if (invoke.command == "bytes") {
      invoke.reply.resolve_raw(Bytes{0, 7, 255});
    } else if (invoke.command == "fail") {
      invoke.reply.reject(std::string("it failed"));
    } else if (invoke.command == "hold") {
      held = invoke.reply;
    } else if (invoke.command == "stream") {
      auto channel = core::Channel::from_arg(invoke, "onEvent");
      if (!channel) {
        invoke.reply.reject(channel.error());
        return true;
      }
      // Sent last to first is not possible from one thread; the sizes at
      // the limits go by the fetch road and come back later than the rest.
      channel->send(Json(std::string(8190, 'j')));  // 8,192 bytes of JSON: fetched
      channel->send(Json(std::string(8189, 'k')));  // 8,191: inline
      channel->send_raw(Bytes(1024, 1));            // fetched
      channel->send_raw(Bytes(1023, 2));            // inline
      channel->close();
      invoke.reply.resolve(Json());
    } else {
      return false;
    }
    return true;
  }
};

Options with(Commands& commands) {
  Options options;
  options.invoke_handler = [&commands](Invoke& invoke) { return commands.handle(invoke); };
  return options;
}

// A page that records console warnings and errors; with `blocked` its
// policy forbids connections to the ipc scheme.
Page recording_page(bool blocked) {
  Page page{
      "<!doctype html><script>window.__warnings = []; window.__errors = [];"
      "const w = console.warn.bind(console), e = console.error.bind(console);"
      "console.warn = (...a) => { window.__warnings.push(a.join(' ')); w(...a); };"
      "console.error = (...a) => { window.__errors.push(a.join(' ')); e(...a); };"
      "</script><body>page</body>"};
  if (blocked) page.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
  return page;
}

TEST(BridgeScripts, SchemeRoadPayloadAndAnswerForms) {
  Commands commands;
  Harness h(with(commands));
  h.run([&](Harness& h) {
    auto r = h.eval(R"(
      const I = window.__BRIDGE_INTERNALS__;
      const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
      const bytes = await I.invoke('bytes');
      const echoedRaw = await I.invoke('echo', new Uint8Array([9, 8]));
      const echoedArray = await I.invoke('echo', [1, 2, 300]);
      return {
        odd: await I.invoke('echo/odd name?#%|ü', { a: 1 }),
        forms: await I.invoke('echo', {
          m: new Map([['k', new Map([['deep', 1]])]]),
          u: new Uint8Array([1, 2, 255]),
          b: new Uint8Array([3]).buffer,
          nested: [{ u: new Uint8Array([4]) }],
          special: { __BRIDGE_TO_IPC_KEY__: () => 'converted' },
        }),
        bytes: [bytes instanceof ArrayBuffer, Array.from(new Uint8Array(bytes))],
        echoedRaw: [echoedRaw instanceof ArrayBuffer, Array.from(new Uint8Array(echoedRaw))],
        echoedArray: Array.from(new Uint8Array(echoedArray)),
        failed: await settle(I.invoke('fail')),
        unknown: await settle(I.invoke('nobody')),
        badBody: await settle(I.invoke('echo', '\uD800')),
      };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["odd"], (Json{{"a", 1}}));
    EXPECT_EQ((*r)["forms"], Json::parse(R"({"m":{"k":{"deep":1}},"u":[1,2,255],"b":[3],
                                            "nested":[{"u":[4]}],"special":"converted"})"));
    EXPECT_EQ((*r)["bytes"], Json::parse("[true,[0,7,255]]"));
    EXPECT_EQ((*r)["echoedRaw"], Json::parse("[true,[9,8]]"));
    // An array payload travels as the bytes of its numbers.
    EXPECT_EQ((*r)["echoedArray"], Json::parse("[1,2,44]"));
    EXPECT_EQ((*r)["failed"], (Json{{"err", "it failed"}}));
    EXPECT_EQ((*r)["unknown"], (Json{{"err", "Command nobody not found"}}));
    // The bridge's 500 answer (an unreadable JSON body) rejects with its plain text.
    ASSERT_TRUE((*r)["badBody"]["err"].is_string()) << r->dump();
    EXPECT_NE((*r)["badBody"]["err"].get<std::string>().find("surrogate"), std::string::npos);
    EXPECT_EQ(commands.seen[3], "echo/odd name?#%|ü");
    for (bool scheme : commands.by_scheme) EXPECT_TRUE(scheme);
  });
}

TEST(BridgeScripts, PluginCommandTextArrivesUnchanged) {
  struct Recorder : Plugin {
    std::vector<std::string> commands;
    std::string name() const override { return "fs"; }
    bool handle(Invoke& invoke) override {
      commands.push_back(invoke.command);
      invoke.reply.resolve(Json(true));
      return true;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  Options options;
  options.plugins = {recorder};
  Harness h(options);
  h.run([&](Harness& h) {
    auto r = h.eval("return await window.__BRIDGE__.fs.exists('/x');");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, true);
    EXPECT_EQ(recorder->commands, std::vector<std::string>{"exists"});
  });
}

TEST(BridgeScripts, BlockedSchemeSwitchesToScriptMessagesForGood) {
  Commands commands;
  Options options = with(commands);
  options.pages[kFrontendPath] = recording_page(true);
  Harness h(options);
  h.run([&](Harness& h) {
    test::PostedTexts posted;
    auto r = h.eval(R"(
      const I = window.__BRIDGE_INTERNALS__;
      const first = await I.invoke('echo', { n: 1 });
      const second = await I.invoke('echo', { n: 2 });
      const bytes = await I.invoke('bytes');
      return { first, second, bytes, warnings: window.__warnings };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["first"], (Json{{"n", 1}}));
    EXPECT_EQ((*r)["second"], (Json{{"n", 2}}));
    // On this road raw bytes arrive as their numbers.
    EXPECT_EQ((*r)["bytes"], Json::parse("[0,7,255]"));
    ASSERT_EQ((*r)["warnings"].size(), 1u) << r->dump();
    // Every call after the failure carries the mark, the first one's resend included.
    std::vector<Json> blocked;
    for (const std::string& text : posted.texts())
      blocked.push_back(Json::parse(text)["options"]["customProtocolIpcBlocked"]);
    EXPECT_EQ(blocked, (std::vector<Json>{true, true, true}));
    EXPECT_EQ(commands.seen, (std::vector<std::string>{"echo", "echo", "bytes"}));
    for (bool scheme : commands.by_scheme) EXPECT_FALSE(scheme);
  });
}

TEST(BridgeScripts, EventsReachListenersUntilUnlisten) {
  Harness h;
  h.run([&](Harness& h) {
    auto r = h.eval(R"(
      const E = window.__BRIDGE__.event;
      window.__got = [];
      window.__off = await E.listen('ping', (e) => window.__got.push([e.event, e.payload, typeof e.id]));
      await E.emit('ping', { n: 1 });
      await E.emitTo('main', 'ping', 2);
      while (window.__got.length < 2) await new Promise((f) => setTimeout(f, 20));
      return window.__got;
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json::parse(R"([["ping",{"n":1},"number"],["ping",2,"number"]])"));
    h.app().emit("ping", Json(3));
    ASSERT_TRUE(h.wait_until([&] {
      auto n = h.eval("return window.__got.length;");
      return n && *n == 3;
    }));
    auto after = h.eval(R"(
      await window.__off();
      await window.__BRIDGE__.event.emit('ping', 4);
      await new Promise((f) => setTimeout(f, 300));
      let refused = null;
      try { await window.__BRIDGE__.event.emit('bad name', 1); } catch (e) { refused = e; }
      return { count: window.__got.length, refused };
    )");
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ((*after)["count"], 3);
    EXPECT_NE((*after)["refused"].get<std::string>().find(
                  "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name"),
              std::string::npos);
  });
}

TEST(BridgeScripts, ChannelMessagesInIndexOrderInlineAndFetched) {
  Commands commands;
  Harness h(with(commands));
  h.run([&](Harness& h) {
    auto r = h.eval(R"(
      const got = [];
      const channel = new window.__BRIDGE__.core.Channel((m) =>
        got.push(m instanceof ArrayBuffer ? ['raw', m.byteLength, new Uint8Array(m)[0]] : ['json', m.length, m[0]]));
      await window.__BRIDGE_INTERNALS__.invoke('stream', { onEvent: channel });
      while (got.length < 4) await new Promise((f) => setTimeout(f, 20));
      await new Promise((f) => setTimeout(f, 100));
      return { got, released: !window.__BRIDGE_INTERNALS__.callbacks.has(channel.id) };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(
        (*r)["got"],
        Json::parse(R"([["json",8190,"j"],["json",8189,"k"],["raw",1024,1],["raw",1023,2]])"));
    EXPECT_EQ((*r)["released"], true);
    EXPECT_EQ(core::channel_store(h.app())->size(), 0u);
  });
}

// The answer of a call that the page left behind when it reloaded is for
// the old document: the new one never runs it, not even as a warning.
TEST(BridgeScripts, ReloadWithAnOutstandingCallDropsTheLateAnswer) {
  Commands commands;
  Options options = with(commands);
  options.pages[kFrontendPath] = recording_page(true);
  Harness h(options);
  h.run([&](Harness& h) {
    // The first call switches the page to script messages, whose answers
    // come back as scripts for the document that made the call.
    ASSERT_TRUE(
        h.eval("await window.__BRIDGE_INTERNALS__.invoke('echo'); "
               "window.__BRIDGE_INTERNALS__.invoke('hold'); return 1;"));
    ASSERT_TRUE(h.wait_until([&] { return commands.held.has_value(); }));
    ASSERT_TRUE(h.eval("window.__old = true; setTimeout(() => location.reload(), 0); return 1;"));
    // The reloaded page has loaded once it carries no mark of the old one.
    ASSERT_TRUE(h.wait_until([&] {
      auto r = h.eval("return !window.__old && document.readyState === 'complete';",
                      std::chrono::seconds(2));
      return r && *r == Json(true);
    }));
    commands.held->resolve(Json("late"));
    // A call of the new page, answered after the late one was sent.
    auto r = h.eval(R"(
      const echoed = await window.__BRIDGE_INTERNALS__.invoke('echo', { n: 1 });
      return { echoed, warnings: window.__warnings, errors: window.__errors };)");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["echoed"], (Json{{"n", 1}}));
    for (const Json& warning : (*r)["warnings"]) {
      EXPECT_EQ(warning.get<std::string>().find("no callback registered"), std::string::npos)
          << r->dump();
    }
    EXPECT_TRUE((*r)["errors"].empty()) << r->dump();
  });
}
}  // namespace
}  // namespace dn::e2e
