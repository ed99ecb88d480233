// The file-open panel: option reading and its rejections, the panel's
// settings and starting place, the answers, and the scope additions that
// come before the answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "config/context.hpp"
#include "framework/bridge/json_text.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/runtime/builder.hpp"
#include "plugins/dialog/dialog_plugin.hpp"
#include "plugins/dialog/open_panel.hpp"
#include "plugins/fs/fs_plugin.hpp"
#include "plugins/fs/scope.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn {
namespace {
namespace stdfs = std::filesystem;
// The upper bound on each pump wait, so a panel or answer that never comes fails the test instead
// of blocking it.
constexpr auto kHang = std::chrono::seconds(60);
using plugins::dialog::starting_place;

// The ofstream temporary is flushed and closed at the end of the statement, leaving a one-byte
// file.
void touch(const stdfs::path& p) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// starting_place splits a default path into the folder the panel opens in and the name it
// proposes. An existing folder gives only a folder. A missing or existing file gives its parent
// plus the name. A bare name gives only a name, and an empty path gives neither.
TEST(OpenPanelStart, StartingFolderAndProposedName) {
  test::TempFolder tmp{"dn-open"};
  const std::string dir = tmp.path().string();
  touch(tmp.path() / "sub" / "there.txt");
  struct Case {
    std::string default_path;
    std::optional<std::string> folder, name;
  };
  const Case cases[] = {
      {dir, dir, std::nullopt},                                 // an existing folder
      {dir + "//sub/./", dir + "/sub", std::nullopt},           // normalised first
      {dir + "/sub/missing.txt", dir + "/sub", "missing.txt"},  // nothing there
      {dir + "/sub/there.txt", dir + "/sub", "there.txt"},      // an existing file
      {"report.txt", std::nullopt, "report.txt"},               // a bare name
      {"", std::nullopt, std::nullopt},                         // empty counts as absent
      {"/", "/", std::nullopt},
      {dir + "/sub/..", dir + "/sub/..", std::nullopt},  // no last component
  };
  for (const Case& c : cases) {
    auto place = starting_place(c.default_path);
    EXPECT_EQ(place.folder, c.folder) << c.default_path;
    EXPECT_EQ(place.file_name, c.name) << c.default_path;
  }
}

// Builds an app with the fs and dialog plugins. The fs plugin's runtime scope is fetched so tests
// can see what a pick admitted.
class DialogOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<HeadlessBackend>();
    hb = backend.get();
    Builder b;
    b.plugin(plugins::fs::make());
    b.plugin(plugins::dialog::make());
    auto built = b.build(config::generated_context({}), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
    app->run_return(nullptr);
    scope = app->handle().state<plugins::fs::RuntimeScope>();
    // Without the scope every admission check below would dereference null, so the test stops
    // here.
    ASSERT_TRUE(scope);
  }

  // Shared between the reply callback, which may run on another thread, and the test thread, hence
  // the mutex around every read and write.
  struct Outcome {
    std::mutex mutex;
    std::optional<InvokeResponse> response;
    bool allowed_at_answer = false;  // the watched path, when the answer came
  };

