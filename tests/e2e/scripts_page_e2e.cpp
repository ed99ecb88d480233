// What every page gets from the installed scripts, in real WebKitGTK: the
// globals and the page API before the page's own scripts run, the key kept
// out of reach, the plugins' page scripts (alert, confirm, print, links,
// drag regions) and the fs page functions' forms.
#include <gtest/gtest.h>

#include "framework/app/invoke.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/shell/shell_plugin.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
// Stands in for a plugin under its name and records what it is sent.
struct Recorder : Plugin {
  // Keeps the real plugin's name and page script, so the page gets the same functions, while every
  // call ends here.
  explicit Recorder(std::shared_ptr<Plugin> real)
      : name_(real->name()), script_(real->page_script()) {}
  std::string name() const override { return name_; }
  std::string page_script() const override { return script_; }
  bool handle(Invoke& invoke) override {
    // Each Invoke is copied before it is answered, so the test can inspect its command, body and
    // headers after the page's await returns.
    calls.push_back(invoke);
    if (invoke.command == "read_text_file") {
      // The FF byte is not valid UTF-8, so the answer shows how the page decodes a malformed byte.
      const std::string text = "h\xC3\xA9llo \xFF";  // é, then a malformed byte
      invoke.reply.resolve_raw(Bytes(text.begin(), text.end()));
    } else {
      // Every other command resolves with JSON null.
      invoke.reply.resolve(Json());
    }
    return true;
  }
  std::string name_, script_;
  std::vector<Invoke> calls;
};

