// The page's link opening: the open scope, the named programs, the texts of
// refusals and launcher failures, and the call from the page through the bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "config/context.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/shell/shell_plugin.hpp"
#include "tests/launch_recorder.hpp"

namespace dn {
namespace {
using plugins::shell::matches_open_scope;
using plugins::shell::program_name;
using Args = std::vector<std::vector<std::string>>;

const std::string kScopeRefusal =
    "Scoped command argument at position 0 was found, but failed regex validation "
    "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

TEST(ShellOpenScope, AdmitsOnlyTheFourSchemesWithTwoWordCharacters) {
  struct Case {
    const char* address;
    bool admitted;
  };
  const Case cases[] = {
      {"https://a", false},
      {"https://ab", true},
      {"http://example.com/", true},
      {"mailto:a", false},
      {"mailto:ab", true},
      {"tel:12", true},
      {"tel:+12", false},
      {"HTTPS://ab", false},
      {"Mailto:ab", false},
      {"file:///etc/passwd", false},
      {"ftp://ab", false},
      {" https://ab", false},
      {"https://\xC3\xA9t\xC3\xA9", true},  // Unicode letters are word characters
      {"https://a\n", false},               // "." never matches a line feed
      {"https://ab\nfile:x", true},         // anchored at the start only
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_open_scope(c.address), c.admitted) << c.address;
}

// Word characters are the Unicode ones: alphabetic characters, marks, decimal
// digits, connector punctuation and the two joiners; other numbers,
// punctuation, spaces and format characters are not.
TEST(ShellOpenScope, WordCharactersAreTheUnicodeOnes) {
  struct Case {
    const char* character;
    bool word;
  };
  const Case cases[] = {
      {"\u0301", true},   // combining acute accent (Mn)
      {"\u0903", true},   // Devanagari visarga (Mc)
      {"\u20dd", true},   // enclosing circle (Me)
      {"\u200c", true},   // zero-width non-joiner
      {"\u200d", true},   // zero-width joiner
      {"\u203f", true},   // undertie (Pc)
      {"_", true},        // low line (Pc)
      {"\u0663", true},   // Arabic-Indic digit three (Nd)
      {"\u2160", true},   // Roman numeral one (Nl, alphabetic)
      {"\u24b6", true},   // circled capital A (alphabetic symbol)
      {"\u4e2d", true},   // a CJK ideograph
      {"\u00b2", false},  // superscript two (No)
      {"\u00bd", false},  // vulgar fraction one half (No)
      {"\u200b", false},  // zero-width space (Cf)
      {"\u00a0", false},  // no-break space
      {"-", false},       // hyphen-minus
      {".", false},       // full stop
  };
  for (const Case& c : cases) {
    for (const std::string prefix : {"https://", "http://", "mailto:", "tel:"}) {
      const std::string address = prefix + c.character + "x";
      EXPECT_EQ(matches_open_scope(address), c.word) << address;
    }
  }
}

TEST(ShellOpenPrograms, NamesAreComparedLowerCasedAndPassedOnInTheirOwnSpelling) {
  EXPECT_EQ(program_name("Safari"), "Safari");
  EXPECT_EQ(program_name("SAFARI"), "Safari");
  EXPECT_EQ(program_name("firefox"), "Firefox");
  EXPECT_EQ(program_name("Google Chrome"), "Google Chrome");
  EXPECT_EQ(program_name("chrome"), "Google Chrome");
  EXPECT_EQ(program_name("XDG-Open"), "xdg-open");
  EXPECT_EQ(program_name("wslview"), "wslview");
  EXPECT_EQ(program_name("netscape"), std::nullopt);
  EXPECT_EQ(program_name("google  chrome"), std::nullopt);
  EXPECT_EQ(program_name(""), std::nullopt);
}

class ShellOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    Builder b;
    b.plugin(plugins::shell::make());
    auto built = b.build(config::generated_context({}), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    app->run_return(nullptr);
  }

  struct Outcome {
    std::mutex mutex;
    std::optional<InvokeResponse> response;
  };

