// The core command groups: app information, paths, window and web-view
// queries from the backend, and the groups with nothing behind them.
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/base/paths.hpp"
#include "framework/core/core.hpp"
#include "tests/core_fixture.hpp"

namespace dn::test {
namespace {
TEST_F(CoreTest, CorePluginsComeAfterTheRegisteredOnes) {
  // The expected order fixes the channel fetch group last, after every other group.
  EXPECT_EQ(app->handle().plugin_names(),
            (std::vector<std::string>{"path", "event", "window", "webview", "app", "image", "resources",
                                      "menu", "tray", "__BRIDGE_CHANNEL__"}));
}

TEST_F(CoreTest, AppAnswersTheConfiguration) {
  const Config& c = app->handle().config();
  // Each of these answers comes straight from the loaded configuration or from the framework
  // version.
  EXPECT_EQ(ok("app|version"), c.version);
  EXPECT_EQ(ok("app|name"), c.product_name);
  EXPECT_EQ(ok("app|identifier"), c.identifier);
  EXPECT_EQ(ok("app|bridge_version"), std::string(core::framework_version()));
  EXPECT_EQ(ok("app|bundle_type"), Json());
  EXPECT_EQ(ok("app|supports_multiple_windows"), true);
  // register_listener takes a channel string and remove_listener takes the bare number; both
  // answer null.
  EXPECT_EQ(ok("app|register_listener", Json{{"event", "back-button"}, {"handler", "__CHANNEL__:3"}}), Json());
  EXPECT_EQ(ok("app|remove_listener", Json{{"event", "back-button"}, {"channelId", 3}}), Json());
  // A non-string handler is refused with the expected format spelled out.
  EXPECT_EQ(err("app|register_listener", Json{{"event", "back-button"}, {"handler", 3}}),
            "invalid args `handler` for command `register_listener`: invalid value: integer `3`, "
            "expected a string in the format `__CHANNEL__:<callback id>`");
}

TEST_F(CoreTest, PathOperations) {
  struct Case {
    const char* command;
    Json args;
    // The kind of answer is chosen by is_object: an object means an error is expected, anything
    // else is the answer itself.
    Json want;  // a string answer, or {"error": text}
  } cases[] = {
      {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "../x"}}, "../x"},
      {"join", {{"paths", {"a", "b/", "../c"}}}, "a/c"},
      {"join", {{"paths", {"a", "/abs", "x"}}}, "/abs/x"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/"}}, {{"error", "Couldn't get the parent directory"}}},
      {"extname", {{"path", "/a/b.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.profile"}}, {{"error", "Couldn't get the extension of the file"}}},
      {"basename", {{"path", "/a/b.txt"}}, "b.txt"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", "txt"}}, "b"},
      {"basename", {{"path", "/a/dir/"}}, "dir"},
      {"basename", {{"path", "/"}}, {{"error", "Couldn't get the basename"}}},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x"}}, false},
      {"normalize", {{"path", 5}}, {{"error", "invalid args `path` for command `normalize`: invalid type: integer `5`, expected a string"}}},
  };
  for (const auto& c : cases) {
    std::string key = std::string("path|") + c.command;
    if (c.want.is_object()) {
      EXPECT_EQ(err(key, c.args), c.want["error"].get<std::string>())
          << key << " " << c.args.dump();
    } else {
      EXPECT_EQ(ok(key, c.args), c.want) << key << " " << c.args.dump();
    }
  }
  // Relative parts resolve against the working directory, so a, .., b gives cwd/b. An absolute
  // first part ignores it.
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ok("path|resolve", Json{{"paths", {"a", "..", "b"}}}), cwd + "/b");
  EXPECT_EQ(ok("path|resolve", Json{{"paths", {"/x", "y"}}}), "/x/y");
}

TEST_F(CoreTest, ResolveDirectoryUsesTheBaseFolders) {
  PathResolver resolver = app->handle().path();
  std::string data = resolver.resolve(BaseDirectory::AppData)->string();
  // Directory 14 gives the same folder the resolver returns for AppData, and a path argument is
  // appended below it.
  EXPECT_EQ(ok("path|resolve_directory", Json{{"directory", 14}}), data);
  EXPECT_EQ(ok("path|resolve_directory", Json{{"directory", 14}, {"path", "dunmar/x.txt"}}),
            data + "/dunmar/x.txt");
  EXPECT_EQ(ok("path|resolve_directory", Json{{"directory", 21}}), home_dir()->string());
  // 19 is an accepted number with no folder behind it, while 24 lies outside 1 to 23 and fails
  // while parsing the arguments.
  EXPECT_EQ(err("path|resolve_directory", Json{{"directory", 19}}), "unknown path");
  EXPECT_EQ(err("path|resolve_directory", Json{{"directory", 24}}),
            "invalid args `directory` for command `resolve_directory`: invalid value: integer `24`, "
            "expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
            "21, 22, 23");
}

TEST_F(CoreTest, WindowQueriesAnswerFromTheBackend) {
  EXPECT_EQ(ok("window|get_all_windows"), Json::array({"main"}));
  // With no label the query goes to "main", whose 1280 × 820 size matches the window
  // configuration.
  EXPECT_EQ(ok("window|inner_size"), (Json{{"width", 1280}, {"height", 820}}));
  EXPECT_EQ(ok("window|outer_size", Json{{"label", "main"}}), (Json{{"width", 1280}, {"height", 820}}));
  EXPECT_EQ(ok("window|title"), "Dunmar");
  EXPECT_EQ(ok("window|scale_factor"), 1.0);
  EXPECT_EQ(ok("window|is_resizable"), true);
  EXPECT_EQ(ok("window|is_maximized"), false);
  EXPECT_EQ(ok("window|theme"), "light");
  EXPECT_EQ(ok("window|activity_name"), Json());
  EXPECT_EQ(ok("window|cursor_position"), (Json{{"x", 0}, {"y", 0}}));
  // The headless backend reports one 1920 × 1080 monitor whose work area is 40 pixels shorter.
  Json monitor = {{"name", "headless"},
                  {"size", {{"width", 1920}, {"height", 1080}}},
                  {"position", {{"x", 0}, {"y", 0}}},
                  {"workArea", {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1040}}}}},
                  {"scaleFactor", 1.0}};
  EXPECT_EQ(ok("window|current_monitor"), monitor);
  EXPECT_EQ(ok("window|primary_monitor"), monitor);
  EXPECT_EQ(ok("window|available_monitors"), Json::array({monitor}));
  EXPECT_EQ(ok("window|monitor_from_point", Json{{"x", 100.5}, {"y", 3}}), monitor);
  // x = 5000 lies outside the 1920-wide monitor, so the answer is null, while a fractional point
  // inside it is accepted.
  EXPECT_EQ(ok("window|monitor_from_point", Json{{"x", 5000}, {"y", 3}}), Json());
  EXPECT_EQ(err("window|is_visible", Json{{"label", "nope"}}), "window not found");

  EXPECT_EQ(ok("window|internal_toggle_maximize"), Json());
  // The backend log records the action together with the window label it applied to.
  EXPECT_EQ(hb->log.back(), "toggle_maximize:main");

  EXPECT_EQ(ok("webview|get_all_webviews"), Json::parse(R"([{"label":"main","windowLabel":"main"}])"));
  EXPECT_EQ(ok("webview|webview_size"), (Json{{"width", 1280}, {"height", 820}}));
  EXPECT_EQ(ok("webview|webview_position"), (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(ok("webview|internal_toggle_devtools"), Json());
}

TEST_F(CoreTest, GroupsWithNothingBehindThemNameTheCommand) {
  // The error repeats the full plugin:group|command name.
  EXPECT_EQ(err("menu|new"), "plugin:menu|new is not available in this program");
  EXPECT_EQ(err("tray|set_tooltip"), "plugin:tray|set_tooltip is not available in this program");
  EXPECT_EQ(err("image|from_bytes"), "plugin:image|from_bytes is not available in this program");
  EXPECT_EQ(err("resources|close"), "plugin:resources|close is not available in this program");
  // Commands outside the groups' granted sets are not theirs at all.
  EXPECT_EQ(call("window|set_title").error, "unknown window|set_title");
  EXPECT_EQ(call("webview|print").error, "unknown webview|print");
}
}  // namespace
}  // namespace dn::test
