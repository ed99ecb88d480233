// The link commands from a real page: the link reaches the system's default
// handler (a recording xdg-open first on PATH) exactly once, trimmed.
#include <gtest/gtest.h>

#include "tests/launch_recorder.hpp"
#include "tests/support/page_harness.hpp"

namespace dn::e2e {
namespace {
using Args = std::vector<std::vector<std::string>>;

// The URL arrives with leading spaces and a trailing newline; the answer echoes it trimmed, and
// the recorder sees exactly one launch, with the trimmed link as its only argument.
TEST(LinkCommands, OpenUrlLaunchesTheTrimmedLinkOnce) {
  test::LaunchRecorder launcher;
  Harness h;
  h.run([&](Harness& h) {
    auto answer = h.eval(
        "return await window.__BRIDGE__.core.invoke('open_url', {url: '  "
        "https://example.com/a?b=1\\n'});");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer,
              (Json{{"kind", "open_url"}, {"ok", true}, {"url", "https://example.com/a?b=1"}}));
    EXPECT_EQ(launcher.launches(), (Args{{"https://example.com/a?b=1"}}));
  });
}

// A mail link and an uppercase HTTPS scheme are both refused with the same text, and a null url
// fails argument reading. Each rejection is caught in the page and collected, and nothing is
// launched.
TEST(LinkCommands, RefusedLinksAndBadArgumentsRejectThePageCall) {
  test::LaunchRecorder launcher;
  Harness h;
  h.run([&](Harness& h) {
    const char* refuse = R"(
      const invoke = window.__BRIDGE__.core.invoke;
      const out = [];
      for (const [cmd, args] of [['open_url', {url: 'mailto:a@example.com'}],
                                 ['open_browser_session', {url: 'HTTPS://example.com'}],
                                 ['open_url', {url: null}]]) {
        try { out.push(await invoke(cmd, args)); } catch (e) { out.push(e); }
      }
      return out;)";
    auto answer = h.eval(refuse);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (Json{"Only http(s) links open.", "Only http(s) links open.",
                             "invalid args `url` for command `open_url`: invalid type: null, "
                             "expected a string"}));
    EXPECT_TRUE(launcher.launches().empty());
  });
}
}  // namespace
}  // namespace dn::e2e
