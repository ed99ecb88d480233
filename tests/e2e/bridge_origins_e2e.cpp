// Whose call a request is, in real WebKitGTK: both roads judge a call by the
// address of the document that made it. A frame of another origin inside the
// hosted page, even one that holds the invoke key, has neither the page
// scripts nor a way to post script messages, and its scheme calls are
// remote; a main frame of another origin is refused on both roads, also
// while the program is loading the hosted page into its view.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "framework/gtk/gtk_backend.hpp"
#include "tests/launch_recorder.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
using Args = std::vector<std::vector<std::string>>;
constexpr const char* kNotAllowed = "Command open_url not allowed by ACL";

// A page whose policy blocks the ipc scheme: its calls go by script message.
Page blocked_page() {
  Page page{"<!doctype html><body>blocked</body>"};
  page.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
  return page;
}

// The frame page: once handed the key by its parent, it reports what the
// bridge left in its world and what its calls of open_url got, on the
// scheme and by every script-message way it can find.
constexpr const char* kFramePage = R"(<!doctype html><script>
window.addEventListener('message', async (event) => {
  const key = event.data.key;
  const out = {
    internals: typeof window.__BRIDGE_INTERNALS__, ipc: typeof window.ipc,
    host: typeof window.isBridgeHost, api: typeof window.__BRIDGE__,
    post: typeof window.__BRIDGE_POST_MESSAGE__,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc),
  };
  const message = JSON.stringify({ cmd: 'open_url', callback: 1, error: 2, payload: { url: 'https://example.com/frame-message' }, __BRIDGE_INVOKE_KEY__: key });
  try { window.webkit.messageHandlers.ipc.postMessage(message); out.ownHandler = 'posted'; } catch (e) { out.ownHandler = 'none'; }
  try { window.top.ipc.postMessage(message); out.topIpc = 'posted'; } catch (e) { out.topIpc = 'unreachable'; }
  const response = await fetch('ipc://localhost/open_url', {
    method: 'POST', body: JSON.stringify({ url: 'https://example.com/frame-scheme' }),
    headers: { 'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2', 'Bridge-Invoke-Key': key },
  });
  out.scheme = [response.status, response.headers.get('Bridge-Response'), await response.json()];
  event.source.postMessage(out, '*');
});
</script><body>frame</body>)";

// The pages of the tests: the frame page, a plain page and a blocked one
// for the other origin, and a blocked one of the hosted origin.
Options with_pages() {
  Options options;
  options.pages["/frame"] = Page{kFramePage};
  options.pages["/remote"] = Page{"<!doctype html><body>remote</body>"};
  options.pages["/remote-blocked"] = blocked_page();
  options.pages["/app/os/blocked"] = blocked_page();
  return options;
}

// Calls open_url through the page API; the answer or the refusal.
std::expected<Json, Error> open_url(Harness& h, const std::string& url) {
  return h.eval("try { return await window.__BRIDGE_INTERNALS__.invoke('open_url', { url: '" + url +
                "' }); } catch (e) { return { refused: e }; }");
}

TEST(BridgeOrigins, FrameOfAnotherOriginWithTheKeyIsRefusedAndFindsNoBridge) {
  test::LaunchRecorder launcher;
  Harness h(with_pages());
  h.run([&](Harness& h) {
    auto r = h.eval(
        "const frame = document.createElement('iframe');"
        "frame.src = '" +
        h.other_origin() +
        "/frame';"
        "await new Promise((f) => { frame.onload = f; document.body.append(frame); });"
        "const answer = new Promise((f) => window.addEventListener('message', (e) => f(e.data)));"
        "frame.contentWindow.postMessage({ key: '" +
        h.invoke_key() +
        "' }, '*');"
        "return await answer;");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (Json{{"internals", "undefined"},
                        {"ipc", "undefined"},
                        {"host", "undefined"},
                        {"api", "undefined"},
                        {"post", "undefined"},
                        {"handler", "undefined"},
                        {"ownHandler", "none"},
                        {"topIpc", "unreachable"},
                        {"scheme", {200, "error", kNotAllowed}}}));

    // The hosted page's own calls still run, on both roads.
    auto by_scheme = open_url(h, "https://example.com/scheme");
    ASSERT_TRUE(by_scheme.has_value()) << by_scheme.error();
    EXPECT_EQ((*by_scheme)["ok"], true) << by_scheme->dump();
    ASSERT_TRUE(h.open_page(h.origin() + "/app/os/blocked"));
    auto by_message = open_url(h, "https://example.com/message");
    ASSERT_TRUE(by_message.has_value()) << by_message.error();
    EXPECT_EQ((*by_message)["ok"], true) << by_message->dump();
    EXPECT_EQ(launcher.launches(),
              (Args{{"https://example.com/scheme"}, {"https://example.com/message"}}));
  });
}

TEST(BridgeOrigins, MainFrameOfAnotherOriginIsRefusedOnBothRoads) {
  test::LaunchRecorder launcher;
  Harness h(with_pages());
  h.run([&](Harness& h) {
    for (const char* path : {"/remote", "/remote-blocked"}) {
      ASSERT_TRUE(h.open_page(h.other_origin() + path));
      auto r = open_url(h, "https://example.com/remote");
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, (Json{{"refused", kNotAllowed}})) << path;
    }
    EXPECT_TRUE(launcher.launches().empty());
  });
}

// A load that the program starts makes the view report the new address at
// once; a message that the old document posts meanwhile still goes with
// the old document's address, and is refused.
TEST(BridgeOrigins, PostDuringALoadGoesWithThePostingDocumentsAddress) {
  test::LaunchRecorder launcher;
  Harness h(with_pages());
  h.run([&](Harness& h) {
    const std::string remote = h.other_origin() + "/remote";
    ASSERT_TRUE(h.open_page(remote));
    test::PostedTexts posted;
    WebKitWebView* view = gtk::web_view(h.app().backend(), "main");
    const std::string hosted = h.origin() + "/app/os/blocked";
    webkit_web_view_load_uri(view, hosted.c_str());
    ASSERT_EQ(webkit_web_view_get_uri(view), hosted);
    const std::string post =
        "window.ipc.postMessage(JSON.stringify({ cmd: 'open_url', callback: 1, error: 2, "
        "payload: { url: 'https://example.com/during-load' }, __BRIDGE_INVOKE_KEY__: '" +
        h.invoke_key() + "' }));";
    webkit_web_view_evaluate_javascript(view, post.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    ASSERT_TRUE(h.wait_until([&] { return !posted.origins().empty(); }));
    EXPECT_EQ(posted.origins()[0], h.other_origin());
    EXPECT_TRUE(h.wait_for_page(hosted));
    auto r = open_url(h, "https://example.com/hosted");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["ok"], true) << r->dump();
    EXPECT_EQ(launcher.launches(), (Args{{"https://example.com/hosted"}}));
  });
}
}  // namespace
}  // namespace dn::e2e
