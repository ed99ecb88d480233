// Documents in real WebKitGTK: a call is judged by the document that made
// it, whatever its frame is loading, and what the program sends to a page
// reaches only the document it is meant for. A page of another origin that
// is left behind by a navigation to the hosted origin that never commits,
// then replaced by a javascript: document, is still of its own origin; an
// answer for a document that is gone reaches no other; a sandboxed page of
// the hosted origin is not local; a frame of the hosted origin inside a
// page of another origin listens for no document; the hosted page's calls
// are answered while a navigation is in flight, and after it comes back
// through the history.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "framework/app/invoke.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "tests/e2e/hook_page.hpp"
#include "tests/launch_recorder.hpp"
#include "tests/support/page_driver.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
// A page whose policy blocks the ipc scheme: its calls go by script message.
Page blocked(std::string body) {
  Page page{std::move(body)};
  page.headers.emplace_back("Content-Security-Policy", "connect-src 'self'");
  return page;
}

// A frame of the hosted origin: once handed the key and an address query
// by its parent, it asks to listen to the window's resizes and reports the
// answer.
constexpr const char* kListeningFrame = R"(<!doctype html><script>
window.addEventListener('message', async (event) => {
  const response = await fetch('ipc://localhost/plugin%3Aevent%7Clisten' + event.data.query, {
    method: 'POST', body: JSON.stringify({ event: 'bridge://resize', target: { kind: 'Any' }, handler: 7 }),
    headers: { 'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2', 'Bridge-Invoke-Key': event.data.key },
  });
  event.source.postMessage([response.headers.get('Bridge-Response'), await response.json()], '*');
});
</script><body>frame</body>)";

// The pages of the tests. The hosted origin answers a navigation with no
// content, with a download, or never.
Options with_pages() {
  Options options;
  options.pages["/app/os/blocked"] = blocked("<!doctype html><body>hosted</body>");
  options.pages["/app/os/nocontent"] = Page{.status = 204};
  options.pages["/app/os/download"] =
      Page{"bytes", "application/octet-stream", {{"Content-Disposition", "attachment; x.bin"}}};
  options.pages["/app/os/slow"] = Page{.hold = true};
  options.pages["/nocontent"] = Page{.status = 204};
  options.pages["/slow"] = Page{.hold = true};
  options.pages["/remote"] = Page{"<!doctype html><body>remote</body>"};
  options.pages["/remote-blocked"] = blocked("<!doctype html><body>remote</body>");
  options.pages["/hook"] =
      blocked(std::string("<!doctype html>") + kHookScript + "<body>hook</body>");
  options.pages["/app/os/listening-frame"] = Page{kListeningFrame};
  Page sandboxed{"<!doctype html><body>sandboxed</body>"};
  sandboxed.headers.emplace_back("Content-Security-Policy",
                                 "sandbox allow-scripts; connect-src 'self'");
  options.pages["/app/os/sandboxed"] = sandboxed;
  return options;
}

// App commands of the tests: "echo" answers its body, "held" is answered
// by the test.
struct Commands {
  std::optional<CallAnswer> held;
  bool handle(Invoke& invoke) {
    if (invoke.command == "echo") {
      invoke.reply.resolve(std::get<Json>(invoke.body));
    } else if (invoke.command == "held") {
      held = invoke.reply;
    } else {
      return false;
    }
    return true;
  }
};

Options with_commands(Commands& commands) {
  Options options = with_pages();
  options.invoke_handler = [&commands](Invoke& invoke) { return commands.handle(invoke); };
  return options;
}

bool requested(Harness& h, const std::string& path) {
  return h.wait_until([&] {
    auto paths = h.server().requested();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  });
}

bool load_over(Harness& h) {
  WebKitWebView* view = gtk::web_view(h.app().backend(), "main");
  return h.wait_until([&] { return !webkit_web_view_is_loading(view); });
}

// A call of the page API, or what refused it.
std::expected<Json, Error> call(Harness& h, const std::string& call) {
  return h.eval("try { return await " + call + "; } catch (e) { return { refused: String(e) }; }");
}