  // Starts the command as the bridge would.
  std::shared_ptr<Outcome> start(Json body, std::string window = "main", stdfs::path watched = {}) {
    Invoke invoke;
    invoke.body = std::move(body);
    return start_call(std::move(invoke), std::move(window), std::move(watched));
  }
  // The same, with the keys the JSON text gave twice.
  std::shared_ptr<Outcome> start_text(std::string_view text) {
    // read_json reports keys that occur twice. They are handed on as repeated_keys so the plugin
    // can refuse them.
    auto read = bridge::read_json(text);
    EXPECT_TRUE(read);
    Invoke invoke;
    invoke.body = std::move(read->value);
    invoke.repeated_keys = std::move(read->repeated);
    return start_call(std::move(invoke));
  }
  std::shared_ptr<Outcome> start_call(Invoke invoke, std::string window = "main",
                                      stdfs::path watched = {}, std::string plugin = "dialog") {
    // Shared so the reply callback can outlive this call and still fill it in.
    auto outcome = std::make_shared<Outcome>();
    // Calls made through start() leave the command empty and so default to "open".
    if (invoke.command.empty()) invoke.command = "open";
    invoke.app = app->handle();
    invoke.window_label = invoke.webview_label = window;
    invoke.reply = CallAnswer([outcome, hb = hb, scope = scope, watched](InvokeResponse r) {
      {
        std::lock_guard lock(outcome->mutex);
        outcome->response = std::move(r);
        // Checked inside the callback, under the lock, so a true value proves the path was
        // admitted no later than the answer was sent.
        outcome->allowed_at_answer = !watched.empty() && scope->is_allowed(watched, true);
      }
      hb->post([] {});  // wakes the waiting loop
    });
    // handle() only accepts the call; the answer arrives later through the reply.
    EXPECT_TRUE(app->handle().plugin(plugin)->handle(invoke));
    return outcome;
  }
  bool panel_shown(std::size_t count = 1) {
    // Returns false if kHang elapses before count panels have been recorded.
    return hb->pump_until([&] { return hb->open_panels().size() >= count; }, kHang);
  }
  InvokeResponse finish(const std::shared_ptr<Outcome>& outcome) {
    hb->pump_until(
        [&] {
          // The lock is needed because the response may be written from the reply's thread.
          std::lock_guard lock(outcome->mutex);
          return outcome->response.has_value();
        },
        kHang);
    std::lock_guard lock(outcome->mutex);
    // A call that never answered yields an error text no test expects, so the check fails cleanly.
    return outcome->response.value_or(InvokeResponse::err(Json("<no answer>")));
  }
  // Opens the panel, answers it with picked, and gives the call's answer.
  InvokeResponse pick(Json options, std::optional<std::vector<std::string>> picked) {
    auto outcome = start({{"options", std::move(options)}});
    EXPECT_TRUE(panel_shown());
    EXPECT_TRUE(hb->answer_open_panel(std::move(picked)));
    return finish(outcome);
  }
  static std::string error(const InvokeResponse& r) {
    // Anything but an error with a string text becomes a placeholder that never equals an expected
    // message.
    return r.kind == InvokeResponse::Kind::Err && r.error.is_string() ? r.error.get<std::string>()
                                                                      : "<not an error text>";
  }

  HeadlessBackend* hb = nullptr;
  std::optional<App> app;
  std::shared_ptr<plugins::fs::RuntimeScope> scope;
  // Each test gets its own temporary folder, which the pick paths point into.
  test::TempFolder tmp{"dn-open"};
};

// All four combinations of multiple and directory answer a cancel with JSON null, and neither the
// file nor its folder becomes allowed.
TEST_F(DialogOpen, CancelAnswersNullInEveryModeAndAddsNothing) {
  touch(tmp.path() / "a.txt");
  for (Json options : {Json::object(), Json{{"multiple", true}}, Json{{"directory", true}},
                       Json{{"directory", true}, {"multiple", true}}}) {
    InvokeResponse r = pick(options, std::nullopt);
    EXPECT_EQ(r.kind, InvokeResponse::Kind::OkJson);
    EXPECT_EQ(r.json, "null") << options.dump();
  }
  EXPECT_FALSE(scope->is_allowed(tmp.path() / "a.txt", true));
  EXPECT_FALSE(scope->is_allowed(tmp.path(), true));
}

TEST_F(DialogOpen, PickedFilesAreAnsweredAndAdmittedBeforeTheAnswer) {
  const stdfs::path one = tmp.path() / "one.txt", two = tmp.path() / "two [x].txt";
  touch(one);
  touch(two);
  // Passing `one` as the watched path makes the callback record whether it was already admitted
  // when the answer came.
  auto outcome = start({{"options", Json::object()}}, "main", one);
  ASSERT_TRUE(panel_shown());
  hb->answer_open_panel(std::vector<std::string>{one.string()});
  InvokeResponse single = finish(outcome);
  // A single pick is answered as a bare string; with multiple set it is an array, as below.
  EXPECT_EQ(single.json, Json(one.string()).dump());
  EXPECT_TRUE(outcome->allowed_at_answer);
  // A file is admitted by itself, not its neighbours.
  EXPECT_FALSE(scope->is_allowed(tmp.path() / "other.txt", true));

  InvokeResponse array = pick({{"multiple", true}}, std::vector<std::string>{two.string()});
  EXPECT_EQ(array.json, Json::array({two.string()}).dump());
  // The brackets in the name are matched literally, so the pattern-like "two x.txt" is not
  // admitted.
  EXPECT_TRUE(scope->is_allowed(two, true));  // glob characters taken literally
  EXPECT_FALSE(scope->is_allowed(tmp.path() / "two x.txt", true));
}

