// Files put on disk whole: the new-file writer never touches a file that is
// there, a replacement leaves no temporary file and shows none to another
// user, and folders are made with their parents.
#include "framework/base/file_write.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/base/file_io.hpp"
#include "framework/base/unique_fd.hpp"
#include "framework/headless/hang_deadline.hpp"
#include "tests/support/error_number.hpp"
#include "tests/support/forked_child.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn {
namespace {
namespace stdfs = std::filesystem;

class FileWrite : public ::testing::Test {
 protected:
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(root), {}));
  }
  test::TempFolder temp{"file-write"};
  const stdfs::path root = temp.path();
};

TEST_F(FileWrite, ANewFileIsNeverWrittenOverWhatIsThere) {
  EXPECT_EQ(test::error_number(write_new_file(root / "a", "first", true)), 0);
  EXPECT_EQ(test::error_number(write_new_file(root / "a", "second", false)), EEXIST);
  EXPECT_EQ(read_whole_file(root / "a").value(), "first");
  EXPECT_EQ(test::error_number(write_new_file(root / "missing/a", "x", false)), ENOENT);
}

TEST_F(FileWrite, AReplacementLeavesOnlyTheTarget) {
  std::ofstream(root / "t.tmp") << "left by an earlier run";
  EXPECT_EQ(test::error_number(
                replace_file(root / "t", "new", {.temporary_name = "t.tmp", .flush = true})),
            0);
  EXPECT_EQ(read_whole_file(root / "t").value(), "new");
  EXPECT_EQ(entries(), 1u);
  // A folder in the target's place: the rename fails and the temporary goes.
  stdfs::create_directory(root / "d");
  EXPECT_EQ(test::error_number(replace_file(root / "d", "x", {.temporary_name = "d.tmp"})), EISDIR);
  EXPECT_FALSE(stdfs::exists(root / "d.tmp"));
}

// Without a name of its own, the temporary file gets a fresh hidden one;
// `no_replace` keeps what is there; a kept target keeps its bits and a new
// file gets `mode` less the umask, whatever the umask.
TEST_F(FileWrite, AFreshTemporaryFileAndTheRenameOptions) {
  const std::string one = fresh_temporary_name(), two = fresh_temporary_name();
  EXPECT_NE(one, two);
  EXPECT_TRUE(one.starts_with('.'));
  std::ofstream(root / "t") << "old";
  EXPECT_EQ(test::error_number(replace_file(root / "t", "new", {.no_replace = true})), EEXIST);
  EXPECT_EQ(read_whole_file(root / "t").value(), "old");
  EXPECT_EQ(entries(), 1u);
  ::chmod((root / "t").c_str(), 0646);
  const mode_t was = ::umask(0077);
  EXPECT_EQ(test::error_number(replace_file(root / "t", "new", {.keep_target = true})), 0);
  EXPECT_EQ(test::error_number(replace_file(root / "n", "new", {.no_replace = true})), 0);
  EXPECT_EQ(test::error_number(replace_file(root / "m", "new", {.mode = 0640})), 0);
  ::umask(was);
  EXPECT_EQ(read_whole_file(root / "t").value(), "new");
  EXPECT_EQ(stdfs::status(root / "t").permissions(), static_cast<stdfs::perms>(0646));
  EXPECT_EQ(stdfs::status(root / "n").permissions(), static_cast<stdfs::perms>(0600));
  EXPECT_EQ(stdfs::status(root / "m").permissions(), static_cast<stdfs::perms>(0600));
  EXPECT_EQ(entries(), 3u);
}

// A new file whose name another writer takes before the rename fails as
// making it would have (the file command answers that it failed to open),
// and what took the name stays.
TEST_F(FileWrite, ANameTakenBeforeTheRenameFailsTheMaking) {
  std::ofstream(root / "t") << "taken";
  const UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ReplaceStep step = ReplaceStep::Fill;
  EXPECT_EQ(
      test::error_number(replace_file_at(folder.get(), "t", "new", {.no_replace = true}, &step)),
      EEXIST);
  EXPECT_EQ(step, ReplaceStep::Create);
  EXPECT_EQ(read_whole_file(root / "t").value(), "taken");
  EXPECT_EQ(entries(), 1u);
}

constexpr uid_t kNobody = 65534;

