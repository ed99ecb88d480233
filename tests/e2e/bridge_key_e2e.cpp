// The invoke key stays out of page code's reach in real WebKitGTK: a page
// that replaces the built-ins a call could go through, before it makes its
// calls, sees everything those replacements are given and never the key, on
// either road; the calls still arrive whole, and headers a call brings along
// never replace the four the bridge sets.
#include <gtest/gtest.h>

#include "framework/app/invoke.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
// Replaces Headers.prototype.set and append, JSON.stringify and fetch with
// recorders, and sets traps where a careless sender would look things up:
// getters on Object.prototype for members of a fetch's options and for its
// iterator, a toJSON for every object, and Map's instance test. Everything a
// recorder is handed is written down as text in window.__seen.
constexpr const char* kTraps = R"(
  const seen = window.__seen = [];
  const { stringify } = JSON, fetch0 = window.fetch;
  const set0 = Headers.prototype.set, append0 = Headers.prototype.append, entries0 = Headers.prototype.entries;
  let busy = false;
  const note = (...values) => {
    if (busy) return;
    busy = true;
    for (const v of values) {
      try {
        seen.push(v instanceof Headers ? stringify([...entries0.call(v)])
                  : typeof v === 'string' ? v : String(stringify(v)));
      } catch (e) { seen.push(String(e)); }
    }
    busy = false;
  };
  Headers.prototype.set = function (...a) { note(this, ...a); return set0.apply(this, a); };
  Headers.prototype.append = function (...a) { note(this, ...a); return append0.apply(this, a); };
  JSON.stringify = function (...a) { note(...a); return stringify.apply(JSON, a); };
  window.fetch = function (...a) { note(...a); return fetch0.apply(window, a); };
  for (const name of ['signal', 'credentials', 'mode', 'cache', 'redirect', 'referrer', 'integrity', 'keepalive', 'window']) {
    Object.defineProperty(Object.prototype, name, { configurable: true, get() { note(this); return undefined; } });
  }
  Object.defineProperty(Object.prototype, Symbol.iterator, { configurable: true, get() { note(this); return undefined; } });
  Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, get() { note(this); return undefined; } });
  Object.defineProperty(Map, Symbol.hasInstance, { value(v) { note(v); return Object.getPrototypeOf(v) === Map.prototype; } });
)";

// Calls that take each form of payload, one with headers of its own that
// name three of the bridge's in other cases.
constexpr const char* kCalls = R"(
  const I = window.__BRIDGE_INTERNALS__;
  const out = [];
  out.push(await I.invoke('echo', { n: 1, m: new Map([['a', 1]]), b: new Uint8Array([1, 2]) }));
  out.push(Array.from(new Uint8Array(await I.invoke('echo', new Uint8Array([3, 4])))));
  out.push(await I.invoke('echo', { n: 2 }, { headers: {
    'x-extra': 'kept', 'bridge-invoke-key': 'spoofed', 'CONTENT-TYPE': 'text/spoof', 'Bridge-callback': '7' } }));
  return { out, seen: window.__seen.length };
)";

TEST(BridgeKey, PageCodeThatReplacesBuiltInsNeverReceivesTheKey) {
  struct Seen {
    std::string key, content_type, callback, extra;
  };
  std::vector<Seen> seen;
  Options options;
  options.invoke_handler = [&seen](Invoke& invoke) {
    if (invoke.command != "echo") return false;
    auto header = [&](const char* name) {
      const std::string* value = invoke.headers.find(name);
      return value ? *value : std::string("-");
    };
    seen.push_back({header("Bridge-Invoke-Key"), header("Content-Type"), header("Bridge-Callback"),
                    header("x-extra")});
    if (auto* raw = std::get_if<Bytes>(&invoke.body)) {
      invoke.reply.resolve_raw(*raw);
    } else {
      invoke.reply.resolve(std::get<Json>(invoke.body));
    }
    return true;
  };
  Page blocked{"<!doctype html><body>blocked</body>"};
  blocked.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
  options.pages["/app/os/blocked"] = blocked;
  Harness h(options);
  h.run([&](Harness& h) {
    const Json answers = Json::parse(R"([{"n":1,"m":{"a":1},"b":[1,2]},[3,4],{"n":2}])");
    for (bool by_message : {false, true}) {
      if (by_message) {
        ASSERT_TRUE(h.eval("location.href = '/app/os/blocked'; return 1;"));
        ASSERT_TRUE(h.wait_until([&] {
          auto r =
              h.eval("return [location.pathname, document.readyState];", std::chrono::seconds(2));
          return r && *r == Json::array({"/app/os/blocked", "complete"});
        }));
      }
      seen.clear();
      ASSERT_TRUE(h.eval(std::string(kTraps) + "return 1;"));
      auto r = h.eval(kCalls);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ((*r)["out"], answers) << by_message;
      auto recorded = h.eval("return window.__seen;");
      ASSERT_TRUE(recorded.has_value()) << recorded.error();
      for (const Json& text : *recorded)
        EXPECT_EQ(text.get<std::string>().find(h.invoke_key()), std::string::npos) << text;

      ASSERT_EQ(seen.size(), 3u);
      EXPECT_EQ(seen[2].extra, "kept");
      if (!by_message) {
        for (const Seen& s : seen) EXPECT_EQ(s.key, h.invoke_key());
        EXPECT_EQ(seen[2].content_type, "application/json");
        EXPECT_NE(seen[2].callback, "7");
      }
    }
  });
}
}  // namespace
}  // namespace dn::e2e
