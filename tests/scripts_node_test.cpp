// The bridge scripts under node, with a stand-in window: answer decoding by
// content type, the plain-text refusals, the header order, the switch to
// script messages and channel ordering. Skipped where node is missing; the
// end-to-end tests run the same scripts in the real web view.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/global_api.hpp"
#include "framework/base/json.hpp"
#include "framework/scripts/page_scripts.hpp"

namespace dn {
namespace {
namespace fs = std::filesystem;

std::optional<std::string> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST(ScriptsUnderNode, CallsAnswersAndFallback) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  scripts::PageScriptInput input;
  input.invoke_key = "KEY-0123456789abcdef";
  input.global_api_scripts = config::global_api_scripts();
  auto rendered = scripts::render(input);

  char tmpl[] = "/tmp/dn-scripts-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::string command = std::string("node ") + DN_SOURCE_DIR + "/tests/fixtures/scripts/page_harness.cjs";
  for (size_t i = 0; i < rendered.size(); ++i) {
    fs::path file = dir / ("script" + std::to_string(i) + ".js");
    std::ofstream(file) << rendered[i];
    command += " " + file.string();
  }
  auto text = run(command);
  fs::remove_all(dir);
  ASSERT_TRUE(text.has_value()) << command;
  Json out = Json::parse(*text);
  ASSERT_FALSE(out.contains("crashed")) << out["crashed"];

  EXPECT_EQ(out["refused"], (Json{{"err", "only POST and OPTIONS are allowed"}}));
  EXPECT_EQ(out["otherType"], Json::parse("[true,[1,2]]"));
  EXPECT_EQ(out["text"], "hi");
  EXPECT_EQ(out["unreadable"], Json::parse("[true,1,0]"));
  EXPECT_EQ(out["request"], Json::parse(R"(["ipc://localhost/x","POST","KEY-0123456789abcdef"])"));
  // The call's own headers go over the page's.
  EXPECT_EQ(out["headers"], Json::parse(R"(["ipc://localhost/plugin%3Afs%7Cexists","p","application/json","{\"a\":1}"])"));

  EXPECT_EQ(out["fallback"]["requestsAfter"], 0);
  EXPECT_EQ(out["fallback"]["warnings"], 1);
  EXPECT_EQ(out["fallback"]["posted"], Json::parse(R"([
      ["y",[5],{"headers":{"h":"v"},"customProtocolIpcBlocked":true}],
      ["z",{"k":1},{"customProtocolIpcBlocked":true}]])"));
  EXPECT_EQ(out["keyInMessage"], true);
  EXPECT_EQ(out["resolved"], "done");
  EXPECT_EQ(out["unknownId"], 2);
  EXPECT_EQ(out["channel"][0], Json::parse(R"(["a","b","c"])"));
  EXPECT_EQ(out["channel"][1], true);
  EXPECT_EQ(out["channel"][2], false);
  EXPECT_TRUE(out["channel"][3].get<std::string>().starts_with(R"({"ch":"__CHANNEL__:)"));
}
}  // namespace
}  // namespace dn