// A folder picked without recursion admits the folder and its direct entries only; with recursive
// set, everything below is admitted.
TEST_F(DialogOpen, PickedFolderJoinsWithDirectEntriesOrEverythingBelow) {
  const stdfs::path flat = tmp.path() / "flat", deep = tmp.path() / "deep";
  touch(flat / "top.txt");
  touch(flat / "inner" / "low.txt");
  touch(deep / "inner" / "low.txt");

  EXPECT_EQ(pick({{"directory", true}}, std::vector<std::string>{flat.string()}).json,
            Json(flat.string()).dump());
  EXPECT_TRUE(scope->is_allowed(flat, true));
  EXPECT_TRUE(scope->is_allowed(flat / "top.txt", true));
  EXPECT_FALSE(scope->is_allowed(flat / "inner" / "low.txt", true));

  pick({{"directory", true}, {"recursive", true}, {"multiple", true}},
       std::vector<std::string>{deep.string()});
  EXPECT_TRUE(scope->is_allowed(deep / "inner" / "low.txt", true));
}

// A folder reached through a symlink is admitted under both the link's path and the resolved real
// path.
TEST_F(DialogOpen, FolderPickedThroughALinkIsAdmittedInBothForms) {
  const stdfs::path real = tmp.path() / "real", link = tmp.path() / "link";
  touch(real / "f.txt");
  stdfs::create_directory_symlink(real, link);
  pick({{"directory", true}}, std::vector<std::string>{link.string()});
  EXPECT_TRUE(scope->is_allowed(link / "f.txt", true));
  EXPECT_TRUE(scope->is_allowed(real / "f.txt", true));
}

// Filters are flattened into one extension list in filter order. defaultPath is split into folder
// and name. An unknown key and a null fileAccessMode are accepted.
TEST_F(DialogOpen, PanelSettingsFollowTheOptions) {
  touch(tmp.path() / "docs" / "x.md");
  auto outcome = start({{"options",
                         {{"title", "Pick a report"},
                          {"filters",
                           {{{"name", "Text"}, {"extensions", {"txt", "md"}}},
                            {{"name", "Images"}, {"extensions", {"png"}}}}},
                          {"multiple", true},
                          {"defaultPath", (tmp.path() / "docs" / "new.md").string()},
                          {"canCreateDirectories", false},
                          {"pickerMode", "document"},
                          {"fileAccessMode", nullptr},
                          {"unlisted", 42}}}},
                       "main");
  ASSERT_TRUE(panel_shown());
  OpenPanelOptions panel = hb->open_panels().front();
  EXPECT_EQ(panel.parent, "main");
  EXPECT_EQ(panel.message, "Pick a report");
  EXPECT_EQ(panel.extensions, (std::vector<std::string>{"txt", "md", "png"}));
  EXPECT_FALSE(panel.folders);
  EXPECT_TRUE(panel.multiple);
  EXPECT_FALSE(panel.can_create_folders);
  EXPECT_EQ(panel.folder, (tmp.path() / "docs").string());
  EXPECT_EQ(panel.file_name, "new.md");
  // Each panel is answered and its call finished before the next one starts.
  hb->answer_open_panel(std::nullopt);
  finish(outcome);

  // Folders: no filters; creating folders allowed by default; a caller that
  // is not a window gets the panel on `main`.
  outcome = start({{"options",
                    {{"directory", true},
                     {"title", nullptr},
                     {"filters", {{{"name", "Text"}, {"extensions", {"txt"}}}}}}}},
                  "gone");
  ASSERT_TRUE(panel_shown());
  panel = hb->open_panels().front();
  EXPECT_EQ(panel.parent, "main");
  EXPECT_TRUE(panel.folders);
  // The Text filter given with directory set is dropped.
  EXPECT_TRUE(panel.extensions.empty());
  EXPECT_TRUE(panel.can_create_folders);
  // A null title leaves the panel without a message.
  EXPECT_EQ(panel.message, std::nullopt);
  hb->answer_open_panel(std::nullopt);
  finish(outcome);
}

