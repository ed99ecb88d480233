// The five app commands through the dispatcher: name matching, argument
// rejections before any work, the three link commands with their result
// objects, the sign-in prompt and the two worker status commands.
#include "src/app_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "config/context.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/dialog/message_dialog.hpp"
#include "src/worker_folder.hpp"
#include "src/worker_status.hpp"
#include "tests/bridge_fixture.hpp"
#include "tests/launch_recorder.hpp"

namespace dn {
namespace {
using Args = std::vector<std::vector<std::string>>;
using plugins::dialog::MessageDialog;

// Each test builds a fresh headless App from the generated context and replaces the message-dialog
// presenter with a recorder, so prompts never reach a display and their number, content and timing
// can be checked.
class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built =
        Builder().build(config::generated_context({}), std::make_unique<HeadlessBackend>());
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    // The presenter records each dialog, notes how many launches had already happened when it
    // appeared, and answers with prompt_answer, where true leads to status "done" and false to
    // "cancelled".
    plugins::dialog::set_message_presenter(handle(), [this](const MessageDialog& d) {
      shown.push_back(d);
      launches_at_prompt = launcher.launches().size();
      return prompt_answer;
    });
  }

  AppHandle handle() const { return app->handle(); }

  // handled is the dispatcher's return value, and response stays empty unless the reply callback
  // ran; json() and error() give placeholder text when there is nothing to show, so failure
  // messages stay readable.
  struct Outcome {
    bool handled = false;
    std::optional<InvokeResponse> response;
    std::string json() const { return response ? response->json : "<no answer>"; }
    std::string error() const {
      return response && response->error.is_string() ? response->error.get<std::string>()
                                                     : "<no error>";
    }
    bool ok() const { return response && response->kind == InvokeResponse::Kind::OkJson; }
  };

  Outcome call(const std::string& command, InvokeBody body = Json::object()) {
    Outcome out;
    Invoke invoke;
    invoke.command = command;
    invoke.body = std::move(body);
    invoke.app = handle();
    invoke.window_label = "main";
    invoke.webview_label = "main";
    // The reply captures out by reference, so the test sees only answers delivered while
    // invoke_handler runs inside this call.
    invoke.reply = CallAnswer([&out](InvokeResponse r) { out.response = std::move(r); });
    out.handled = desktop::invoke_handler(invoke);
    // A name the handler does not know is the bridge's to answer.
    if (!out.handled) invoke.reply.withhold();
    return out;
  }

