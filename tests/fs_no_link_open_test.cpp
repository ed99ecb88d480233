// The tested path is opened without following links: a folder swapped for a
// link after the scope test makes the use fail instead of going outside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "plugins/fs/no_link_open.hpp"
#include "plugins/fs/scope.hpp"
#include "tests/support/error_number.hpp"
#include "tests/support/temp_folder.hpp"

namespace dn::plugins::fs {
namespace {
namespace stdfs = std::filesystem;

// Each test gets its own temporary tree, with a file of the same name under in/dir and under
// outside, so a link swapped in at in/dir would make in/dir/f.txt reach the outside copy.
class FsNoLinkOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    stdfs::create_directories(root / "in/dir");
    stdfs::create_directories(root / "outside");
    std::ofstream(root / "in/dir/f.txt") << "in";
    std::ofstream(root / "outside/f.txt") << "out";
  }

  // The scope test passes on the real folder; then it becomes a link.
  stdfs::path tested_then_swapped(const stdfs::path& path) {
    // The runtime scope admits everything below in (the true flag admits deeper levels, not just
    // direct children), so the path passes before the swap.
    RuntimeScope runtime;
    runtime.allow_folder(root / "in", true);
    auto tested = check_scope(runtime, {}, path, true);
    EXPECT_TRUE(tested) << tested.error();
    // Moving the real folder aside frees the name in/dir for a link to outside; from then on any
    // opener that follows links would land outside.
    stdfs::rename(root / "in/dir", root / "in/old");
    stdfs::create_directory_symlink(root / "outside", root / "in/dir");
    // Falls back to the input when the test failed, so the remaining expectations still run and
    // report.
    return tested ? *tested : path;
  }
  // Zero means the open succeeded; otherwise the value is the errno it failed with, as the ENOENT
  // and ENOTDIR expectations show.
  static int opened(const OpenedFd& fd) { return test::error_number(fd); }

  test::TempFolder temp{"fs-no-link"};
  stdfs::path root;
};

TEST_F(FsNoLinkOpen, OpensPlainPathsBothWays) {
  // Both openers must give the same answer for every path.
  for (auto open : {&open_without_links, &open_by_walk}) {
    EXPECT_EQ(opened(open(root / "in/dir/f.txt", O_RDONLY, 0)), 0);
    EXPECT_EQ(opened(open(root / "in/dir", O_RDONLY | O_DIRECTORY, 0)), 0);
    EXPECT_EQ(opened(open("/", O_PATH, 0)), 0);
    EXPECT_EQ(opened(open(root / "in/missing", O_RDONLY, 0)), ENOENT);
    // The ".." component is not resolved, so the path counts as missing even though
    // in/dir/../dir/f.txt exists on disk.
    EXPECT_EQ(opened(open(root / "in/dir/../dir/f.txt", O_RDONLY, 0)), ENOENT);
  }
}

// A trailing separator or "." asks for a folder, and a link is still not
// followed there.
TEST_F(FsNoLinkOpen, TrailingSeparatorAsksForAFolder) {
  // A link to in/dir, used only for the last case in the loop.
  stdfs::create_directory_symlink(root / "in/dir", root / "in/link");
  for (auto open : {&open_without_links, &open_by_walk}) {
    EXPECT_EQ(opened(open(root / "in/dir/", O_RDONLY | O_DIRECTORY, 0)), 0);
    EXPECT_EQ(opened(open(root / "in/dir/.", O_PATH, 0)), 0);
    EXPECT_EQ(opened(open(root / "in/dir/f.txt/", O_RDONLY, 0)), ENOTDIR);
    EXPECT_EQ(opened(open(root / "in/dir/f.txt/.", O_PATH, 0)), ENOTDIR);
    // Asking to create a file with a trailing separator fails with EISDIR, and nothing is made, as
    // the check after the loop confirms.
    EXPECT_EQ(opened(open(root / "in/new/", O_WRONLY | O_CREAT, 0600)), EISDIR);
    // Any error is accepted here; only success through the link is ruled out.
    EXPECT_NE(opened(open(root / "in/link/", O_RDONLY, 0)), 0);
  }
  EXPECT_FALSE(stdfs::exists(root / "in/new"));
}

TEST_F(FsNoLinkOpen, ALinkSwappedInAfterTheTestFailsTheUse) {
  const stdfs::path tested = tested_then_swapped(root / "in/dir/new.txt");
  // The checked path comes back unchanged, because in/dir was still a real folder when it was
  // checked.
  EXPECT_EQ(tested, root / "in/dir/new.txt");
  for (auto open : {&open_without_links, &open_by_walk}) {
    EXPECT_NE(opened(open(tested, O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_NE(opened(open(root / "in/dir/f.txt", O_RDONLY, 0)), 0);
    EXPECT_NE(opened(open(root / "in/dir", O_PATH, 0)), 0);
  }
  // Making a folder through the swapped link fails both without and with missing parents being
  // made.
  EXPECT_NE(test::error_number(make_folder_without_links(root / "in/dir/d", 0700, false)), 0);
  EXPECT_NE(test::error_number(make_folder_without_links(root / "in/dir/d/e", 0700, true)), 0);
  EXPECT_FALSE(stdfs::exists(root / "outside/new.txt"));
  EXPECT_FALSE(stdfs::exists(root / "outside/d"));
}

TEST_F(FsNoLinkOpen, MakesFolders) {
  EXPECT_EQ(test::error_number(make_folder_without_links(root / "in/a", 0700, false)), 0);
  // Without the parents flag, an existing folder gives EEXIST and a missing parent gives ENOENT.
  EXPECT_EQ(test::error_number(make_folder_without_links(root / "in/a", 0700, false)), EEXIST);
  EXPECT_EQ(test::error_number(make_folder_without_links(root / "in/b/c", 0700, false)), ENOENT);
  EXPECT_EQ(test::error_number(make_folder_without_links(root / "in/b/c", 0700, true)), 0);
  // With the parents flag, an existing folder is not an error, but an existing file at the name
  // still gives EEXIST.
  EXPECT_EQ(test::error_number(make_folder_without_links(root / "in/b/c", 0700, true)), 0);
  EXPECT_EQ(test::error_number(make_folder_without_links(root / "in/dir/f.txt", 0700, true)),
            EEXIST);
  EXPECT_TRUE(stdfs::is_directory(root / "in/b/c"));
}
}  // namespace
}  // namespace dn::plugins::fs