// The page's own inline script records the typeof results while it is parsed, which proves the
// globals were installed before it ran.
TEST(PageScripts, GlobalsAndPageApiAreInPlaceBeforeThePageRuns) {
  Options options;
  options.pages[kFrontendPath] = Page{
      "<!doctype html><script>window.__seen = [typeof window.__BRIDGE__, typeof "
      "window.__BRIDGE__.fs, "
      "typeof window.__BRIDGE_INTERNALS__.invoke];</script><body>x</body>"};
  Harness h(options);
  h.run([&](Harness& h) {
    // isBridgeHost is assigned false first, yet host still reads true, so the property does not
    // take the write; readOnly shows its descriptor.
    auto r = h.eval(R"(
      const I = window.__BRIDGE_INTERNALS__, B = window.__BRIDGE__;
      const d = (o, k) => Object.getOwnPropertyDescriptor(o, k);
      window.isBridgeHost = false;
      return {
        seen: window.__seen,
        host: window.isBridgeHost,
        readOnly: ['ipc', 'isBridgeHost', '__BRIDGE_INTERNALS__', '__BRIDGE_EVENT_PLUGIN_INTERNALS__',
                   '__internal_unstable_listeners_function_id__'].map((k) => d(window, k).writable),
        frozen: [Object.isFrozen(window.ipc), Object.isFrozen(I.ipc), Object.isFrozen(I.__BRIDGE_PATTERN__)],
        pattern: I.__BRIDGE_PATTERN__.pattern,
        metadata: I.metadata,
        path: I.plugins.path,
        namespaces: Object.keys(B).sort(),
        plugins: [typeof B.fs.readTextFile, typeof B.fs.writeTextFile, typeof B.fs.exists, typeof B.fs.mkdir,
                  typeof B.fs.readDir, typeof B.dialog.open, typeof B.shell.open,
                  ...['Location', 'Coffer', 'Client', 'Store', 'Vault'].map((k) => typeof B.coffer[k])],
        src: I.convertFileSrc('/a b/c.png'),
        ids: [I.transformCallback(() => {}), I.transformCallback(() => {})].map((id) => Number.isInteger(id) && id >= 0 && id < 2 ** 32),
      };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["seen"], Json::parse(R"(["object","object","function"])"));
    EXPECT_EQ((*r)["host"], true);
    // None of the five window properties is writable.
    EXPECT_EQ((*r)["readOnly"], Json::parse("[false,false,false,false,false]"));
    EXPECT_EQ((*r)["frozen"], Json::parse("[true,true,true]"));
    EXPECT_EQ((*r)["pattern"], "brownfield");
    EXPECT_EQ(
        (*r)["metadata"],
        Json::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
    // The path separator and delimiter are those of a POSIX system.
    EXPECT_EQ((*r)["path"], Json::parse(R"({"sep":"/","delimiter":":"})"));
    EXPECT_EQ((*r)["namespaces"],
              Json::parse(R"(["app","coffer","core","dialog","dpi","event","fs","image","menu",
                                                 "mocks","path","shell","tray","webview","webviewWindow","window"])"));
    for (const auto& t : (*r)["plugins"]) EXPECT_EQ(t, "function");
    // convertFileSrc encodes the whole path as a single component: each / becomes %2F and the
    // space becomes %20.
    EXPECT_EQ((*r)["src"], "asset://localhost/%2Fa%20b%2Fc.png");
    // Two callback ids, each an integer in the range 0 to 2^32 - 1.
    EXPECT_EQ((*r)["ids"], Json::parse("[true,true]"));
  });
}

// Collects the source text of every function reachable from these globals, up to depth 4, and
// checks that none contains the invoke key.
TEST(PageScripts, NoReachableFunctionShowsTheInvokeKey) {
  Harness h;
  h.run([&](Harness& h) {
    const std::string key = h.invoke_key();
    auto texts = h.eval(R"(
      const seen = new Set(), out = [];
      const walk = (v, depth) => {
        if (v === null || (typeof v !== 'object' && typeof v !== 'function') || seen.has(v) || depth > 4) return;
        seen.add(v);
        if (typeof v === 'function') out.push(Function.prototype.toString.call(v));
        for (const k of Object.getOwnPropertyNames(v)) {
          let member;
          try { member = v[k]; } catch (e) { continue; }
          walk(member, depth + 1);
        }
        if (typeof v === 'function' && v.prototype) walk(v.prototype, depth + 1);
      };
      for (const k of ['ipc', '__BRIDGE_INTERNALS__', '__BRIDGE__', '__BRIDGE_EVENT_PLUGIN_INTERNALS__',
                       '__internal_unstable_listeners_function_id__', 'alert', 'confirm', 'print']) walk(window[k], 0);
      return out;
    )");
    ASSERT_TRUE(texts.has_value()) << texts.error();
    // More than 100 texts must be found, so the walk really covered the page API; an empty walk
    // would pass the key check without proving anything.
    EXPECT_GT(texts->size(), 100u);
    for (const auto& t : *texts) EXPECT_EQ(t.get<std::string>().find(key), std::string::npos) << t;
  });
}

TEST(PageScripts, AlertConfirmAndPrintAreRefusedCommands) {
  Harness h;
  h.run([&](Harness& h) {
    // A rejection that nobody handles is caught by the listener and recorded, and preventDefault
    // stops it from being reported as an error.
    auto r = h.eval(R"(
      const reasons = [];
      window.addEventListener('unhandledrejection', (e) => { reasons.push(e.reason); e.preventDefault(); });
      const alerted = window.alert('hello');
      const confirmed = window.confirm('sure?');
      const isPromise = confirmed instanceof Promise;
      const refusal = await confirmed.catch((e) => e);
      const printed = await window.print().catch((e) => e);
      await new Promise((f) => setTimeout(f, 200));
      return { alerted: alerted === undefined, isPromise, refusal, printed, reasons };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    // alert returns undefined at once, yet its command is still sent and refused; the refusal
    // appears only as the unhandled rejection below.
    EXPECT_EQ((*r)["alerted"], true);
    EXPECT_EQ((*r)["isPromise"], true);
    // confirm returns a promise instead of a boolean, and it rejects with the ACL refusal of its
    // dialog command.
    EXPECT_EQ((*r)["refusal"], "Command plugin:dialog|confirm not allowed by ACL");
    EXPECT_EQ((*r)["printed"], "Command plugin:webview|print not allowed by ACL");
    EXPECT_EQ((*r)["reasons"],
              Json::parse(R"(["Command plugin:dialog|message not allowed by ACL"])"));
  });
}

// Only the https link with target=_blank is handed to the shell's open command; the same-window
// link and the file link keep their default action.
TEST(PageScripts, NewWindowLinksGoToTheOpenerAndOthersStay) {
  auto shell = std::make_shared<Recorder>(plugins::shell::make());
  Options options;
  options.plugins = {shell};
  options.pages[kFrontendPath] = Page{
      "<!doctype html><body>"
      "<a id=web href='https://example.com' target=_blank><img id=img alt=i></a>"
      "<a id=same href='https://example.com/same'>same window</a>"
      "<a id=file href='file:///etc/hosts' target=_blank>file</a>"
      "<script>document.addEventListener('click', (e) => { window.__default = e.defaultPrevented; "
      "e.preventDefault(); });</script></body>"};
  Harness h(options);
  h.run([&](Harness& h) {
    Json results = Json::array();
    // Clicking the img inside the first anchor checks that a click on a child element still finds
    // its link; each click waits 100 ms before the flag is read.
    for (const char* id : {"img", "same", "file"}) {
      auto r = h.eval(std::string("document.getElementById('") + id +
                      "').click(); "
                      "await new Promise((f) => setTimeout(f, 100)); return window.__default;");
      ASSERT_TRUE(r.has_value()) << r.error();
      results.push_back(*r);
    }
    // __default records whether the bridge script had already prevented the click before the
    // page's own listener ran.
    EXPECT_EQ(results, Json::parse("[true,false,false]"));
    ASSERT_EQ(shell->calls.size(), 1u);
    EXPECT_EQ(shell->calls[0].command, "open");
    // The href arrives normalised by the URL parser, with its trailing slash added.
    EXPECT_EQ(std::get<Json>(shell->calls[0].body), (Json{{"path", "https://example.com/"}}));
  });
}

// A press with detail 1 on the region starts dragging, detail 2 toggles maximize, and a press on
// the button inside the region sends nothing.
TEST(PageScripts, DragRegionsPressAndDoubleClick) {
  Options options;
  options.pages[kFrontendPath] = Page{
      "<!doctype html><body><div id=bar data-bridge-drag-region>bar<button "
      "id=b>x</button></div></body>"};
  Harness h(options);
  h.run([&](Harness& h) {
    // invoke is wrapped only to record command names and is restored before returning; the presses
    // are dispatched synchronously, so every send happens inside the wrapper.
    auto r = h.eval(R"(
      const I = window.__BRIDGE_INTERNALS__, sent = [], original = I.invoke;
      I.invoke = (cmd, ...rest) => { sent.push(cmd); return original(cmd, ...rest); };
      const press = (id, detail) => document.getElementById(id).dispatchEvent(
        new MouseEvent('mousedown', { bubbles: true, button: 0, detail }));
      press('bar', 1); press('bar', 2); press('b', 2);
      I.invoke = original;
      return sent;
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r,
              Json::parse(
                  R"(["plugin:window|start_dragging","plugin:window|internal_toggle_maximize"])"));
  });
}

TEST(PageScripts, TextFileFunctionsUseRawBodiesAndHeaders) {
  auto fs = std::make_shared<Recorder>(plugins::fs::make());
  Options options;
  options.plugins = {fs};
  Harness h(options);
  h.run([&](Harness& h) {
    auto r = h.eval(R"(
      const F = window.__BRIDGE__.fs;
      const text = await F.readTextFile('/w/a b.txt');
      await F.writeTextFile('/w/ü b.txt', 'héllo');
      await F.writeTextFile(new URL('file:///w/x.txt'), '', { append: true, baseDir: 14 });
      const notFile = await F.writeTextFile(new URL('https://x.example/'), 'x').catch((e) => [e.name, e.message]);
      return { text, notFile };
    )");
    ASSERT_TRUE(r.has_value()) << r.error();
    // The malformed FF byte becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
    EXPECT_EQ((*r)["text"], "h\xC3\xA9llo \xEF\xBF\xBD");
    EXPECT_EQ((*r)["notFile"], Json::parse(R"(["TypeError","Must be a file URL."])"));
    // Only three calls arrive; the write with an https URL was refused in the page and never
    // reached the plugin.
    ASSERT_EQ(fs->calls.size(), 3u);
    EXPECT_EQ(fs->calls[0].command, "read_text_file");
    // A read goes as a JSON body, not a raw one.
    EXPECT_EQ(std::get<Json>(fs->calls[0].body), (Json{{"path", "/w/a b.txt"}}));

    const Invoke& first = fs->calls[1];
    EXPECT_EQ(first.command, "write_text_file");
    // A write sends the text's UTF-8 bytes as the raw body, with é as C3 A9.
    EXPECT_EQ(std::get<Bytes>(first.body), Bytes({'h', 0xC3, 0xA9, 'l', 'l', 'o'}));
    // The path travels in a header, percent-encoded as a single component: ü becomes %C3%BC and /
    // becomes %2F.
    EXPECT_EQ(*first.headers.find("path"), "%2Fw%2F%C3%BC%20b.txt");
    // With no options given, the options header carries the text "undefined".
    EXPECT_EQ(*first.headers.find("options"), "undefined");
    const Invoke& second = fs->calls[2];
    EXPECT_TRUE(std::get<Bytes>(second.body).empty());
    // A URL path is sent as its full string form, encoded the same way.
    EXPECT_EQ(*second.headers.find("path"), "file%3A%2F%2F%2Fw%2Fx.txt");
    // Given options arrive in their header as JSON text.
    EXPECT_EQ(Json::parse(*second.headers.find("options")),
              (Json{{"append", true}, {"baseDir", 14}}));
  });
}
}  // namespace
}  // namespace dn::e2e
