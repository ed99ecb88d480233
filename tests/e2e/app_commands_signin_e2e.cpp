// The sign-in prompt from a real page: the alert helper's window, answered
// with the keyboard through xdotool, while the main thread waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "src/worker_status.hpp"
#include "tests/e2e/command_output.hpp"
#include "tests/launch_recorder.hpp"
#include "tests/support/page_harness.hpp"
#include "tests/support/wait.hpp"

namespace dn::e2e {
namespace {
using namespace std::chrono_literals;
using Args = std::vector<std::vector<std::string>>;

const auto run = command_output;

// The id of the sign-in alert's window once it is up, or empty.
std::string wait_for_alert() {
  std::string id;
  test::wait_until(
      [&] {
        id = run("xdotool search --name '^Dunmar is waiting$' 2>/dev/null | head -n 1");
        return !id.empty();
      },
      100ms);
  return id;
}

// Answers the alert from a thread of its own: the main thread is the one
// that waits for it. `while_up` runs while the alert is showing.
class AlertAnswerer {
 public:
  AlertAnswerer(std::string action, std::function<void()> while_up = nullptr)
      : thread_([this, action = std::move(action), while_up = std::move(while_up)] {
          window_ = wait_for_alert();
          if (window_.empty()) return;
          title_ = run("xdotool getwindowname " + window_);
          if (while_up) while_up();
          run("xdotool windowfocus --sync " + window_ + " 2>/dev/null; " + action);
        }) {}
  ~AlertAnswerer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& window() const { return window_; }
  const std::string& title() const { return title_; }

 private:
  std::string window_, title_;
  std::thread thread_;
};

const char* kLogin =
    "return await window.__BRIDGE__.core.invoke('request_human_login', "
    "{url: ' https://sso.example/login\\n', reason: 'Acme wants you.'});";

Json answer(bool done) {
  return Json{{"kind", "request_human_login"},
              {"ok", done},
              {"status", done ? "done" : "cancelled"},
              {"url", "https://sso.example/login"}};
}

TEST(SigninPrompt, ReturnPressesDone) {
  test::LaunchRecorder launcher;
  Harness h;
  h.run([&](Harness& h) {
    AlertAnswerer answerer("xdotool key Return");
    auto result = h.eval(kLogin);
    answerer.join();
    EXPECT_EQ(answerer.title(), "Dunmar is waiting");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, answer(true));
    EXPECT_EQ(launcher.launches(), (Args{{"https://sso.example/login"}}));
  });
}

TEST(SigninPrompt, EscapeOrClosingTheAlertCancels) {
  test::LaunchRecorder launcher;
  Harness h;
  h.run([&](Harness& h) {
    for (const char* action :
         {"xdotool key Escape",
          "xdotool windowclose $(xdotool search --name '^Dunmar is waiting$')"}) {
      AlertAnswerer answerer(action);
      auto result = h.eval(kLogin);
      answerer.join();
      EXPECT_FALSE(answerer.window().empty()) << action;
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, answer(false)) << action;
    }
  });
}

// While the alert is up the heartbeat thread keeps writing the status file,
// and a second page call is not delivered until the alert is answered.
TEST(SigninPrompt, HoldsOtherPageCallsButNotTheHeartbeat) {
  test::LaunchRecorder launcher;
  Harness h;
  h.run([&](Harness& h) {
    auto status_file = [&] {
      return h.home() / "Library/Application Support" / h.app().config().identifier / "dunmar" /
             desktop::kWorkerStatusFile;
    };
    auto heartbeat = [&]() -> std::uint64_t {
      std::ifstream in(status_file());
      auto status =
          desktop::parse_worker_status(std::string(std::istreambuf_iterator<char>(in), {}));
      return status ? status->last_heartbeat_at_unix : 0;
    };
    const std::uint64_t before = heartbeat();
    ASSERT_NE(before, 0u);
    std::uint64_t during = 0;
    Args launched_while_up;
    AlertAnswerer answerer("xdotool key Return", [&] {
      test::wait_until([&] { return heartbeat() > before; }, 250ms);
      during = heartbeat();
      launched_while_up = launcher.launches();
    });
    auto result = h.eval(R"(
      const invoke = window.__BRIDGE__.core.invoke;
      const login = invoke('request_human_login', {url: 'https://sso.example/login'});
      await new Promise((r) => setTimeout(r, 300));
      const other = invoke('open_url', {url: 'https://example.com/second'});
      return [await login, await other];)");
    answerer.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)[0], answer(true));
    EXPECT_EQ((*result)[1]["url"], "https://example.com/second");
    EXPECT_GT(during, before);
    EXPECT_EQ(launched_while_up, (Args{{"https://sso.example/login"}}));
    EXPECT_EQ(launcher.launches(),
              (Args{{"https://sso.example/login"}, {"https://example.com/second"}}));
  });
}
}  // namespace
}  // namespace dn::e2e