TEST(BridgeDocuments, AnotherOriginLeftBehindAnAbandonedLoadStaysRemote) {
  struct Case {
    const char* name;
    const char* path;
    bool stop;  // the page stops the load itself
  };
  for (const Case& c :
       {Case{"no content", "/app/os/nocontent", false}, Case{"download", "/app/os/download", false},
        Case{"stopped", "/app/os/slow", true}}) {
    SCOPED_TRACE(c.name);
    test::LaunchRecorder launcher;
    Harness h(with_pages());
    const std::filesystem::path secret = h.home() / "Dunmar/secret.txt";
    std::filesystem::create_directories(secret.parent_path());
    std::ofstream(secret) << "secret";
    h.run([&](Harness& h) {
      const std::string remote = h.other_origin() + "/remote-blocked";
      ASSERT_TRUE(h.open_page(remote));
      ASSERT_TRUE(h.eval("location.href = " + Json(h.origin() + c.path).dump() + "; return 1;"));
      ASSERT_TRUE(requested(h, c.path));
      if (c.stop) {
        ASSERT_TRUE(h.eval("window.stop(); return 1;"));
      }
      ASSERT_TRUE(load_over(h));
      // The page replaces itself with a document of its own making, whose
      // own policy blocks the scheme.
      ASSERT_TRUE(h.eval(R"(
        const html = '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">'
          + '<body>replaced</body>';
        location.href = 'javascript:' + encodeURIComponent(JSON.stringify(html));
        return 1;)"));
      ASSERT_TRUE(h.wait_until([&] {
        auto r =
            h.eval("return document.body && document.body.textContent;", std::chrono::seconds(2));
        return r && *r == "replaced";
      }));
      test::PostedTexts posted;
      auto read =
          call(h, "window.__BRIDGE__.fs.readTextFile(" + Json(secret.native()).dump() + ")");
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, (Json{{"refused", "Command plugin:fs|read_text_file not allowed by ACL"}}));
      auto open = call(h,
                       "window.__BRIDGE_INTERNALS__.invoke('open_url', { url: "
                       "'https://example.com/replaced' })");
      ASSERT_TRUE(open.has_value()) << open.error();
      EXPECT_EQ(*open, (Json{{"refused", "Command open_url not allowed by ACL"}}));
      // Both went by script message, with the document's own origin.
      EXPECT_EQ(posted.origins(), std::vector<std::string>(2, h.other_origin()));
      EXPECT_TRUE(launcher.launches().empty());
    });
  }
}

// A sandboxed document of the hosted origin has an opaque origin of its own.
TEST(BridgeDocuments, ASandboxedHostedPageIsNotLocal) {
  test::LaunchRecorder launcher;
  Harness h(with_pages());
  h.run([&](Harness& h) {
    ASSERT_TRUE(h.open_page(h.origin() + "/app/os/sandboxed"));
    test::PostedTexts posted;
    auto open = call(h,
                     "window.__BRIDGE_INTERNALS__.invoke('open_url', { url: "
                     "'https://example.com/sandboxed' })");
    ASSERT_TRUE(open.has_value()) << open.error();
    EXPECT_EQ(*open, (Json{{"refused", "Command open_url not allowed by ACL"}}));
    EXPECT_EQ(posted.origins(), std::vector<std::string>{"null"});
    EXPECT_TRUE(launcher.launches().empty());
  });
}

TEST(BridgeDocuments, AnAnswerForADocumentThatIsGoneReachesNoOther) {
  Commands commands;
  Harness h(with_commands(commands));
  h.run([&](Harness& h) {
    ASSERT_TRUE(h.open_page(h.origin() + "/app/os/blocked"));
    // The first call finds the scheme blocked; the next goes by script
    // message at once, just before the page leaves.
    ASSERT_TRUE(h.eval("return await window.__BRIDGE_INTERNALS__.invoke('echo', {});"));
    ASSERT_TRUE(h.eval("window.__BRIDGE_INTERNALS__.invoke('held', {}); location.href = " +
                       Json(h.other_origin() + "/hook").dump() + "; return 1;"));
    ASSERT_TRUE(h.wait_for_page(h.other_origin() + "/hook"));
    ASSERT_TRUE(h.wait_until([&] { return commands.held.has_value(); }));
    commands.held->resolve(Json("the text of a file"));
    // A call of the page that is there now, answered after the old one.
    ASSERT_TRUE(h.eval("window.__BRIDGE_INTERNALS__.invoke('echo', {}); return 1;"));
    ASSERT_TRUE(h.wait_until([&] {
      auto got = h.eval("return window.got.length;");
      return got && *got != Json(0);
    }));
    EXPECT_EQ(h.eval("return window.got;").value_or(Json()),
              Json::array({"Command echo not allowed by ACL"}));
  });
}