// Every bad option is answered with an error straight away, since finish() gets an answer without
// any panel being shown, and no panel ever appears.
TEST_F(DialogOpen, BadOptionsAreRejectedBeforeAnyPanel) {
  const std::string prefix = "invalid args `options` for command `open`: ";
  struct Case {
    Json body;
    std::string reason;
  };
  const Case cases[] = {
      {Json::object(), "command open missing required key options"},
      {{{"options", nullptr}}, "invalid type: null, expected a map"},
      {{{"options", "x"}}, "invalid type: string \"x\", expected a map"},
      {{{"options", {{"title", 5}}}}, "invalid type: integer `5`, expected a string"},
      {{{"options", {{"multiple", nullptr}}}}, "invalid type: null, expected a boolean"},
      {{{"options", {{"filters", nullptr}}}}, "invalid type: null, expected a sequence"},
      {{{"options", {{"filters", {{{"name", "T"}}}}}}}, "missing field `extensions`"},
      {{{"options", {{"filters", {{{"extensions", {"txt"}}}}}}}}, "missing field `name`"},
      {{{"options", {{"filters", {{{"name", "T"}, {"extensions", {1}}}}}}}},
       "invalid type: integer `1`, expected a string"},
      {{{"options", {{"pickerMode", "photo"}}}},
       "unknown variant `photo`, expected one of `document`, `media`, `image`, `video`"},
      {{{"options", {{"fileAccessMode", "move"}}}},
       "unknown variant `move`, expected one of `copy`, `scoped`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error(finish(start(c.body))), prefix + c.reason) << c.body.dump();
  }
  EXPECT_TRUE(hb->open_panels().empty());
}
// A repeated title inside options, or a repeated name inside one filter, rejects the call before
// any panel. Repeats of keys the command does not read, at either level, do not.
TEST_F(DialogOpen, AKeyGivenTwiceRejectsTheCall) {
  const std::string prefix = "invalid args `options` for command `open`: ";
  EXPECT_EQ(error(finish(start_text(R"({"options":{"title":"a","multiple":true,"title":"b"}})"))),
            prefix + "duplicate field `title`");
  EXPECT_EQ(error(finish(start_text(
                R"({"options":{"filters":[{"name":"T","extensions":[],"name":"U"}]}})"))),
            prefix + "duplicate field `name`");
  EXPECT_TRUE(hb->open_panels().empty());
  // Keys not listed are ignored, however often they come.
  auto outcome = start_text(R"({"options":{"unlisted":1,"unlisted":2},"other":1,"other":2})");
  ASSERT_TRUE(panel_shown());
  hb->answer_open_panel(std::nullopt);
  EXPECT_EQ(finish(outcome).json, "null");
}

// Five panels are left open and unanswered, and an fs read_dir call must still complete while they
// wait.
TEST_F(DialogOpen, OpenPanelsLeaveWorkersForOtherCommands) {
  std::vector<std::shared_ptr<Outcome>> panels;
  for (int i = 0; i < 5; ++i) panels.push_back(start({{"options", Json::object()}}));
  ASSERT_TRUE(panel_shown(5));

  touch(tmp.path() / "listed.txt");
  // Admits the folder without recursion, enough for read_dir to list it.
  scope->allow_folder(tmp.path(), false);
  Invoke listing;
  listing.command = "read_dir";
  listing.body = Json{{"path", tmp.path().string()}};
  InvokeResponse listed = finish(start_call(std::move(listing), "main", {}, "fs"));
  ASSERT_EQ(listed.kind, InvokeResponse::Kind::OkJson) << listed.error.dump();
  EXPECT_NE(listed.json.find("listed.txt"), std::string::npos) << listed.json;

  // The panels may have been shown in any order.
  for (std::size_t i = 0; i < panels.size(); ++i) EXPECT_TRUE(hb->answer_open_panel(std::nullopt));
  for (auto& panel : panels) EXPECT_EQ(finish(panel).json, "null");
}
}  // namespace
}  // namespace dn
