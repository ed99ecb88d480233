// Admission and routing over the program's permission tables: local and
// remote origins, the gate, plugins and the app-command handler.
#include "tests/bridge_fixture.hpp"

namespace dn::test {
namespace {
class RoutingTest : public BridgeTest {
 protected:
  void SetUp() override {
    fs = std::make_shared<EchoPlugin>("fs");
    start(fs);
  }
  // The body of the answer to a POST of the command from the origin, with
  // its Bridge-Response.
  std::pair<std::string, std::string> call(const std::string& path, const std::string& origin,
                                           const std::string& json = "{}") {
    SchemeRequest r = post(path, json);
    std::erase_if(r.headers, [](auto& h) { return h.first == "Origin"; });
    r.headers.emplace_back("Origin", origin);
    auto answer = send(std::move(r));
    if (!answer) return {"<no answer>", ""};
    EXPECT_EQ(answer->status, 200) << path;
    return {body(*answer), header(*answer, "Bridge-Response")};
  }
  std::shared_ptr<EchoPlugin> fs;
};

using Answer = std::pair<std::string, std::string>;

TEST_F(RoutingTest, AppCommandsPassFromEveryPageOfTheHostedOriginOnly) {
  for (const std::string& origin : std::vector<std::string>{kHosted, kHosted + "/", kHosted + ":443/any/path?x#y",
                                   "https://user:pw@OS.dunmar.test/app/", "bridge://localhost"}) {
    EXPECT_EQ(call("echo", origin, "[1]"), (Answer{"[1]", "ok"})) << origin;
  }
  for (const std::string& origin : std::vector<std::string>{"https://os.dunmar.test:8443", "http://os.dunmar.test",
                                   "https://other.test", "https://dunmar.test",
                                   "bridge://elsewhere", "ipc://localhost"}) {
    EXPECT_EQ(call("echo", origin), (Answer{"\"Command echo not allowed by ACL\"", "error"}))
        << origin;
  }
  EXPECT_EQ(handled.size(), 5u);
}

TEST_F(RoutingTest, ACommandThatThrowsFailsItsCallAndTheProgramGoesOn) {
  auto [text, response] = call("throws", kHosted);
  EXPECT_EQ(response, "error");
  EXPECT_NE(text.find("key 'missing' not found"), std::string::npos) << text;
  EXPECT_EQ(call("echo", kHosted, "[2]"), (Answer{"[2]", "ok"}));
}

TEST_F(RoutingTest, PluginCommandsNeedAGrantFromEveryOrigin) {
  for (const std::string& origin : std::vector<std::string>{kHosted, "bridge://localhost", "https://other.test"}) {
    EXPECT_EQ(call("plugin:fs|remove", origin),
              (Answer{"\"Command plugin:fs|remove not allowed by ACL\"", "error"}))
        << origin;
    // No grant can exist for a plugin that is not there.
    EXPECT_EQ(call("plugin:nothere|open", origin),
              (Answer{"\"Command plugin:nothere|open not allowed by ACL\"", "error"}))
        << origin;
  }
  EXPECT_FALSE(fs->last);
  // A granted command from another origin matches neither grant.
  EXPECT_EQ(call("plugin:fs|exists", "https://other.test"),
            (Answer{"\"Command plugin:fs|exists not allowed by ACL\"", "error"}));
  EXPECT_FALSE(fs->last);
}

TEST_F(RoutingTest, GrantedPluginCommandsAreRoutedWithTheirGrants) {
  EXPECT_EQ(call("plugin%3Afs%7Cexists", kHosted, R"({"path":"x"})"),
            (Answer{R"({"path":"x"})", "ok"}));
  ASSERT_TRUE(fs->last);
  EXPECT_EQ(fs->last->command, "exists");
  EXPECT_EQ(fs->last->window_label, "main");
  EXPECT_EQ(fs->last->webview_label, "main");
  ASSERT_EQ(fs->last->grants.size(), 1u);
  EXPECT_TRUE(fs->last->grants[0].is_local());
  const std::string* key = fs->last->headers.find("bridge-invoke-key");
  ASSERT_NE(key, nullptr);

  EXPECT_EQ(call("plugin:fs|read_dir", kHosted), (Answer{"\"it failed\"", "error"}));
  EXPECT_EQ(fs->last->command, "read_dir");
  // The plugin does not know a granted command.
  EXPECT_EQ(call("plugin:fs|write_text_file", kHosted),
            (Answer{"\"Command write_text_file not found\"", "error"}));
  // A granted command of a plugin this application did not register.
  EXPECT_EQ(call("plugin:shell|open", kHosted), (Answer{"\"plugin shell not found\"", "error"}));
  // Asynchronous work answers from the worker pool.
  EXPECT_EQ(call("plugin:fs|mkdir", kHosted), (Answer{"\"later\"", "ok"}));
}

TEST_F(RoutingTest, ChannelFetchIsNeverGated) {
  // The channel plugin itself answers, from any origin.
  auto channel = std::make_shared<EchoPlugin>("__BRIDGE_CHANNEL__");
  ASSERT_TRUE(app->handle().register_plugin(channel));
  EXPECT_EQ(call("plugin:__BRIDGE_CHANNEL__|fetch", "https://other.test", "[2]"),
            (Answer{"[2]", "ok"}));
  EXPECT_TRUE(channel->last->grants.empty());
  EXPECT_EQ(call("plugin:__BRIDGE_CHANNEL__|fetch|x", kHosted),
            (Answer{"\"Command plugin:__BRIDGE_CHANNEL__|fetch|x not allowed by ACL\"", "error"}));
}

TEST_F(RoutingTest, AppCommandNamesGoWholeToTheHandler) {
  EXPECT_EQ(call("echo%20", kHosted), (Answer{"\"Command echo  not found\"", "error"}));
  EXPECT_EQ(call("", kHosted), (Answer{"\"Command  not found\"", "error"}));
  EXPECT_EQ(call("%FF%C3x", kHosted),
            (Answer{"\"Command \xEF\xBF\xBD\xEF\xBF\xBDx not found\"", "error"}));
  EXPECT_EQ(handled, (std::vector<std::string>{"echo ", "", "\xEF\xBF\xBD\xEF\xBF\xBDx"}));
}
}  // namespace
}  // namespace dn::test
