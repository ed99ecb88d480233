// A writer killed part-way: a child process replaces 1 MiB files over and
// over and is killed at random points. Every file holds a whole text, its
// old one or its new one, and at most the temporary file of the write that
// the kill cut short is left beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "framework/base/file_io.hpp"
#include "plugins/fs/write_file.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn::plugins::fs {
namespace {
namespace stdfs = std::filesystem;

constexpr std::size_t kSize = 1 << 20;
constexpr int kFiles = 3;
constexpr int kKills = 30;

stdfs::path file_at(const stdfs::path& folder, int i) {
  return folder / ("f" + std::to_string(i) + ".txt");
}

// The child: tells the parent it is about to write, then writes the files
// in turn, each time whole with one letter, until it is killed.
[[noreturn]] void write_until_killed(const stdfs::path& folder, int ready, unsigned seed) {
  char letter = static_cast<char>('a' + seed % 26);
  if (::write(ready, "r", 1) != 1) ::_exit(2);
  for (int n = 0;; ++n) {
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    const std::string text(kSize, letter);
    if (!write_file(file_at(folder, n % kFiles), text, {})) ::_exit(3);
  }
}

// The whole file is one letter repeated kSize times.
bool holds_a_whole_text(const stdfs::path& file) {
  auto text = read_whole_file(file);
  if (!text || text->size() != kSize) return false;
  return text->find_first_not_of((*text)[0]) == std::string::npos;
}

TEST(FsWriteKill, AKilledWriteLeavesTheOldTextOrTheNew) {
  test::TempFolder temp("fs-write-kill");
  const stdfs::path folder = temp.path();
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(write_file(file_at(folder, i), std::string(kSize, 'A'), {}));
  std::mt19937 random(std::random_device{}());
  for (int kill = 0; kill < kKills; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      write_until_killed(folder, ready[1], static_cast<unsigned>(kill));
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not start";
    ::close(ready[0]);
    // A random point within the first few writes.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40'000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    int left = 0;
    for (const auto& entry : stdfs::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name.size() == 6 && name[0] == 'f') {
        EXPECT_TRUE(holds_a_whole_text(entry.path())) << name << " after kill " << kill;
      } else {
        ++left;
        stdfs::remove(entry.path());
      }
    }
    EXPECT_LE(left, 1) << "temporary files left after kill " << kill;
  }
}
}  // namespace
}  // namespace dn::plugins::fs