TEST(BridgeDocuments, TheHostedPageIsAnsweredWhileANavigationGoesNowhere) {
  Commands commands;
  Harness h(with_commands(commands));
  h.run([&](Harness& h) {
    const std::string invoke = "await window.__BRIDGE_INTERNALS__.invoke('echo', { n: ";
    ASSERT_TRUE(h.open_page(h.origin() + "/app/os/blocked"));
    // A navigation to another origin that answers with no content.
    auto r = h.eval("location.href = " + Json(h.other_origin() + "/nocontent").dump() +
                    "; return " + invoke + "1 });");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (Json{{"n", 1}}));
    ASSERT_TRUE(load_over(h));
    EXPECT_EQ(h.eval("return " + invoke + "2 });").value_or(Json()), (Json{{"n", 2}}));
    // One that is not answered, and is stopped.
    ASSERT_TRUE(
        h.eval("location.href = " + Json(h.other_origin() + "/slow").dump() + "; return 1;"));
    ASSERT_TRUE(requested(h, "/slow"));
    EXPECT_EQ(h.eval("return " + invoke + "3 });").value_or(Json()), (Json{{"n", 3}}));
    EXPECT_EQ(h.eval("window.stop(); return " + invoke + "4 });").value_or(Json()),
              (Json{{"n", 4}}));
  });
}

// WebKit does not say which frame a request comes from: one whose Origin is
// not that of the main frame's document is not that document's. A frame of
// the hosted origin, holding the key and the query of the top document's
// addresses, is answered as its origin is, but what it listens for reaches
// no document.
TEST(BridgeDocuments, AHostedFrameInAnotherOriginsPageListensForNoOne) {
  Options options = with_pages();
  auto witness = std::make_shared<EventWitness>();
  options.plugins.push_back(witness);
  Harness h(options);
  h.run([&](Harness& h) {
    ASSERT_TRUE(h.open_page(h.other_origin() + "/hook"));
    auto r = h.eval(
        "const frame = document.createElement('iframe');"
        "frame.src = " +
        Json(h.origin() + "/app/os/listening-frame").dump() +
        ";"
        "await new Promise((f) => { frame.onload = f; document.body.append(frame); });"
        "const answer = new Promise((f) => window.addEventListener('message', (e) => f(e.data)));"
        "frame.contentWindow.postMessage({ key: " +
        Json(h.invoke_key()).dump() +
        ", query: window.ipc.requestQuery }, '*');"
        "return await answer;");
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 2u) << r->dump();
    EXPECT_EQ((*r)[0], "ok") << r->dump();
    EXPECT_TRUE((*r)[1].is_number()) << r->dump();

    WebKitWebView* view = gtk::web_view(h.app().backend(), "main");
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), 900, 650);
    // The window may have been resized before, as it was first shown.
    ASSERT_TRUE(h.wait_until([&] {
      return witness->last["bridge://resize"] == Json{{"width", 900}, {"height", 650}};
    }));
    // A delivery, had there been one, went to the page before the second
    // look was asked for.
    for (int look = 0; look < 2; ++look) {
      EXPECT_EQ(h.eval("return window.got;").value_or(Json()), Json::array()) << look;
    }
  });
}

// The program keeps no page in the back/forward cache: a page that comes
// back is loaded afresh, and answered.
TEST(BridgeDocuments, APageThatComesBackIsLoadedAfreshAndAnswered) {
  Commands commands;
  Harness h(with_commands(commands));
  h.run([&](Harness& h) {
    const std::string hosted = h.origin() + "/app/os/blocked";
    ASSERT_TRUE(h.open_page(hosted));
    ASSERT_TRUE(h.eval("window.mark = 1; return 1;"));
    ASSERT_TRUE(h.open_page(h.other_origin() + "/remote"));
    ASSERT_TRUE(h.eval("history.back(); return 1;"));
    ASSERT_TRUE(h.wait_for_page(hosted));
    EXPECT_EQ(h.eval("return typeof window.mark;").value_or(Json()), "undefined");
    EXPECT_EQ(h.eval("return await window.__BRIDGE_INTERNALS__.invoke('echo', { n: 5 });")
                  .value_or(Json()),
              (Json{{"n", 5}}));
  });
}
}  // namespace
}  // namespace dn::e2e
