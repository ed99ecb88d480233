// Link opening: the white-space trim, the http(s) gate and the opener with
// its launcher, its streams and its failure texts.
#include "src/open_link.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "framework/app/handle.hpp"
#include "plugins/shell/opener.hpp"
#include "tests/launch_recorder.hpp"

namespace dn {
namespace {
using Args = std::vector<std::vector<std::string>>;

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  // Every White_Space character, in UTF-8, on both sides at once.
  const std::string all =
      "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  EXPECT_EQ(desktop::trim_white_space(all + "x" + all), "x");
  EXPECT_EQ(desktop::trim_white_space(all), "");
}

TEST(TrimWhiteSpace, KeepsInnerTextAndNonWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"a b\n c", "a b\n c"},
      {"  line1\nline2\n", "line1\nline2"},
      // Zero-width space, word joiner and BOM are not White_Space.
      {"\u200bx\u200b", "\u200bx\u200b"},
      {"\u2060x\ufeff", "\u2060x\ufeff"},
      // A two-byte character that ends in a byte like a blank's stays whole.
      {"\u00e0 ", "\u00e0"},
      // Bytes that are not UTF-8, an over-long blank among them, are kept.
      {" \xff\xfe ", "\xff\xfe"},
      {"\xc0\xa0x", "\xc0\xa0x"},
      {"x\xe2\x80", "x\xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::trim_white_space(c.in), c.out) << c.in;
}

TEST(OpenLink, RefusesAnythingButTheExactPrefixesAndLaunchesNothing) {
  test::LaunchRecorder launcher;
  for (const char* link :
       {"HTTPS://example.com", "Http://example.com", "mailto:a@example.com", "file:///etc/passwd",
        "javascript:alert(1)", "", " \t\n ", "https:/example.com", "ftp://example.com",
        "//example.com", "x https://example.com"}) {
    auto opened = desktop::open_link(AppHandle{}, link);
    ASSERT_FALSE(opened) << link;
    EXPECT_EQ(opened.error().text, "Only http(s) links open.") << link;
  }
  EXPECT_TRUE(launcher.launches().empty());
}

TEST(OpenLink, HandsTheTrimmedLinkAloneToTheDefaultHandler) {
  test::LaunchRecorder launcher;
  EXPECT_EQ(desktop::open_link(AppHandle{}, "  https://example.com/a b?q=1\n"),
            "https://example.com/a b?q=1");
  EXPECT_EQ(desktop::open_link(AppHandle{}, "\u3000http://\u00a0"), "http://");
  EXPECT_EQ(launcher.launches(), (Args{{"https://example.com/a b?q=1"}, {"http://"}}));
  EXPECT_EQ(launcher.last_streams(),
            (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

TEST(OpenLink, ReportsTheLauncherExitStatus) {
  test::LaunchRecorder launcher(4);
  auto opened = desktop::open_link(AppHandle{}, "http://");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "Launcher \"xdg-open\" \"http://\" failed with exit status: 4");
  EXPECT_EQ(launcher.launches(), (Args{{"http://"}}));
}

TEST(Opener, ReportsTheSystemErrorWhenTheLauncherCannotStart) {
  test::LaunchRecorder launcher;
  const std::string saved = getenv("PATH");
  setenv("PATH", (launcher.dir() / "nothing-here").c_str(), 1);
  auto opened = plugins::shell::open("https://example.com");
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "No such file or directory (os error 2)");
}

TEST(Opener, LauncherDoesNotInheritIgnoredSignals) {
  test::LaunchRecorder launcher;
  // The program ignores SIGPIPE; its launchers must start with the default.
  auto old_pipe = signal(SIGPIPE, SIG_IGN);
  auto opened = plugins::shell::open("https://example.com");
  signal(SIGPIPE, old_pipe);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(launcher.last_signal_mask("SigIgn") & (std::uint64_t{1} << (SIGPIPE - 1)), 0u);
}

TEST(Opener, LaunchCommandForTheDefaultHandlerAndNamedPrograms) {
  const std::string a = "https://example.com";
  using Cmd = std::vector<std::string>;
  EXPECT_EQ(plugins::shell::launch_command(a, std::nullopt), (Cmd{"xdg-open", a}));
  // The system's /usr/bin/open is never what "open" runs here.
  EXPECT_EQ(plugins::shell::launch_command(a, "open"), (Cmd{"xdg-open", a}));
  EXPECT_EQ(plugins::shell::launch_command(a, "Firefox"), (Cmd{"firefox", a}));
  EXPECT_EQ(plugins::shell::launch_command(a, "Google Chrome"), (Cmd{"google-chrome", a}));
  EXPECT_EQ(plugins::shell::launch_command(a, "gio"), (Cmd{"gio", "open", a}));
  EXPECT_EQ(plugins::shell::launch_command(a, "kde-open"), (Cmd{"kde-open", a}));
}
}  // namespace
}  // namespace dn