  // Gives an empty path when the worker folder cannot be resolved; tests that write the status
  // file rely on the folder existing.
  std::filesystem::path status_file() const {
    auto dir = desktop::worker_dir(handle());
    return dir ? *dir / desktop::kWorkerStatusFile : std::filesystem::path();
  }
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write_file(const std::filesystem::path& p, const std::string& text) {
    // trunc replaces any earlier content; if the file cannot be opened nothing is written and no
    // error is reported.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }

  // Declared before app, so it is constructed before the App and destroyed after it.
  test::LaunchRecorder launcher;
  std::optional<App> app;
  std::vector<MessageDialog> shown;
  // Launch count at the moment of the most recent prompt, which lets a test prove that the link
  // opened before the dialog appeared.
  std::size_t launches_at_prompt = 0;
  bool prompt_answer = true;
};

// Matching is exact: case changes, padding, truncated names, extra characters, hyphens, the empty
// name and a plugin-style name all fall through unhandled, with no reply, no launch and no dialog.
TEST_F(AppCommands, OnlyTheExactNamesAreHandled) {
  for (const char* name : {"OPEN_URL", "Open_url", "open_url ", " open_url", "open_urls", "open_ur",
                           "worker_status\n", "WORKER_HEARTBEAT", "request_human_logi",
                           "open_browser_sessio", "open-url", "", "plugin:shell|open"}) {
    auto out = call(name, Json{{"url", "https://example.com"}});
    EXPECT_FALSE(out.handled) << name;
    EXPECT_FALSE(out.response) << name;
  }
  EXPECT_TRUE(launcher.launches().empty());
  EXPECT_TRUE(shown.empty());
}

TEST_F(AppCommands, BadArgumentsRejectBeforeAnyWork) {
  struct Case {
    const char* command;
    InvokeBody body;
    std::string error;
  };
  // The leading space is needed because this text follows the command name inside the reason.
  const std::string bytes_reason =
      " expected a value for key url but the IPC call used a bytes payload";
  const Case cases[] = {
      {"open_url", Json::object(),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", Json::array({"https://example.com"}),
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", Json{{"url", nullptr}},
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", Bytes{'h', 't'},
       "invalid args `url` for command `open_url`: command open_url" + bytes_reason},
      {"open_browser_session", Json{{"url", "https://example.com"}, {"label", 7}},
       "invalid args `label` for command `open_browser_session`: invalid type: integer `7`, "
       "expected a string"},
      {"request_human_login", Json{{"url", "https://example.com"}, {"reason", 5}},
       "invalid args `reason` for command `request_human_login`: invalid type: integer `5`, "
       "expected a string"},
      // The link is read first.
      {"request_human_login", Json{{"url", 1}, {"reason", 5}},
       "invalid args `url` for command `request_human_login`: invalid type: integer `1`, "
       "expected a string"},
      {"request_human_login", Bytes{},
       "invalid args `url` for command `request_human_login`: command request_human_login" +
           bytes_reason},
  };
  // Every case is handled, since the name matched, yet answers with an error, and none of them
  // reaches the launcher or the dialog.
  for (const auto& c : cases) {
    auto out = call(c.command, c.body);
    EXPECT_TRUE(out.handled) << c.command;
    EXPECT_EQ(out.error(), c.error) << c.command;
  }
  EXPECT_TRUE(launcher.launches().empty());
  EXPECT_TRUE(shown.empty());
}

TEST_F(AppCommands, LinkCommandsAnswerSortedCompactResultObjects) {
  auto url = call("open_url", Json{{"url", "  https://example.com/a\n"}});
  EXPECT_EQ(url.json(), R"({"kind":"open_url","ok":true,"url":"https://example.com/a"})");

  auto session = call("open_browser_session", Json{{"url", "http://"}});
  EXPECT_EQ(session.json(),
            R"({"kind":"open_browser_session","label":"","ok":true,"url":"http://"})");
  session = call("open_browser_session", Json{{"url", "https://b.example"}, {"label", nullptr}});
  EXPECT_EQ(session.json(),
            R"({"kind":"open_browser_session","label":"","ok":true,"url":"https://b.example"})");
  session =
      call("open_browser_session", Json{{"url", "https://c.example"}, {"label", " my tab \n"}});
  EXPECT_EQ(
      session.json(),
      R"({"kind":"open_browser_session","label":" my tab \n","ok":true,"url":"https://c.example"})");

  // Each launch receives the trimmed url as its only argument, recorded in call order.
  EXPECT_EQ(
      launcher.launches(),
      (Args{{"https://example.com/a"}, {"http://"}, {"https://b.example"}, {"https://c.example"}}));
}

// The scheme check comes before any launch, so a mailto link is never launched; a nonzero launcher
// exit status becomes an error that names the launcher and the quoted link.
TEST_F(AppCommands, LinkFailuresRejectWithTheirText) {
  for (const char* command : {"open_url", "open_browser_session", "request_human_login"}) {
    EXPECT_EQ(call(command, Json{{"url", "mailto:a@example.com"}}).error(),
              "Only http(s) links open.");
  }
  EXPECT_TRUE(launcher.launches().empty());
  // From here on every recorded launch reports exit status 3.
  launcher.set_exit_status(3);
  for (const char* command : {"open_url", "open_browser_session", "request_human_login"}) {
    EXPECT_EQ(call(command, Json{{"url", "http://"}}).error(),
              "Launcher \"xdg-open\" \"http://\" failed with exit status: 3");
  }
  // request_human_login shows no prompt when its link fails to open.
  EXPECT_TRUE(shown.empty());
}

TEST_F(AppCommands, SigninPromptAfterTheLinkOpened) {
  auto done = call("request_human_login", Json{{"url", " https://sso.example/login\n"}});
  EXPECT_EQ(
      done.json(),
      R"({"kind":"request_human_login","ok":true,"status":"done","url":"https://sso.example/login"})");
  ASSERT_EQ(shown.size(), 1u);
  // One launch had already happened when the dialog appeared, which shows the link opens before
  // the prompt.
  EXPECT_EQ(launches_at_prompt, 1u);
  EXPECT_EQ(launcher.launches(), (Args{{"https://sso.example/login"}}));
  const MessageDialog& d = shown[0];
  EXPECT_EQ(d.title, "Dunmar is waiting");
  EXPECT_EQ(
      d.message,
      "Sign in to continue.\n\nFinish signing in (SSO or 2FA) in your browser, then click Done.");
  EXPECT_EQ(d.kind, plugins::dialog::MessageKind::Info);
  EXPECT_EQ(d.ok_label, "Done");
  EXPECT_EQ(d.cancel_label, "Cancel");

  // A declined prompt gives ok false with status "cancelled"; a null reason leaves the message the
  // same as having no reason.
  prompt_answer = false;
  auto cancelled = call("request_human_login", Json{{"url", "http://x"}, {"reason", nullptr}});
  EXPECT_EQ(cancelled.json(),
            R"({"kind":"request_human_login","ok":false,"status":"cancelled","url":"http://x"})");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].message, shown[0].message);
}

// The reason is trimmed at both ends, including tabs, newlines and non-ASCII spaces such as U+3000
// and U+00A0, while inner newlines and markup are kept. A reason that trims to nothing leaves only
// the fixed sentence, whose two leading newlines remain.
TEST_F(AppCommands, SigninReasonIsTrimmedBeforeTheSentence) {
  const std::string sentence =
      "\n\nFinish signing in (SSO or 2FA) in your browser, then click Done.";
  struct Case {
    std::string reason, shown;
  };
  const Case cases[] = {
      {"  Acme needs you.\n", "Acme needs you."},
      {"\tline one\nline two\u3000", "line one\nline two"},
      {"", ""},
      {" \n\u00a0", ""},
      {"<b>Acme</b> & co", "<b>Acme</b> & co"},
  };
  for (const auto& c : cases) {
    shown.clear();
    call("request_human_login", Json{{"url", "https://sso.example"}, {"reason", c.reason}});
    ASSERT_EQ(shown.size(), 1u) << c.reason;
    EXPECT_EQ(shown[0].message, c.shown + sentence) << c.reason;
  }
}

TEST_F(AppCommands, PromptThatCannotBeShownCountsAsCancelled) {
  // The alert helper itself, with no display to show it on.
  plugins::dialog::set_message_presenter(handle(), nullptr);
  // DISPLAY is saved here and put back after the call, so later tests still see it.
  std::optional<std::string> display;
  if (const char* d = getenv("DISPLAY")) display = d;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // With no presenter and no display the real alert cannot appear, and the command answers as if
  // the user had cancelled.
  auto out = call("request_human_login", Json{{"url", "https://sso.example"}});
  if (display) setenv("DISPLAY", display->c_str(), 1);
  EXPECT_EQ(
      out.json(),
      R"({"kind":"request_human_login","ok":false,"status":"cancelled","url":"https://sso.example"})");
}

// A valid stored record is returned as it is, even though its identifier differs from the app's.
// The file is neither rewritten nor touched, as the unchanged modification time shows, and the
// body, whether JSON or bytes, is ignored.
TEST_F(AppCommands, WorkerStatusAnswersAValidStoredRecordUnchanged) {
  desktop::WorkerStatus stored{true, "0.1.0", "old.identifier", "local-execution-v0", 100, 200, 30};
  const std::string text = desktop::worker_status_file_text(stored);
  write_file(status_file(), text);
  const auto mtime = std::filesystem::last_write_time(status_file());

  for (InvokeBody body : {InvokeBody(Json::object()), InvokeBody(Bytes{1, 2})}) {
    auto out = call("worker_status", body);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.json(), desktop::worker_status_json(stored));
  }
  EXPECT_EQ(read_file(status_file()), text);
  EXPECT_EQ(std::filesystem::last_write_time(status_file()), mtime);
}

// A missing file, text that is not JSON, or a record lacking fields is replaced by a fresh record
// carrying the app's identifier, and the answer equals what was written.
TEST_F(AppCommands, WorkerStatusRewritesAMissingOrDamagedFile) {
  for (std::optional<std::string> content :
       {std::optional<std::string>(), std::optional<std::string>("{not json"),
        std::optional<std::string>(R"({"online":true})")}) {
    // The file is removed first so that the missing case starts with no file; content is written
    // back only when the case gives some.
    std::filesystem::remove(status_file());
    if (content) write_file(status_file(), *content);
    auto out = call("worker_status", Bytes{});
    ASSERT_TRUE(out.ok()) << out.error();
    auto written = desktop::parse_worker_status(read_file(status_file()));
    ASSERT_TRUE(written) << content.value_or("<missing>");
    EXPECT_EQ(out.json(), desktop::worker_status_json(*written));
    EXPECT_EQ(written->identifier, handle().config().identifier);
  }
}

// worker_heartbeat overwrites even a valid record, so afterwards the stored record differs from
// the one written; any body, JSON or bytes, is ignored.
TEST_F(AppCommands, WorkerHeartbeatAlwaysWritesAFreshRecord) {
  desktop::WorkerStatus stored{true, "0.1.0", "old.identifier", "local-execution-v0", 100, 200, 30};
  write_file(status_file(), desktop::worker_status_file_text(stored));
  for (InvokeBody body : {InvokeBody(Json{{"ignored", 1}}), InvokeBody(Bytes{9})}) {
    auto out = call("worker_heartbeat", body);
    ASSERT_TRUE(out.ok()) << out.error();
    auto written = desktop::parse_worker_status(read_file(status_file()));
    ASSERT_TRUE(written);
    EXPECT_NE(*written, stored);
    EXPECT_EQ(out.json(), desktop::worker_status_json(*written));
  }
}

TEST_F(AppCommands, WorkerCommandsRejectWithTheFolderErrorAndWriteNothing) {
  // The home folder is a file, so the data folder cannot be made.
  const auto home = launcher.dir() / "home-file";
  write_file(home, "x");
  // HOME stays changed for the rest of the process; worker_dir resolves beneath it, so the
  // expected error comes from the same lookup the commands perform.
  setenv("HOME", home.c_str(), 1);
  auto expected = desktop::worker_dir(handle());
  ASSERT_FALSE(expected);
  for (const char* command : {"worker_status", "worker_heartbeat"}) {
    auto out = call(command);
    EXPECT_TRUE(out.handled);
    EXPECT_EQ(out.error(), expected.error().text) << command;
  }
  // The file at HOME keeps its single character, so neither command wrote anything through it.
  EXPECT_EQ(read_file(home), "x");
}

// Through the page bridge: a name the dispatcher does not know is the
// bridge's "Command {} not found".
class AppCommandsBridge : public test::BridgeTest {
 protected:
  // The fixture's application, with the program's dispatcher in place of
  // the test commands.
  void SetUp() override {
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    config::Settings settings{test::kHosted, "https://ai.dunmar.test",
                              "http://localhost:5173/app/os/"};
    // The program's dispatcher is installed on the Builder, so requests sent through the bridge
    // reach the same handler that the fixture above calls directly.
    auto built = Builder()
                     .invoke_handler(desktop::invoke_handler)
                     .build(config::generated_context({}, settings), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    app->run_return(nullptr);
  }
  test::LaunchRecorder launcher;
};

// Unhandled names come back as the bridge's not-found string. "%20" in the request address is
// decoded, which leaves a trailing space in the name and therefore two spaces before "not".
TEST_F(AppCommandsBridge, UnknownNamesAreNotFoundAndKnownOnesAnswer) {
  auto r = send(post("OPEN_URL", R"({"url":"https://example.com"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(body(*r), R"("Command OPEN_URL not found")");
  r = send(post("open_url%20", R"({"url":"https://example.com"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(body(*r), R"("Command open_url  not found")");
  EXPECT_TRUE(launcher.launches().empty());

  r = send(post("open_url", R"({"url":"https://example.com"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(body(*r), R"({"kind":"open_url","ok":true,"url":"https://example.com"})");
  EXPECT_EQ(launcher.launches(), (Args{{"https://example.com"}}));
}
}  // namespace
}  // namespace dn
