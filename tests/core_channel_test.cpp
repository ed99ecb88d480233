// Channels: the "__CHANNEL__:" argument, inline and stored messages by size,
// the fetch command with its header and failures, and the end mark.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "framework/app/args.hpp"
#include "framework/core/channel.hpp"
#include "tests/core_fixture.hpp"

namespace dn::test {
namespace {
using core::Channel;

// Builds on CoreTest, which provides the app handle and the headless backend with its "main" page.
class ChannelTest : public CoreTest {
 protected:
  // The default id 9 is the callback number the expected runCallback scripts carry.
  Channel channel(std::uint32_t id = 9) { return Channel(app->handle(), hb->page("main"), id); }

  // The fetch command reads only this header to find the stored message.
  static Headers with_id(const std::string& id) { return Headers({{"Bridge-Channel-Id", id}}); }
  // The message id in a fetch script ('Bridge-Channel-Id': 'N').
  static std::string fetched_id(const std::string& script) {
    auto at = script.find("'Bridge-Channel-Id': '");
    if (at == std::string::npos) return "";
    // 22 is the length of the searched text "'Bridge-Channel-Id': '", so at now points at the
    // first digit. A missing marker yields an empty id, which fetch refuses.
    at += 22;
    return script.substr(at, script.find('\'', at) - at);
  }
};

TEST_F(ChannelTest, ArgumentIsTheCallbackIdAfterThePrefix) {
  Invoke invoke;
  invoke.command = "stream";
  invoke.app = app->handle();
  // 4294967295 is the largest 32-bit value and must be accepted. Below it, 4294967296 overflows
  // and is refused like the other malformed values.
  invoke.body = Json{{"onEvent", "__CHANNEL__:4294967295"}};
  auto c = Channel::from_arg(invoke, "onEvent");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->id(), 4294967295u);
  for (Json bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:-1"), Json("__CHANNEL__:4294967296"),
                   Json("CHANNEL:1"), Json(5)}) {
    invoke.body = Json{{"onEvent", bad}};
    auto refused = Channel::from_arg(invoke, "onEvent");
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_TRUE(refused.error().text.starts_with(
        "invalid args `onEvent` for command `stream`: invalid value"))
        << refused.error();
  }
  // A missing key gets its own message, distinct from the invalid-value text above.
  invoke.body = Json::object();
  EXPECT_EQ(
      Channel::from_arg(invoke, "onEvent").error().text,
      "invalid args `onEvent` for command `stream`: command stream missing required key onEvent");
}

TEST_F(ChannelTest, SmallMessagesInlineLargeOnesStoredAndFetchedOnce) {
  Channel c = channel();
  // 8189 characters plus two quotes make 8191 bytes, which stay inline, while 8190 characters make
  // 8192 bytes, which are stored. Raw bytes switch over in the same way at 1024.
  std::string json_8191(8189, 'a');  // with its quotes: 8,191 bytes of JSON
  std::string json_8192(8190, 'b');
  c.send(Json(json_8191));
  c.send(Json(json_8192));
  c.send_raw(Bytes(1023, 1));
  c.send_raw(Bytes(1024, 2));
  c.close();
  auto scripts = take_scripts();
  // Four sends and the close give five scripts. Their indices 0 to 4 are shared by JSON, raw and
  // end messages alike.
  ASSERT_EQ(scripts.size(), 5u);

  EXPECT_TRUE(
      scripts[0].starts_with("window.__BRIDGE_INTERNALS__.runCallback(9, { message: \"aaa"));
  EXPECT_TRUE(scripts[0].ends_with("\", index: 0 })"));
  EXPECT_TRUE(scripts[2].starts_with(
      "window.__BRIDGE_INTERNALS__.runCallback(9, { message: new Uint8Array([1,1,"));
  EXPECT_TRUE(scripts[2].ends_with("]).buffer, index: 2 })"));
  // Close sends no message, only the end mark with the next index.
  EXPECT_EQ(scripts[4], "window.__BRIDGE_INTERNALS__.runCallback(9, { end: true, index: 4 })");

  // The two at the limits are stored; the page fetches them with their index.
  for (int i : {1, 3}) {
    EXPECT_NE(scripts[i].find("invoke('plugin:__BRIDGE_CHANNEL__|fetch', null"), std::string::npos);
    // A stored JSON message is handed on as fetched, while a raw one is turned into an ArrayBuffer
    // if it is not one already.
    EXPECT_NE(scripts[i].find(fmt::format(
                  "runCallback(9, {{ message: {}, index: {} }})",
                  i == 1 ? "m" : "m instanceof ArrayBuffer ? m : new Uint8Array(m).buffer", i)),
              std::string::npos)
        << scripts[i];
  }
  InvokeResponse json = call("__BRIDGE_CHANNEL__|fetch", Json(), with_id(fetched_id(scripts[1])));
  ASSERT_EQ(json.kind, InvokeResponse::Kind::OkJson);
  EXPECT_EQ(Json::parse(json.json), json_8192);
  InvokeResponse raw = call("__BRIDGE_CHANNEL__|fetch", Json(), with_id(fetched_id(scripts[3])));
  ASSERT_EQ(raw.kind, InvokeResponse::Kind::OkRaw);
  EXPECT_EQ(raw.raw, Bytes(1024, 2));

  // A fetch removes the entry, so the second fetch for the same id fails and the store ends empty.
  InvokeResponse again = call("__BRIDGE_CHANNEL__|fetch", Json(), with_id(fetched_id(scripts[1])));
  EXPECT_EQ(again.error, "data not found");
  EXPECT_EQ(core::channel_store(app->handle())->size(), 0u);
}

