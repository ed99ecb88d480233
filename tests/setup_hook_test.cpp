// The set-up hook as the program runs it: worker folder, the secret store
// registered as `coffer`, the first status write, the heartbeat thread, and
// the failures that stop the start-up.
#include "src/setup_hook.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "plugins/coffer/coffer_plugin.hpp"
#include "src/worker_folder.hpp"
#include "src/worker_status.hpp"
#include "tests/support/wait.hpp"
#include "tests/worker_fixture.hpp"

namespace dn {
namespace {
namespace fs = std::filesystem;
using SetupHook = test::WorkerTest;

// Counts this process's threads whose name, read from /proc/self/task/<tid>/comm, equals name.
// That file ends in a line feed, hence the appended "\n".
int threads_named(const std::string& name) {
  int count = 0;
  for (auto& task : fs::directory_iterator("/proc/self/task")) {
    if (test::read_text(task.path() / "comm") == name + "\n") ++count;
  }
  return count;
}

// A new thread takes its name a moment after it starts.
bool gets_thread_named(const std::string& name, int before) {
  // Polls until the count rises above the one taken before the hook ran. Heartbeat threads left by
  // earlier tests in the same process therefore cannot satisfy the check.
  return test::wait_until([&] { return threads_named(name) > before; });
}

TEST_F(SetupHook, PreparesFolderStoreStatusAndHeartbeat) {
  int heartbeats = threads_named("dn-heartbeat");
  auto handle = started();

  EXPECT_TRUE(fs::is_directory(worker));
  // Right after set-up there is no salt yet; it first appears when something is hashed, as checked
  // at the end of this test.
  EXPECT_FALSE(fs::exists(worker / "salt.txt"));

  auto plugin = handle.plugin("coffer");
  ASSERT_NE(plugin, nullptr);
  // The secret store is the last plugin registered by the hook.
  EXPECT_EQ(handle.plugin_names().back(), "coffer");
  auto stores = handle.state<plugins::coffer::OpenStores>();
  ASSERT_NE(stores, nullptr);
  EXPECT_TRUE(stores->stores.empty());
  auto hasher = handle.state<plugins::coffer::PasswordHasher>();
  ASSERT_NE(hasher, nullptr);
  ASSERT_TRUE(hasher->hash);

  auto text = test::read_text(worker / "worker-status.json");
  auto stored = desktop::parse_worker_status(text);
  ASSERT_TRUE(stored) << text;
  EXPECT_EQ(stored->started_at_unix, desktop::started_at());
  EXPECT_EQ(stored->identifier, "io.dunmar.app");
  // The file must be byte for byte what worker_status_file_text renders for the parsed status, not
  // just something that parses.
  EXPECT_EQ(text, desktop::worker_status_file_text(*stored));

  EXPECT_TRUE(gets_thread_named("dn-heartbeat", heartbeats));

  // The hash function is bound to salt.txt in the worker folder.
  std::string password = "pw";
  ASSERT_TRUE(hasher->hash(password));
  EXPECT_EQ(fs::file_size(worker / "salt.txt"), 32u);
}

TEST_F(SetupHook, KeepsAnExistingFolderAndItsSaltUntouched) {
  fs::create_directories(worker);
  const std::string salt(32, 's');
  test::write_text(worker / "salt.txt", salt);
  test::write_text(worker / "other", "x");
  started();
  EXPECT_EQ(test::read_text(worker / "salt.txt"), salt);
  EXPECT_EQ(test::read_text(worker / "other"), "x");
}

TEST_F(SetupHook, AFailedFirstWriteIsNoError) {
  // A folder at the status file's path makes the first status write fail, yet the hook still
  // succeeds and registers the store.
  fs::create_directories(worker / "worker-status.json");
  auto handle = built();
  EXPECT_TRUE(desktop::setup_hook(handle));
  EXPECT_NE(handle.plugin("coffer"), nullptr);
}

TEST_F(SetupHook, AFileInPlaceOfTheFolderFailsBeforeAnythingElse) {
  fs::create_directories(data_dir);
  // An empty regular file where the worker folder belongs fails with EEXIST (17). Neither the
  // plugin nor a heartbeat thread may appear.
  test::write_text(worker, "");
  auto handle = built();
  int heartbeats = threads_named("dn-heartbeat");
  auto ok = desktop::setup_hook(handle);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().text, "File exists (os error 17)");
  EXPECT_EQ(handle.plugin("coffer"), nullptr);
  EXPECT_EQ(threads_named("dn-heartbeat"), heartbeats);
}

TEST_F(SetupHook, AHookErrorStopsTheProgram) {
  fs::create_directories(data_dir);
  test::write_text(worker, "");
  // EXPECT_DEATH reads the message as a regex, so the parentheses around the error number are
  // escaped.
  EXPECT_DEATH(started(),
               "Failed to setup app: error encountered during setup hook: File exists \\(os error "
               "17\\)");
}

TEST_F(SetupHook, NoHomeFolderStopsTheProgramWithUnknownPath) {
  // Only root can switch to a user id that has no passwd entry. With HOME also unset, the hook has
  // no way to find a home folder.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without an entry";
  EXPECT_DEATH(
      {
        ::unsetenv("HOME");
        uid_t unknown = 61'234;
        if (::getpwuid(unknown) == nullptr && ::setuid(unknown) == 0) started();
      },
      "Failed to setup app: error encountered during setup hook: unknown path");
}
// Once set up, every command key the capability grants reaches a plugin
// whose command table serves it: a grant without a handler would answer "not found".
TEST_F(SetupHook, EveryGrantedCommandHasAHandler) {
  AppHandle handle = started();
  std::vector<std::string> unserved;
  // Keys have the form "plugin:<name>|<command>". For example, "plugin:fs|exists" looks up plugin
  // "fs" and requires "exists" among its commands(). A missing plugin counts as serving nothing.
  for (const auto& [key, grants] : handle.authority()->tables().granted) {
    constexpr std::string_view kPrefix = "plugin:";
    const std::size_t bar = key.find('|');
    ASSERT_TRUE(key.starts_with(kPrefix) && bar != std::string::npos) << key;
    auto plugin = handle.plugin(key.substr(kPrefix.size(), bar - kPrefix.size()));
    const auto served = plugin ? plugin->commands() : std::vector<std::string>{};
    if (std::find(served.begin(), served.end(), key.substr(bar + 1)) == served.end()) {
      unserved.push_back(key);
    }
  }
  // Collecting every unserved key first reports them all in one failure.
  EXPECT_EQ(unserved, std::vector<std::string>{});
}

}  // namespace
}  // namespace dn
