// The builder and the run as the program uses them: plugin order, the
// window before the single call of the set-up hook, the start-up failures.
#include "framework/runtime/builder.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/context.hpp"
#include "framework/app/invoke.hpp"
#include "framework/base/error.hpp"
#include "framework/headless/headless_backend.hpp"
#include "src/run.hpp"

namespace dn {
namespace {
// Handles no command, so plugins of one name differ only in which object they are; the replacement
// test tells them apart by pointer, not by the tag.
class NamedPlugin : public Plugin {
 public:
  NamedPlugin(std::string name, std::string tag) : name_(std::move(name)), tag_(std::move(tag)) {}
  std::string name() const override { return name_; }
  // Returning false tells the caller that the command is not this plugin's to answer.
  bool handle(Invoke&) override { return false; }

 private:
  std::string name_;
  std::string tag_;
};

// The program's own builder registers its plugins in this order, and plugin_names reports them in
// that same order.
TEST(Builder, ProgramRegistersFsDialogShellInOrder) {
  EXPECT_EQ(desktop::make_builder().plugin_names(),
            (std::vector<std::string>{"fs", "dialog", "shell"}));
}

// Registering a second plugin named "a" keeps "a" at its first position, so the names read a, b
// rather than b, a, while the object kept is the later one, as the handle lookup below shows.
TEST(Builder, SameNameReplacesInPlace) {
  Builder b;
  auto second = std::make_shared<NamedPlugin>("a", "second");
  b.plugin(std::make_shared<NamedPlugin>("a", "first"))
      .plugin(std::make_shared<NamedPlugin>("b", ""))
      .plugin(second);
  EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"a", "b"}));
  auto backend = std::make_unique<HeadlessBackend>();
  auto app = b.build(config::generated_context({}), std::move(backend));
  ASSERT_TRUE(app);
  EXPECT_EQ(app->handle().plugin("a"), second);
}

// The hook runs during run_return, not during build, and it sees the main window already made: the
// check inside it asks the backend for the "main" web view.
TEST(Builder, SetupHookRunsOnceAfterTheMainWindow) {
  Builder b;
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend* hb = backend.get();
  int calls = 0;
  b.setup([&](const AppHandle& app) -> std::expected<void, Error> {
    ++calls;
    hb->log.push_back("setup");
    EXPECT_TRUE(app.backend().has_webview("main"));
    return {};
  });
  std::vector<RunEvent> events;
  auto app = b.build(config::generated_context({}), std::move(backend));
  ASSERT_TRUE(app);
  app->run_return([&](const AppHandle&, RunEvent e) { events.push_back(e); });
  EXPECT_EQ(calls, 1);
  // The backend is initialised at build, the loop starts at run, the main window follows, and the
  // hook runs last, once.
  EXPECT_EQ(hb->log, (std::vector<std::string>{"init", "run", "create_window:main", "setup"}));
  // The run callback gets Ready and then Exit, with nothing between them.
  EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::Exit}));
  const auto* w = hb->window("main");
  ASSERT_NE(w, nullptr);
  // The main window opens the compiled hosted origin joined with /app/os/, with the program's
  // title and an icon.
  EXPECT_EQ(w->new_window.url, config::compiled_settings().hosted_origin + "/app/os/");
  EXPECT_EQ(w->new_window.config.title, "Dunmar");
  ASSERT_NE(w->new_window.icon, nullptr);
}

TEST(Builder, BuildFailureNeverCallsTheHook) {
  Builder b;
  bool called = false;
  b.setup([&](const AppHandle&) -> std::expected<void, Error> {
    called = true;
    return {};
  });
  auto backend = std::make_unique<HeadlessBackend>();
  // With fail_init set, build returns this text unchanged as its error, and the hook, which waits
  // for the window, is never called.
  backend->fail_init = "cannot open display: ";
  auto app = b.build(config::generated_context({}), std::move(backend));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text, "cannot open display: ");
  EXPECT_FALSE(called);
}

// index.html maps to the frontend folder itself, while any other page name is appended to that
// folder.
TEST(Builder, WindowAddressForOtherPagesIsJoined) {
  auto frontend = *Url::parse("https://app.example.test/app/os/");
  EXPECT_EQ(window_address(frontend, "index.html"), "https://app.example.test/app/os/");
  EXPECT_EQ(window_address(frontend, "other.html"), "https://app.example.test/app/os/other.html");
}

using BuilderDeath = ::testing::Test;

// desktop::run ends the process on a start failure, prefixing "Dunmar failed to start: ";
// EXPECT_DEATH runs it in a child process and matches its error output.
TEST(BuilderDeath, StartFailureEndsWithTheMessage) {
  auto backend_fails = [] {
    auto backend = std::make_unique<HeadlessBackend>();
    backend->fail_init = "cannot open display: ";
    desktop::run(std::move(backend));
  };
  EXPECT_DEATH(backend_fails(), "Dunmar failed to start: cannot open display: ");
}

// A hook error is fatal only once run_return has made the window; the parentheses are escaped
// because EXPECT_DEATH reads its message as a regular expression.
TEST(BuilderDeath, HookErrorIsFatalAfterTheWindow) {
  auto hook_fails = [] {
    Builder b;
    b.setup([](const AppHandle&) -> std::expected<void, Error> {
      return std::unexpected(std::string("File exists (os error 17)"));
    });
    auto app = b.build(config::generated_context({}), std::make_unique<HeadlessBackend>());
    app->run_return(nullptr);
  };
  EXPECT_DEATH(
      hook_fails(),
      "Failed to setup app: error encountered during setup hook: File exists \\(os error 17\\)");
}

// fail_create_window makes window creation fail inside run_return; its text follows "Failed to
// setup app: " with no hook wording.
TEST(BuilderDeath, WindowFailureIsFatal) {
  auto window_fails = [] {
    auto backend = std::make_unique<HeadlessBackend>();
    backend->fail_create_window = "no web view";
    auto app = Builder().build(config::generated_context({}), std::move(backend));
    app->run_return(nullptr);
  };
  EXPECT_DEATH(window_fails(), "Failed to setup app: no web view");
}

// Off the main thread, build returns an error instead of ending the process; result starts as an
// error, and join comes before reading so the thread's write is seen.
TEST(Builder, RefusesToBuildOffTheMainThread) {
  std::expected<App, Error> result = std::unexpected(std::string());
  std::thread t([&] {
    result = Builder().build(config::generated_context({}), std::make_unique<HeadlessBackend>());
  });
  t.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "the event loop can only be created on the main thread");
}
}  // namespace
}  // namespace dn