TEST_F(ChannelTest, AStoredMessageIsForItsOwnDocumentAndEndsWithIt) {
  NewWindow other;
  other.config.label = "other";
  // A second web view lets the test prove that a fetch from a different document is refused.
  ASSERT_TRUE(hb->create_window(other, {}));
  auto store = core::channel_store(app->handle());
  Channel c = channel();
  c.send(Json(std::string(9000, 'a')));
  c.send(Json(std::string(9000, 'b')));
  auto scripts = take_scripts();
  ASSERT_EQ(scripts.size(), 2u);
  // Another web view's document cannot take it; its own can.
  const Headers first = with_id(fetched_id(scripts[0]));
  // The right id from the wrong page is refused without consuming the entry, since main's fetch
  // just after still succeeds.
  EXPECT_EQ(call("__BRIDGE_CHANNEL__|fetch", Json(), first, "other").error, "data not found");
  EXPECT_EQ(call("__BRIDGE_CHANNEL__|fetch", Json(), first).kind, InvokeResponse::Kind::OkJson);

  // The page moves on: what waited for the old document is gone, and what
  // the channel sends it later is neither kept nor run anywhere.
  hb->navigate("main");
  // Navigation drops what the old document had not fetched.
  EXPECT_EQ(store->size(), 0u);
  EXPECT_EQ(call("__BRIDGE_CHANNEL__|fetch", Json(), with_id(fetched_id(scripts[1]))).error,
            "data not found");
  // After navigation, neither a large send nor a small one produces a script or a stored entry.
  c.send(Json(std::string(9000, 'c')));
  c.send(Json(1));
  EXPECT_EQ(store->size(), 0u);
  EXPECT_TRUE(take_scripts().empty());
}

TEST_F(ChannelTest, FetchNeedsANumericVisibleHeader) {
  EXPECT_EQ(call("__BRIDGE_CHANNEL__|fetch", Json()).error, "missing channel id header");
  // Empty, non-digit, negative, too large for 32 bits, trailing space and control character all
  // get the same missing-header answer.
  for (const char* bad : {"", "abc", "-1", "4294967296", "1 ", "1\x7f"}) {
    EXPECT_EQ(call("__BRIDGE_CHANNEL__|fetch", Json(), with_id(bad)).error,
              "missing channel id header")
        << bad;
  }
  // A well-formed id with nothing stored behind it is a different error.
  EXPECT_EQ(call("__BRIDGE_CHANNEL__|fetch", Json(), with_id("123456")).error, "data not found");
}

TEST_F(ChannelTest, IndicesCountPerChannelAndSendsFromWorkersArrive) {
  Channel a = channel(1);
  Channel b = channel(2);
  std::atomic<int> sent = 0;
  for (int i = 0; i < 3; ++i) {
    // Each worker captures its own copy of a and sends on channel 1 from another thread.
    app->handle().spawn([&, a] {
      a.send(Json(1));
      ++sent;
    });
  }
  b.send(Json(2));
  // The workers' scripts are only complete once all three sends have finished, so the test pumps
  // until then.
  hb->pump_until([&] { return sent == 3; });
  auto scripts = take_scripts();
  std::multiset<std::string> indices;
  // Worker order is not fixed, so the indices are collected as a multiset; only the set 0, 1, 2 is
  // certain.
  for (const auto& s : scripts) {
    if (s.starts_with("window.__BRIDGE_INTERNALS__.runCallback(1,"))
      indices.insert(s.substr(s.find("index")));
  }
  EXPECT_EQ(indices, (std::multiset<std::string>{"index: 0 })", "index: 1 })", "index: 2 })"}));
  // Channel 2 counts its own index from 0, untouched by channel 1's three sends.
  EXPECT_NE(std::find(scripts.begin(), scripts.end(),
                      "window.__BRIDGE_INTERNALS__.runCallback(2, { message: 2, index: 0 })"),
            scripts.end());
}
}  // namespace
}  // namespace dn::test
