// Request bodies that the web view cannot hand over (a Blob, a File, a
// FormData holding one) in real WebKitGTK: sent to the ipc scheme with the
// key, without it, or from a sandboxed frame, none of them ends the program,
// which answers a normal call afterwards; and a Blob payload of the page API
// arrives as its bytes. A large body with a wrong key is let go at once.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/app/invoke.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
// Echoes JSON bodies and answers raw ones with their bytes.
bool echo(Invoke& invoke) {
  if (invoke.command != "echo") return false;
  if (auto* raw = std::get_if<Bytes>(&invoke.body)) {
    invoke.reply.resolve_raw(*raw);
  } else {
    invoke.reply.resolve(std::get<Json>(invoke.body));
  }
  return true;
}

// Sends each kind of body to the ipc scheme with the given headers and
// reports, per body, the status and text of the answer or the failure.
constexpr const char* kSendBodies = R"(
  const bodies = {
    blob: () => new Blob(['{"a":1}'], { type: 'application/json' }),
    empty: () => new Blob([]),
    file: () => new File(['file text'], 'f.txt'),
    form: () => { const f = new FormData(); f.append('f', new Blob(['x'])); return f; },
  };
  const out = {};
  for (const [name, body] of Object.entries(bodies)) {
    try {
      const r = await fetch('ipc://localhost/echo', { method: 'POST', body: body(), headers });
      out[name] = [r.status, await r.text()];
    } catch (e) { out[name] = ['failed', String(e)]; }
  }
  return out;
)";

Options echoing() {
  Options options;
  options.invoke_handler = echo;
  return options;
}

TEST(BridgeBodies, BlobBodiesWithoutTheKeyOrFromASandboxedFrameAreRefusedUnread) {
  Harness h(echoing());
  h.run([&](Harness& h) {
    auto r = h.eval("const headers = { 'Bridge-Callback': '1', 'Bridge-Error': '2' };" +
                    std::string(kSendBodies));
    ASSERT_TRUE(r.has_value()) << r.error();
    const Json refused = {500, "missing Bridge-Invoke-Key header"};
    EXPECT_EQ(*r,
              (Json{{"blob", refused}, {"empty", refused}, {"file", refused}, {"form", refused}}));

    // A sandboxed frame: no page scripts, no key, an opaque origin.
    std::string frame = std::string("<script>(async () => { const headers = {};") + kSendBodies +
                        "})().then((o) => parent.postMessage(o, '*'));</script>";
    auto sandboxed = h.eval(
        "const frame = document.createElement('iframe');"
        "frame.sandbox = 'allow-scripts';"
        "frame.srcdoc = " +
        Json(frame).dump() +
        ";"
        "const answer = new Promise((f) => window.addEventListener('message', (e) => f(e.data)));"
        "document.body.append(frame);"
        "return await answer;");
    ASSERT_TRUE(sandboxed.has_value()) << sandboxed.error();
    EXPECT_EQ(*sandboxed,
              (Json{{"blob", refused}, {"empty", refused}, {"file", refused}, {"form", refused}}));

    auto after = h.eval("return await window.__BRIDGE_INTERNALS__.invoke('echo', { n: 1 });");
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(*after, (Json{{"n", 1}}));
  });
}

// The page API sends a Blob or a File as its bytes, on both roads; a
// FormData holding a Blob is no body the web view has to read either.
TEST(BridgeBodies, BlobPayloadsOfThePageApiArriveAsTheirBytes) {
  Options options = echoing();
  Page blocked{"<!doctype html><body>blocked</body>"};
  blocked.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
  options.pages["/app/os/blocked"] = blocked;
  Harness h(options);
  h.run([&](Harness& h) {
    const char* calls = R"(
      const I = window.__BRIDGE_INTERNALS__;
      const bytes = (v) => Array.from(v instanceof ArrayBuffer ? new Uint8Array(v) : v);
      const form = new FormData();
      form.append('f', new Blob(['x']));
      return {
        blob: bytes(await I.invoke('echo', new Blob(['ab'], { type: 'text/plain' }))),
        empty: bytes(await I.invoke('echo', new Blob([]))),
        file: bytes(await I.invoke('echo', new File(['fi'], 'f.txt'))),
        form: await I.invoke('echo', form),
        after: await I.invoke('echo', { n: 1 }),
      };)";
    const Json expected =
        Json::parse(R"({"blob":[97,98],"empty":[],"file":[102,105],"form":{},"after":{"n":1}})");
    auto by_scheme = h.eval(calls);
    ASSERT_TRUE(by_scheme.has_value()) << by_scheme.error();
    EXPECT_EQ(*by_scheme, expected);
    ASSERT_TRUE(h.eval("location.href = '/app/os/blocked'; return 1;"));
    ASSERT_TRUE(h.wait_until([&] {
      auto r = h.eval("return [location.pathname, document.readyState];", std::chrono::seconds(2));
      return r && *r == Json::array({"/app/os/blocked", "complete"});
    }));
    auto by_message = h.eval(calls);
    ASSERT_TRUE(by_message.has_value()) << by_message.error();
    EXPECT_EQ(*by_message, expected);
  });
}
// The program's resident memory, in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// WebKit keeps a request and its body until the request is finished, so
// one that gets no answer is ended at once: the page's fetch fails as a
// load that nothing answered, and the memory of the body is given back.
TEST(BridgeBodies, LargeBodiesWithAWrongKeyLeaveNothingBehind) {
  Harness h(echoing());
  h.run([&](Harness& h) {
    const long before = resident_kib();
    auto r = h.eval(R"(
      const body = new Uint8Array(64 << 20);
      const headers = { 'Content-Type': 'application/octet-stream', 'Bridge-Callback': '1',
                        'Bridge-Error': '2', 'Bridge-Invoke-Key': '00000000000000000000' };
      const out = [];
      for (let i = 0; i < 20; i++) {
        try {
          const response = await fetch('ipc://localhost/echo', { method: 'POST', body, headers });
          out.push(response.status);
        } catch (e) { out.push(e.name); }
      }
      return out;)");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, Json(std::vector<std::string>(20, "TypeError")));
    EXPECT_TRUE(h.wait_until([&] { return resident_kib() <= before + before / 10; }))
        << resident_kib() << " KiB, against " << before << " KiB before";
    auto after = h.eval("return await window.__BRIDGE_INTERNALS__.invoke('echo', { n: 1 });");
    EXPECT_EQ(after.value_or(Json()), (Json{{"n", 1}}));
  });
}
}  // namespace
}  // namespace dn::e2e
