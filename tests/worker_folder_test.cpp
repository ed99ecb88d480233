// The worker folder under the application data directory, the wall clock in
// whole seconds and the process start time.
#include "src/worker_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <thread>
#include <vector>

#include "tests/worker_fixture.hpp"

namespace dn {
namespace {
using desktop::create_folder_all;
using desktop::worker_dir;
namespace fs = std::filesystem;

TEST(UnixSeconds, DropsTheFractionAndClampsBeforeTheEpochToZero) {
  struct Case {
    timespec wall;
    std::uint64_t seconds;
  };
  const Case cases[] = {
      {{0, 0}, 0},
      {{0, 999'999'999}, 0},
      {{-1, 999'999'999}, 0},  // half a second before the epoch
      {{-86'400 * 365, 0}, 0},
      {{1'700'000'000, 999'999'999}, 1'700'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::unix_seconds(c.wall), c.seconds) << c.wall.tv_sec << "." << c.wall.tv_nsec;
  }
}

TEST(UnixSeconds, NowReadsTheWallClock) {
  // The same clock as the code's: time() reads a coarser one, which can still
  // show the last second for a moment after the precise clock has moved on.
  auto wall_seconds = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec);
  };
  auto before = wall_seconds();
  auto now = desktop::now_unix_seconds();
  auto after = wall_seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(StartedAt, IsComputedOnceForAllThreads) {
  std::vector<std::uint64_t> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = desktop::started_at(); });
  for (auto& t : threads) t.join();
  for (auto s : seen) EXPECT_EQ(s, seen.front());
  EXPECT_EQ(desktop::started_at(), seen.front());
}

using WorkerFolder = test::WorkerTest;

TEST_F(WorkerFolder, IsCreatedWithItsParentsUnderHome) {
  auto handle = built();
  auto dir = worker_dir(handle);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, worker);
  EXPECT_TRUE(fs::is_directory(worker));
  auto mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<unsigned>(fs::status(home / "Library").permissions()),
            0777u & ~static_cast<unsigned>(mask));
}

TEST_F(WorkerFolder, AnExistingFolderIsUsedUnchanged) {
  fs::create_directories(worker);
  test::write_text(worker / "keep.txt", "kept");
  auto dir = worker_dir(built());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(test::read_text(worker / "keep.txt"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(worker), fs::directory_iterator()), 1);
}

TEST_F(WorkerFolder, FilesInTheWayGiveTheSystemErrorText) {
  fs::create_directories(data_dir);
  test::write_text(worker, "");
  auto handle = built();
  EXPECT_EQ(worker_dir(handle).error().text, "File exists (os error 17)");
  EXPECT_EQ(create_folder_all(worker / "below").error().text, "Not a directory (os error 20)");
}

TEST_F(WorkerFolder, ConcurrentCreationOfTheSameFoldersIsNoError) {
  auto deep = home / "a" / "b" / "c" / "d" / "e";
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (auto& e : errors) {
    threads.emplace_back([&e, &deep] {
      if (auto ok = create_folder_all(deep); !ok) e = ok.error().text;
    });
  }
  for (auto& t : threads) t.join();
  for (auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_TRUE(fs::is_directory(deep));
}

// An empty HOME falls back to the user database (the resolver alone here, so
// that nothing is created in the real home folder).
TEST_F(WorkerFolder, AnEmptyHomeFallsBackToTheUserDatabase) {
  passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "no user database entry";
  auto handle = built();
  ::setenv("HOME", "", 1);
  auto dir = handle.path().app_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, fs::path(pw->pw_dir) / "Library/Application Support/io.dunmar.app");
}

// Without HOME and with a user id that the user database does not know there
// is no home folder: "unknown path", nothing created.
TEST_F(WorkerFolder, NoHomeFolderIsUnknownPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a user id without an entry";
  auto handle = built();
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        uid_t unknown = 61'234;
        if (::getpwuid(unknown) != nullptr || ::setuid(unknown) != 0) std::_Exit(2);
        auto dir = worker_dir(handle);
        std::_Exit(!dir && dir.error().text == "unknown path" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
}  // namespace
}  // namespace dn
