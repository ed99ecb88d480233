// The page's link opening and the file-open panel in real WebKitGTK: the
// address reaches the recording launcher (first on PATH) once, refusals
// reach the page, links in a new window are intercepted by the page script,
// and the GTK file chooser is answered with the keyboard through xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/command_output.hpp"
#include "tests/launch_recorder.hpp"
#include "tests/support/page_harness.hpp"
#include "tests/support/wait.hpp"

namespace dn::e2e {
namespace {
using namespace std::chrono_literals;
using Args = std::vector<std::vector<std::string>>;

TEST(ShellOpenFromPage, OpensAdmittedAddressesAndRejectsTheRest) {
  test::LaunchRecorder launcher;
  Harness h;
  h.run([&](Harness& h) {
    auto opened = h.eval("return await window.__BRIDGE__.shell.open('https://example.com/x');");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_TRUE(opened->is_null());
    EXPECT_EQ(launcher.launches(), (Args{{"https://example.com/x"}}));

    auto refused = h.eval(R"(
      const out = [];
      for (const [path, program] of [['https://a', undefined], ['file:///etc/passwd', undefined],
                                     ['https://ab', 'Netscape']]) {
        try { out.push(await window.__BRIDGE__.shell.open(path, program)); }
        catch (e) { out.push(e); }
      }
      return out;)");
    ASSERT_TRUE(refused.has_value()) << refused.error();
    const std::string scope =
        "Scoped command argument at position 0 was found, but failed regex validation "
        "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";
    EXPECT_EQ(*refused, (Json{scope, scope,
                              "invalid args `with` for command `open`: unknown program Netscape"}));
    EXPECT_EQ(launcher.launches().size(), 1u);
  });
}

TEST(ShellOpenFromPage, NewWindowLinksGoToTheOpener) {
  test::LaunchRecorder launcher;
  Options options;
  options.pages[kFrontendPath] = Page{
      "<!doctype html><body>"
      "<a id=out target=_blank href='https://example.com'><img id=pic alt=x></a>"
      "<a id=same href='https://example.com/same'><img id=pic2 alt=y></a>"
      "<a id=short target=_blank href='mailto:a'>m</a>"
      "</body>"};
  Harness h(std::move(options));
  h.run([&](Harness& h) {
    // Clicks on the images inside the anchors and on the short link; the
    // document sees each click after the body and notes whether it was
    // cancelled, then keeps the page where it is.
    auto clicked = h.eval(R"(
      const seen = [];
      document.addEventListener('click', (e) => { seen.push(e.defaultPrevented); e.preventDefault(); });
      for (const id of ['pic', 'pic2', 'short']) {
        document.getElementById(id).dispatchEvent(
            new MouseEvent('click', {bubbles: true, cancelable: true}));
      }
      return [...seen, location.href];)");
    ASSERT_TRUE(clicked.has_value()) << clicked.error();
    EXPECT_EQ(*clicked, (Json{true, false, true, h.frontend()}));
    // The bare origin's resolved address ends in "/"; "mailto:a" is refused.
    EXPECT_TRUE(h.wait_until([&] { return !launcher.launches().empty(); }));
    h.wait_for(300ms);
    EXPECT_EQ(launcher.launches(), (Args{{"https://example.com/"}}));
  });
}

const auto run = command_output;

// Answers the open panel from a thread of its own, with keys typed into it
// once it is up.
class PanelAnswerer {
 public:
  explicit PanelAnswerer(std::string keys)
      : thread_([this, keys = std::move(keys)] {
          test::wait_until(
              [&] {
                window_ =
                    run("xdotool search --onlyvisible --name '^Open$' 2>/dev/null | head -n 1");
                return !window_.empty();
              },
              100ms);
          if (window_.empty()) return;
          std::this_thread::sleep_for(500ms);  // let the chooser settle
          run("xdotool windowfocus --sync " + window_ + " 2>/dev/null; " + keys);
        }) {}
  ~PanelAnswerer() {
    if (thread_.joinable()) thread_.join();
  }
  bool found() const { return !window_.empty(); }

 private:
  std::string window_;
  std::thread thread_;
};

TEST(OpenPanelFromPage, TypedPathIsAnsweredAndAdmittedAndEscapeCancels) {
  std::string pattern = (std::filesystem::temp_directory_path() / "dn-panel-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(pattern.data());
  std::filesystem::path file = dir / "picked.txt";
  std::ofstream(file) << "hello";
  Harness h;
  h.run([&](Harness& h) {
    const std::string read = "try { return await window.__BRIDGE__.fs.readTextFile(" +
                             Json(file.string()).dump() + "); } catch (e) { return 'refused'; }";
    EXPECT_EQ(h.eval(read).value_or(Json()), Json("refused"));
    {
      PanelAnswerer answerer("xdotool key ctrl+l; sleep 0.3; xdotool type --delay 20 '" +
                             file.string() + "'; sleep 0.3; xdotool key Return");
      auto picked = h.eval("return await window.__BRIDGE__.dialog.open({title: 'Pick one'});");
      ASSERT_TRUE(picked.has_value()) << picked.error();
      EXPECT_EQ(*picked, Json(file.string()));
    }
    // The pick is in the scope by the time the page has its answer.
    EXPECT_EQ(h.eval(read).value_or(Json()), Json("hello"));
    {
      PanelAnswerer answerer("xdotool key Escape");
      auto cancelled = h.eval("return await window.__BRIDGE__.dialog.open({multiple: true});");
      ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
      EXPECT_TRUE(cancelled->is_null());
    }
  });
  std::filesystem::remove_all(dir);
}
}  // namespace
}  // namespace dn::e2e