  // Calls the command as the bridge would and waits for its answer.
  InvokeResponse call(Json body) {
    auto outcome = std::make_shared<Outcome>();
    Invoke invoke;
    invoke.command = "open";
    invoke.body = std::move(body);
    invoke.app = app->handle();
    invoke.window_label = invoke.webview_label = "main";
    invoke.reply = CallAnswer([outcome, hb = hb](InvokeResponse r) {
      {
        std::lock_guard lock(outcome->mutex);
        outcome->response = std::move(r);
      }
      hb->post([] {});  // wakes the waiting loop
    });
    EXPECT_TRUE(app->handle().plugin("shell")->handle(invoke));
    hb->pump_until([&] {
      std::lock_guard lock(outcome->mutex);
      return outcome->response.has_value();
    });
    std::lock_guard lock(outcome->mutex);
    return outcome->response.value_or(InvokeResponse::err(Json("<no answer>")));
  }
  static std::string error(const InvokeResponse& r) {
    return r.kind == InvokeResponse::Kind::Err && r.error.is_string() ? r.error.get<std::string>()
                                                                      : "<not an error text>";
  }

  test::LaunchRecorder launcher;
  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
};

TEST_F(ShellOpen, OpensAnAdmittedAddressWithTheDefaultHandlerAndAnswersNull) {
  InvokeResponse r = call({{"path", "https://example.com/"}});
  EXPECT_EQ(r.kind, InvokeResponse::Kind::OkJson);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(launcher.launches(), (Args{{"https://example.com/"}}));

  EXPECT_EQ(call({{"path", "mailto:ab"}, {"with", nullptr}}).json, "null");
  EXPECT_EQ(launcher.launches().back(), (std::vector<std::string>{"mailto:ab"}));
}

TEST_F(ShellOpen, NamedProgramIsPassedToTheOpener) {
  // "XDG-OPEN" names the recording launcher itself, lower-cased.
  EXPECT_EQ(call({{"path", "https://ab"}, {"with", "XDG-OPEN"}}).json, "null");
  EXPECT_EQ(launcher.launches(), (Args{{"https://ab"}}));
}

TEST_F(ShellOpen, RefusalsLaunchNothing) {
  EXPECT_EQ(error(call({{"path", "https://a"}})), kScopeRefusal);
  EXPECT_EQ(error(call({{"path", "file:///etc/passwd"}})), kScopeRefusal);
  // The launcher would see only the text before a NUL byte.
  EXPECT_EQ(error(call({{"path", std::string("https://z\0q", 11)}})), kScopeRefusal);
  EXPECT_EQ(error(call({{"path", std::string("https://ab\0 --x", 16)}})), kScopeRefusal);
  EXPECT_EQ(error(call({{"path", "https://ab"}, {"with", "Netscape"}})),
            "invalid args `with` for command `open`: unknown program Netscape");
  // The program is an argument: it is rejected before the scope is tested.
  EXPECT_EQ(error(call({{"path", "x"}, {"with", "Netscape"}})),
            "invalid args `with` for command `open`: unknown program Netscape");
  EXPECT_EQ(error(call(Json::object())),
            "invalid args `path` for command `open`: command open missing required key path");
  EXPECT_EQ(error(call({{"path", 5}})),
            "invalid args `path` for command `open`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error(call({{"path", "https://ab"}, {"with", true}})),
            "invalid args `with` for command `open`: invalid type: boolean `true`, expected a "
            "string");
  EXPECT_TRUE(launcher.launches().empty());
}

TEST_F(ShellOpen, LauncherFailuresAreScopedShellIoErrors) {
  launcher.set_exit_status(3);
  std::string failed = error(call({{"path", "https://ab"}}));
  EXPECT_TRUE(failed.starts_with("Scoped shell IO error: Launcher ")) << failed;
  EXPECT_NE(failed.find(" failed with "), std::string::npos) << failed;

  std::string missing = error(call({{"path", "https://ab"}, {"with", "wslview"}}));
  EXPECT_TRUE(missing.starts_with("Scoped shell IO error: ")) << missing;
  EXPECT_EQ(missing.find("Launcher "), std::string::npos) << missing;
}
}  // namespace
}  // namespace dn