// The watcher: a child process (of user kNobody where the test runs as
// root) that meets each temporary file made in `folder` as soon as the
// system tells of it, and reports on `report`: 'w' once it watches, then
// for each temporary file still there 'o' when it was open to its owner
// alone or 'g' when it had bits for group or others, and 'r' when it could
// open it for reading as another user.
[[noreturn]] void watch_temporaries(const stdfs::path& folder, int report, pid_t parent) {
  const bool other_user = ::geteuid() == 0;
  if (other_user &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
    ::_exit(2);
  // A change of user clears the parent-death signal that fork_child set.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(2);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (watch < 0 || dir < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) ::_exit(3);
  if (::write(report, "w", 1) != 1) ::_exit(4);
  alignas(inotify_event) char events[8192];
  for (;;) {
    const ssize_t n = ::read(watch, events, sizeof events);
    if (n <= 0) ::_exit(n == 0 ? 0 : 5);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || std::strncmp(event->name, ".dunmar-", 8) != 0) continue;
      const int fd =
          other_user ? ::openat(dir, event->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
      struct stat st {};
      if (::fstatat(dir, event->name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const char seen = (st.st_mode & 077) != 0 ? 'g' : 'o';
        if (::write(report, &seen, 1) != 1) ::_exit(6);
      }
      if (fd >= 0) {
        ::close(fd);
        if (::write(report, "r", 1) != 1) ::_exit(6);
      }
    }
  }
}

// While a file open to its owner alone is rewritten, and while a new one is
// made with such bits, another user watching the folder never meets the
// temporary file with bits for anyone else, and cannot open it.
TEST_F(FileWrite, TheTemporaryFileIsOpenToItsOwnerAlone) {
  constexpr int kAlive = 20;                  // temporary files to meet before the writes stop
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);  // the watcher may look in
  const stdfs::path kept = root / "secret", fresh = root / "fresh";
  ASSERT_TRUE(write_new_file(kept, "old", false, 0600));
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  const pid_t parent = ::getpid();
  const test::ForkedChild watcher =
      test::fork_child([&](int report) { watch_temporaries(root, report, parent); });
  const pid_t child = watcher.pid;
  ASSERT_GE(child, 0);
  const UniqueFd& from = watcher.report;
  char first = 0;
  ASSERT_EQ(::read(from.get(), &first, 1), 1) << "the watcher did not start";
  ASSERT_EQ(first, 'w');

  const std::string text(1 << 20, 's');
  int alive = 0, open_to_others = 0, opened = 0;
  const auto count = [&](char seen) {
    alive += seen != 'r';
    open_to_others += seen == 'g';
    opened += seen == 'r';
  };
  const auto until = std::chrono::steady_clock::now() + kHangDeadline;
  while (alive < kAlive && std::chrono::steady_clock::now() < until) {
    stdfs::remove(fresh);
    const auto rewritten = replace_file(kept, text, {.flush = true, .keep_target = true});
    const auto made = replace_file(fresh, text, {.flush = true, .mode = 0600});
    EXPECT_EQ(test::error_number(rewritten), 0);
    EXPECT_EQ(test::error_number(made), 0);
    if (!rewritten || !made) break;
    pollfd ready{from.get(), POLLIN, 0};
    char seen[64];
    while (::poll(&ready, 1, 0) == 1) {
      const ssize_t n = ::read(from.get(), seen, sizeof seen);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) count(seen[i]);
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the watcher ended by itself: " << status;
  char rest[256];
  for (ssize_t n; (n = ::read(from.get(), rest, sizeof rest)) > 0;)
    for (ssize_t i = 0; i < n; ++i) count(rest[i]);
  EXPECT_GE(alive, kAlive) << "the watcher met too few temporary files before the deadline";
  EXPECT_EQ(open_to_others, 0) << "of " << alive << " temporary files met";
  EXPECT_EQ(opened, 0) << "opened by another user";
  EXPECT_EQ(stdfs::status(kept).permissions(), static_cast<stdfs::perms>(0600));
  EXPECT_EQ(read_whole_file(kept).value(), text);
}

TEST_F(FileWrite, FoldersAreMadeWithTheirParents) {
  EXPECT_EQ(test::error_number(make_folders(root / "a/b/c")), 0);
  EXPECT_TRUE(stdfs::is_directory(root / "a/b/c"));
  EXPECT_EQ(test::error_number(make_folders(root / "a/b/c")), 0);
  std::ofstream(root / "f") << "x";
  EXPECT_EQ(test::error_number(make_folders(root / "f")), EEXIST);
  EXPECT_EQ(test::error_number(make_folders(root / "f/g")), ENOTDIR);
}
}  // namespace
}  // namespace dn
